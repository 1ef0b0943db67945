"""backtest_update_stock_daily: its entry tests, the price query it sends, the
day loop with its price limits, and its refusals, against a stand-in
daily_stock bound into the module's namespace."""

import datetime
import functools
import logging
from unittest import mock
import math
import random
import warnings

import numpy as np
import pandas as pd
import pytest

from solobook_support import (LIMIT_SYMBOL, SPLIT_DATE, SPLIT_RATIO, SPLIT_SYMBOL, EventLog, LineLogger,
                              StandinDaily, model_update_days, trading_days)

D = datetime.date
CODES = frozenset({"005930", "000660", LIMIT_SYMBOL, SPLIT_SYMBOL})


@pytest.fixture(scope="module")
def sb():
    from halvik.analysis.stock.backtest import solobook

    return solobook


@pytest.fixture
def daily(sb, monkeypatch):
    stand_in = StandinDaily()
    monkeypatch.setattr(sb, "daily_stock", stand_in)
    monkeypatch.setattr(sb, "_get_stock_symbols", lambda: CODES)
    return stand_in


@pytest.fixture
def bookings(sb, monkeypatch):
    """Every day booking the update makes, through the module's namespace."""
    calls = []
    real = sb._backtest_update_stock_daily

    def recorder(**kwargs):
        calls.append(kwargs)
        return real(**kwargs)

    monkeypatch.setattr(sb, "_backtest_update_stock_daily", recorder)
    return calls


def update(sb, *args, **kw):
    kw.setdefault("logger", LineLogger())
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = sb.backtest_update_stock_daily(*args, **kw)
    return out, kw["logger"], [(w.category.__name__, str(w.message)) for w in caught]


def started(sb, day=D(2023, 1, 3), order=10, symbol="005930", **kw):
    """Result and position tables after a first booked day."""
    (r, p), _, _ = update(sb, symbol, order, day, init_cash=10_000_000, **kw)
    return r, p


# ------------------------------------------------------------- the query

def test_a_new_backtest_queries_the_requested_day_alone(sb, daily, bookings):
    (r, p), logger, caught = update(sb, "005930", 10, "2023-01-03", init_cash=10_000_000)
    assert daily.calls == [("005930", D(2023, 1, 3), D(2023, 1, 3))]
    assert all(type(a) is D for a in daily.calls[0][1:])
    assert r.ORDER.tolist() == [10] and r.QTY.tolist() == [10] and len(p) == 1 and caught == []
    assert len(bookings) == 1


def test_a_continuation_queries_from_the_last_booked_day(sb, daily, bookings):
    r, p = started(sb)
    daily.calls.clear()
    (r2, p2), _, _ = update(sb, "005930", -4, D(2023, 1, 10), df_result=r, df_position=p)
    assert daily.calls == [("005930", D(2023, 1, 3), D(2023, 1, 10))]
    days = [d.date() for d in r2.DATE]
    assert days == trading_days(D(2023, 1, 3), D(2023, 1, 10))  # the last booked day is not booked again
    assert r2.ORDER.tolist() == [10, 0, 0, 0, 0, -4] and r2.POSITION.tolist() == [10] * 5 + [6]
    assert len(bookings) == 1 + 5


def test_each_day_is_booked_through_the_module_namespace(sb, daily, bookings):
    r, p = started(sb)
    bookings.clear()
    update(sb, "005930", 3, D(2023, 1, 6), df_result=r, df_position=p, broker_fee_percent=1, allow_loan=0,
           trade_close=True, slippage_tick=1)
    assert [list(b) for b in bookings] == [["symbol", "order", "date_dt", "price", "df_result", "df_position",
                                            "init_cash", "trade_close", "allow_loan", "broker_fee_percent",
                                            "exchange_fee_percent", "trade_tax_percent", "slippage_tick",
                                            "logger"]] * 3
    assert [(b["date_dt"], b["order"], b["trade_close"]) for b in bookings] == [
        (D(2023, 1, 4), 0, False), (D(2023, 1, 5), 0, False), (D(2023, 1, 6), 3, True)]
    for b in bookings:
        assert type(b["date_dt"]) is D and type(b["price"]) is int and type(b["broker_fee_percent"]) is float
        assert b["broker_fee_percent"] == 1.0 and b["allow_loan"] == 0 and b["init_cash"] == 10_000_000
    # each day is booked on the tables of the day before
    assert all(len(b["df_result"]) == 1 + i for i, b in enumerate(bookings))


def test_the_closing_sale_falls_on_the_last_fetched_day(sb, daily):
    r, p = started(sb)
    (r2, p2), logger, _ = update(sb, "005930", 5, D(2023, 1, 6), df_result=r, df_position=p, trade_close=True)
    assert r2.ORDER.tolist() == [10, 0, 0, 5] and r2.QTY.tolist() == [10, 0, 0, -10] and len(p2) == 0
    assert logger.texts("INFO").count("정리 매매: 주문수량 무시하고 잔고 매도") == 1


def test_unadjusted_prices(sb, daily):
    before = trading_days(D(2023, 6, 1), SPLIT_DATE)[-2]
    for use_notadj, factor in [(True, SPLIT_RATIO), (False, 1)]:
        (r, _), _, _ = update(sb, SPLIT_SYMBOL, 1, before, init_cash=10**8, use_notadj=use_notadj)
        adjusted = daily(SPLIT_SYMBOL, before, before).CLOSE.iloc[0]
        assert r.PRICE.iloc[0] == adjusted * factor


def test_average_price_after_a_split(sb, daily):
    before = trading_days(D(2023, 6, 1), SPLIT_DATE)[-2]
    r, p = started(sb, before, 3, SPLIT_SYMBOL, use_notadj=True)
    bought = p.TRADE_PRICE.iloc[0]
    split = sb.handle_stock_split(SPLIT_RATIO, p)
    (r2, p2), _, _ = update(sb, SPLIT_SYMBOL, 0, SPLIT_DATE, df_result=r, df_position=split, use_notadj=True)
    row = r2.iloc[-1]
    assert row.POSITION == 3 * SPLIT_RATIO
    # the average comes from the unchanged acquisition value, not from the truncated price
    assert row.AVG_PRICE == np.int64(3 * bought) / np.int64(3 * SPLIT_RATIO)
    assert row.HIST_VALUE == int((3 * SPLIT_RATIO) * row.AVG_PRICE)
    assert p2.TRADE_PRICE.iloc[0] == int(bought / SPLIT_RATIO)


# ------------------------------------------------------------ price limits

LIMIT_CASES = [
    # CHG_TYPE, order -> refused with
    (1, 5, "HalvikUpperLimit"), (6, 5, "HalvikUpperLimit"), (1, -5, None), (6, -5, None),
    (4, -5, "HalvikLowerLimit"), (8, -5, "HalvikLowerLimit"), (4, 5, None), (8, 5, None),
    (9, -5, None), (7, 5, None), (2, 5, None),
]


@pytest.mark.parametrize("chg,order,refused", LIMIT_CASES)
def test_price_limits(sb, daily, chg, order, refused):
    r, p = started(sb)
    day = D(2023, 1, 9)
    daily.patch(day, CHG_TYPE=chg)
    (r2, _), logger, caught = update(sb, "005930", order, day, df_result=r, df_position=p)
    if refused:
        word = "상한가" if refused == "HalvikUpperLimit" else "하한가"
        assert caught == [(refused, f"{word} 주식 종목 단축코드: 005930")]
        assert logger.texts("WARNING") == [f"[2023-01-09] <{refused}> {word} 주식 종목 단축코드: 005930"]
        assert r2.ORDER.iloc[-1] == 0 and r2.QTY.iloc[-1] == 0
    else:
        assert caught == [] and r2.QTY.iloc[-1] == order


def test_a_limit_on_an_earlier_fetched_day_refuses_nothing(sb, daily):
    r, p = started(sb)
    daily.patch(D(2023, 1, 5), CHG_TYPE=1)
    _, _, caught = update(sb, "005930", 5, D(2023, 1, 9), df_result=r, df_position=p)
    assert caught == []


# ------------------------------------------------------------ refusals

def test_an_order_on_a_day_without_trading_is_reported(sb, daily):
    r, p = started(sb, D(2023, 1, 4))
    (r2, _), logger, caught = update(sb, "005930", 7, D(2023, 1, 8), df_result=r, df_position=p)  # a Sunday
    assert [d.date() for d in r2.DATE] == [D(2023, 1, 4), D(2023, 1, 5), D(2023, 1, 6)]
    assert r2.ORDER.tolist() == [10, 0, 0]
    text = "거래일이 아닌 주문일 주식 종목 단축코드: 005930"
    assert caught == [("HalvikNotTradingDay", text)]
    assert logger.texts("WARNING") == [f"[2023-01-08] <HalvikNotTradingDay> {text}"]
    _, _, caught = update(sb, "005930", 0, D(2023, 1, 8), df_result=r, df_position=p)
    assert caught == []


def test_an_invalid_code_returns_copies_without_a_query(sb, daily):
    for return_logger, expected in [(False, 2), (True, 3)]:
        out, logger, caught = update(sb, "999999", 1, "2023-01-03", return_logger=return_logger)
        assert len(out) == expected and out[1] is None
        pd.testing.assert_frame_equal(out[0], sb.EMPTY_DF_RESULT)
        assert out[0] is not sb.EMPTY_DF_RESULT
        assert caught == [("HalvikInvalidSymbol", "존재하지 않는 주식 종목 단축코드: 999999")]
        assert logger.texts("WARNING") == ["[2023-01-03] <HalvikInvalidSymbol> 존재하지 않는 주식 종목 단축코드: 999999"]
        if return_logger:
            assert out[2] is logger
    assert daily.calls == []


def test_return_logger_is_read_for_truth(sb, daily):
    for flag, n in [(1, 3), (0, 2), (None, 2)]:
        out, _, _ = update(sb, "005930", 0, "2023-01-03", return_logger=flag)
        assert len(out) == n


# ---------------------------------------------------------------- errors

def test_entry_tests(sb, daily):
    for kw, message in [
        (dict(order=True), "Argument 'order' has incorrect type (expected int, got bool)"),
        (dict(order=np.int64(1)), "Argument 'order' has incorrect type (expected int, got numpy.int64)"),
        (dict(symbol=5930), "Argument 'symbol' has incorrect type (expected str, got int)"),
        (dict(init_cash=None), "Argument 'init_cash' has incorrect type (expected int, got NoneType)"),
        (dict(slippage_tick=1.0), "Argument 'slippage_tick' has incorrect type (expected int, got float)"),
        (dict(loglevel="INFO"), "Argument 'loglevel' has incorrect type (expected int, got str)"),
        (dict(symbol=5930, broker_fee_percent="0.1"), "must be real number, not str"),
    ]:
        args = dict(symbol="005930", order=1, date="2023-01-03")
        args.update(kw)
        with pytest.raises(TypeError) as info:
            sb.backtest_update_stock_daily(**args)
        assert str(info.value) == message
    assert daily.calls == []


@pytest.mark.parametrize("name", ["broker_fee_percent", "exchange_fee_percent", "trade_tax_percent"])
@pytest.mark.parametrize("value", [math.nan, math.inf, float("-inf")])
def test_non_finite_rates_are_refused_before_anything_else(sb, daily, monkeypatch, name, value):
    made = []
    monkeypatch.setattr(sb, "get_logger", lambda *a: made.append(a) or LineLogger())
    with pytest.raises(ValueError, match=rf"^{name} 인수 오류"):
        sb.backtest_update_stock_daily("005930", 1, "2023-01-03", **{name: value})
    assert daily.calls == [] and made == []


def test_value_errors(sb, daily):
    r, p = started(sb, D(2023, 1, 4))
    for day in (D(2023, 1, 4), D(2023, 1, 3)):  # the last booked day, and before it
        for code in ("005930", "999999"):
            with pytest.raises(ValueError, match="^date 값이 과거임$"):
                sb.backtest_update_stock_daily(code, 0, day, df_result=r, df_position=p)
    with pytest.raises(ValueError, match="^데이터 없음$"):  # a new backtest on a Sunday
        sb.backtest_update_stock_daily("005930", 1, D(2023, 1, 8))
    friday, _ = started(sb, D(2023, 1, 6))
    with pytest.raises(ValueError, match="^해당 날짜의 주식 가격이 존재하지 않음$"):
        sb.backtest_update_stock_daily("005930", 1, D(2023, 1, 8), df_result=friday, df_position=p)


def test_a_result_table_with_holdings_needs_its_position_table(sb, daily):
    r, p = started(sb)
    with pytest.raises(ValueError, match=r"^df_position 인수 오류: .*\(POSITION: 10\)$"):
        sb.backtest_update_stock_daily("005930", 0, D(2023, 1, 4), df_result=r)
    assert len(daily.calls) == 1
    flat, _ = started(sb, order=0)
    (r2, p2), _, _ = update(sb, "005930", 2, D(2023, 1, 4), df_result=flat)
    assert r2.POSITION.tolist() == [0, 2] and len(p2) == 1


def test_initial_cash_comes_from_a_non_empty_result_table(sb, daily, bookings, monkeypatch):
    r, p = started(sb)
    bookings.clear()
    update(sb, "005930", 0, D(2023, 1, 5), df_result=r, df_position=p, init_cash=5)
    assert {b["init_cash"] for b in bookings} == {10_000_000}
    # a reading of the caller's is called with the caller's table, and its value used
    seen = []
    monkeypatch.setattr(sb, "calc_init_cash_from_df_result", lambda df: seen.append(df) or 777)
    bookings.clear()
    update(sb, "005930", 0, D(2023, 1, 5), df_result=r, df_position=p)
    assert len(seen) == 1 and seen[0] is r and {b["init_cash"] for b in bookings} == {777}
    for value, error in [(1.0, "Expected int, got float"), (np.int64(3), "Expected int, got numpy.int64"),
                         (None, "Argument 'init_cash' has incorrect type (expected int, got NoneType)")]:
        monkeypatch.setattr(sb, "calc_init_cash_from_df_result", lambda df, v=value: v)
        with pytest.raises(TypeError) as info:
            sb.backtest_update_stock_daily("005930", 0, D(2023, 1, 5), df_result=r, df_position=p)
        assert str(info.value) == error


# rows of a three-day table, and how the rows are arranged: the initial cash
# is that of the earliest day's first row
ROW_ORDERS = {"in order": [0, 1, 2], "reversed": [2, 1, 0], "earliest in the middle": [1, 0, 2]}


@pytest.mark.parametrize("arrangement", [*ROW_ORDERS, "a missing date first", "two rows of the earliest day"])
@pytest.mark.parametrize("general", [False, True], ids=["in memory", "general"])
def test_the_initial_cash_is_that_of_the_earliest_row(sb, daily, bookings, arrangement, general):
    from halvik.analysis.stock.backtest.utils import calc_init_cash_from_df_result as package_reading

    r, p = started(sb)
    (r, p), _, _ = update(sb, "005930", 0, D(2023, 1, 5), df_result=r, df_position=p)
    r["CASHFLOW"] = np.array([-1_000, -2_000, -3_000], dtype=np.int64)  # a different cash before each row
    r = r.iloc[ROW_ORDERS.get(arrangement, [0, 1, 2])].reset_index(drop=True)
    if arrangement == "a missing date first":
        r.loc[0, "DATE"] = pd.NaT
    elif arrangement == "two rows of the earliest day":
        r.loc[1, "DATE"] = r.DATE[0]
    if general:
        r = as_general(r)
    expected = package_reading(r)
    bookings.clear()
    update(sb, "005930", 0, D(2023, 1, 9), df_result=r, df_position=p)
    assert {b["init_cash"] for b in bookings} == {expected}
    assert len({package_reading(r.iloc[[k]]) for k in range(3)}) == 3


def test_prices_of_other_column_types_book_the_same_days(sb, daily, monkeypatch):
    """The usual answer is read in memory; answers with columns of other
    types, a repeated column or another table type are read through the
    library, with the same outcome."""
    r, p = started(sb)
    day = D(2023, 1, 10)
    daily.patch(day, CHG_TYPE=1)  # the order's day at the upper limit: the buy is refused

    class Frame(pd.DataFrame):
        pass

    forms = {
        "float prices": lambda df: df.astype({"CLOSE": float, "CHG_TYPE": float}),
        "dates as objects": lambda df: df.assign(DATE=df.DATE.astype(object)),
        "a repeated column": lambda df: pd.concat([df, df[["SYMBOL"]]], axis=1),
        "a subclass": Frame,
    }
    expected, _, warned = update(sb, "005930", 5, day, df_result=r, df_position=p)
    assert [w[0] for w in warned] == ["HalvikUpperLimit"]
    for name, form in forms.items():
        monkeypatch.setattr(sb, "daily_stock", lambda *args, form=form: form(daily(*args)))
        (r2, p2), logger, caught = update(sb, "005930", 5, day, df_result=r, df_position=p)
        pd.testing.assert_frame_equal(r2, expected[0], check_exact=True, obj=name)
        pd.testing.assert_frame_equal(p2, expected[1], check_exact=True, obj=name)
        assert caught == warned, name


def test_the_callers_tables_are_unchanged(sb, daily):
    r, p = started(sb)
    r0, p0 = r.copy(), p.copy()
    update(sb, "005930", -10, D(2023, 1, 9), df_result=r, df_position=p, trade_tax_percent=0.2)
    pd.testing.assert_frame_equal(r, r0)
    pd.testing.assert_frame_equal(p, p0)


def test_logger_and_date_defaults(sb, daily, monkeypatch):
    made, asked = [], []
    monkeypatch.setattr(sb, "get_logger", lambda *a: made.append(a) or LineLogger())
    monkeypatch.setattr(sb, "_date2dt", lambda v: asked.append(v) or D(2023, 1, 3))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        r, p, logger = sb.backtest_update_stock_daily("005930", 1, return_logger=True)
    assert made == [(None, None, None)] and asked == [None] and r.DATE.iloc[0] == pd.Timestamp(2023, 1, 3)
    assert logger.texts("INFO")[0].startswith("[2023-01-03] 종목: 005930")
    given = LineLogger()
    sb.backtest_update_stock_daily("005930", 0, logger=given)
    assert len(made) == 1 and len(given.lines) == 1


# ----------------------------------------------------- against the service

@pytest.fixture
def service(sb, orbit_clean, monkeypatch):
    """The real daily_stock and stock codes, answered by the stand-in service."""
    from halvik.data.stock.daily import daily_stock

    monkeypatch.setattr(sb, "daily_stock", daily_stock)
    sb._get_stock_symbols()  # the listings, once per process
    orbit_clean.clear_requests()
    return orbit_clean


def hist_requests(srv):
    return [(r["path"], {k: v for k, v in r["fields"] if k in ("jcode", "sdate", "edate")})
            for r in srv.requests if r["path"].endswith("/hist_info")]


def test_the_query_sent_to_the_service(sb, service):
    (r, p), _, _ = update(sb, "005930", 10, "2023-01-03", init_cash=10_000_000)
    (r2, _), _, _ = update(sb, "005930", -4, "2023-01-10", df_result=r, df_position=p)
    assert hist_requests(service) == [
        ("/stock/m001/hist_info", {"jcode": "005930", "sdate": "20230103", "edate": "20230103"}),
        ("/stock/m001/hist_info", {"jcode": "005930", "sdate": "20230103", "edate": "20230110"})]
    assert r2.ORDER.tolist() == [10, 0, 0, 0, 0, -4]
    service.clear_requests()
    with pytest.raises(ValueError, match="date 값이 과거임"):  # no query at all
        sb.backtest_update_stock_daily("005930", 1, "2023-01-10", df_result=r2, df_position=p)
    assert hist_requests(service) == []


def test_limit_days_of_the_service(sb, service):
    up, down = D(2023, 3, 14), D(2023, 3, 21)
    r, p = started(sb, D(2023, 3, 13), 10, LIMIT_SYMBOL)
    (r, p), logger, caught = update(sb, LIMIT_SYMBOL, 5, up, df_result=r, df_position=p)
    assert caught == [("HalvikUpperLimit", f"상한가 주식 종목 단축코드: {LIMIT_SYMBOL}")]
    assert r.ORDER.iloc[-1] == 0 and r.POSITION.iloc[-1] == 10
    (r, p), logger, caught = update(sb, LIMIT_SYMBOL, -5, down, df_result=r, df_position=p)
    assert caught == [("HalvikLowerLimit", f"하한가 주식 종목 단축코드: {LIMIT_SYMBOL}")]
    assert r.POSITION.iloc[-1] == 10 and r.ORDER.iloc[-1] == 0
    assert {path for path, _ in hist_requests(service)} == {"/stock/m003/hist_info"}


# ------------------------------------------- many days in one call, against the model

class MarketDays:
    """A daily_stock stand-in over weekdays (a few of them holidays) with
    closing prices and CHG_TYPE drawn at random, limit days among them."""

    def __init__(self, seed, n=60):
        rnd = random.Random(seed)
        self.rows = []
        day = D(2023, 1, 2)
        while len(self.rows) < n:
            if day.weekday() < 5 and rnd.random() > 0.05:
                self.rows.append((day, rnd.choice([777, 999, 1_000, 1_995, 2_000, 49_950, 50_000, 123_456]),
                                  rnd.choice([1, 2, 3, 3, 3, 4, 5, 6, 7, 8, 9])))
            day += datetime.timedelta(days=1)

    def days(self, after, until):
        return [r for r in self.rows if (after is None and r[0] == until) or (after is not None and after < r[0] <= until)]

    def __call__(self, symbol, start_date, end_date):
        rows = [r for r in self.rows if start_date <= r[0] <= end_date]
        if not rows:
            raise ValueError("데이터 없음")
        return pd.DataFrame({"DATE": [pd.Timestamp(d) for d, _, _ in rows], "SYMBOL": symbol,
                             "CLOSE": np.array([p for _, p, _ in rows], dtype=np.int64),
                             "CLOSE_NOTADJ": np.array([p for _, p, _ in rows], dtype=np.int64),
                             "CHG_TYPE": np.array([c for _, _, c in rows], dtype=np.int64)})


def random_calls(rnd, market):
    """Update calls over all of the market's days: each books 1 to 8 trading
    days, now and then up to a day without trading."""
    rates = [0.0, 0.015, 0.0036, 0.07, 0.2, 1.0 / 3]
    j = 0
    while True:
        day = market.rows[j][0]
        if j and rnd.random() < 0.15 and day + datetime.timedelta(days=1) not in [r[0] for r in market.rows]:
            day += datetime.timedelta(days=1)
        yield dict(date=day, order=rnd.choice([0, 0, 5, 17, 120, -3, -9, -40, -500]),
                   trade_close=rnd.random() < 0.1, allow_loan=rnd.random() < 0.3,
                   broker_fee_percent=rnd.choice(rates), exchange_fee_percent=rnd.choice(rates),
                   trade_tax_percent=rnd.choice(rates), slippage_tick=rnd.choice([0, 0, 1, 2, -1]))
        if j == len(market.rows) - 1:
            return
        j = min(j + rnd.choice([1, 1, 2, 3, 5, 8]), len(market.rows) - 1)


def as_general(df):
    # other column types (a float column among the integers): the tables the booking reads through pandas
    return df.astype({"PRICE" if "PRICE" in df.columns else "FEE": "float64"})


@functools.cache
def modelled_calls(seed, general):
    """The calls of a seed with what the model makes of each: (call, result,
    position, events), and the model's tables after each day."""
    from halvik.analysis.stock.backtest.fixvals import EMPTY_DF_POSITION, EMPTY_DF_RESULT
    from halvik.utils import ticksize

    market = MarketDays(seed)
    r, p = EMPTY_DF_RESULT.copy(), EMPTY_DF_POSITION.copy()
    if general:
        r, p = as_general(r), as_general(p)
    booked = [(r, p)]
    calls, last = [], None
    for call in random_calls(random.Random(seed), market):
        events = []
        days = market.days(last, call["date"])
        r, p = model_update_days("005930", call["order"], call["date"], days, r, p, 300_000, call["trade_close"],
                                 call["allow_loan"], call["broker_fee_percent"], call["exchange_fee_percent"],
                                 call["trade_tax_percent"], call["slippage_tick"], ticksize, events, booked)
        calls.append((call, r, p, events))
        last = days[-1][0]
    return market, calls, booked


@pytest.mark.parametrize("seed", range(3))
@pytest.mark.parametrize("booking", ["own", "replaced", "switching", "general"])
def test_many_days_per_call_match_the_pandas_model(sb, monkeypatch, seed, booking):
    """Each update call books its days as the plain model books them one by one:
    tables bit for bit and type for type, warnings and log lines in one order.
    "own" books through the module's booking step (the days in between in
    memory); "replaced" through a function of the caller's, called per day with
    real tables; "switching" rebinds the booking function now and then from a
    log handler, in the middle of a call; "general" passes tables of other
    column types."""
    market, calls, booked = modelled_calls(seed, booking == "general")
    monkeypatch.setattr(sb, "daily_stock", market)
    monkeypatch.setattr(sb, "_get_stock_symbols", lambda: CODES)
    real = sb._backtest_update_stock_daily
    received = []

    def theirs(**kwargs):
        received.append((len(kwargs["df_result"]), kwargs["df_result"].copy(), kwargs["df_position"].copy()))
        return real(**kwargs)

    monkeypatch.setattr(sb, "_backtest_update_stock_daily", theirs if booking == "replaced" else real)
    flips = random.Random(seed)
    r, p = booked[0]
    for call, mr, mp, events in calls:
        log = EventLog()
        logger = log.logger()
        if booking == "switching":
            handle = type(logger).handle

            def flipping(self, record, handle=handle):
                handle(self, record)
                if flips.random() < 0.2:
                    sb._backtest_update_stock_daily = theirs if sb._backtest_update_stock_daily is real else real

            type(logger).handle = flipping
        with log:
            r, p = sb.backtest_update_stock_daily("005930", df_result=r, df_position=p, init_cash=300_000,
                                                  logger=logger, **call)
        pd.testing.assert_frame_equal(r, mr, check_exact=True)
        pd.testing.assert_frame_equal(p, mp, check_exact=True)
        assert log.events == events
    assert len(r) == len(market.rows)
    if booking in ("replaced", "switching"):
        # a function of the caller's books each day on the tables of the day before, as the model has them
        assert received
        for n, df_result, df_position in received:
            pd.testing.assert_frame_equal(df_result, booked[n][0], check_exact=True)
            pd.testing.assert_frame_equal(df_position, booked[n][1], check_exact=True)


# --------------------------------------------- lines and failures of many days in one call

@pytest.fixture(params=["own", "replaced"])
def booking(request, sb, monkeypatch):
    """Days booked by the module's own booking step, or by a function of the caller's."""
    if request.param == "replaced":
        real = sb._backtest_update_stock_daily
        monkeypatch.setattr(sb, "_backtest_update_stock_daily", lambda **kw: real(**kw))
    return request.param


def test_day_lines_follow_the_level_at_each_line(sb, daily, booking):
    r, p = started(sb)
    lines = []
    logger = logging.getLogger(f"test.solobook-level.{booking}")  # a registered logger: setLevel reaches its cache
    logger.handlers[:] = []
    logger.propagate = False
    logger.setLevel(logging.WARNING)

    class Opening(logging.Handler):
        def emit(self, record):
            lines.append((record.levelname, record.getMessage()))
            logger.setLevel(logging.INFO)  # from the first line it takes on, it takes them all

    logger.addHandler(Opening())
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        # three days; the sale beyond the holding on the last is refused
        sb.backtest_update_stock_daily("005930", -50, D(2023, 1, 6), df_result=r, df_position=p, logger=logger)
    assert [level for level, _ in lines] == ["WARNING", "INFO"]
    assert lines[1][1].startswith("[2023-01-06] 종목: 005930, 주문전 보유수량:     10 주문수량:    -50")


@pytest.mark.parametrize("switch", ["disabled", "logging.disable"])
def test_day_lines_follow_the_logger_switched_off_and_on(sb, daily, booking, switch):
    # the library keeps its answer per level; switching the logger off or on
    # is seen at the next line
    r, p = started(sb)
    lines = []
    logger = logging.getLogger(f"test.solobook-switch.{booking}.{switch}")
    logger.handlers[:] = []
    logger.propagate = False
    logger.setLevel(logging.INFO)

    def off(on):
        if switch == "disabled":
            logger.disabled = not on
        else:
            logging.disable(logging.NOTSET if on else logging.INFO)

    class Switching(logging.Handler):
        def emit(self, record):
            lines.append((record.levelname, record.getMessage()[:12]))
            off(False)  # no line after this one ...

    def warned(*args, **kwargs):
        off(True)  # ... until the refusal of the last day

    logger.addHandler(Switching())
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            with mock.patch.object(warnings, "showwarning", warned):
                warnings.simplefilter("always")
                sb.backtest_update_stock_daily("005930", -50, D(2023, 1, 6), df_result=r, df_position=p,
                                               logger=logger)
    finally:
        off(True)
    # the 5th's line dropped; the refusal's warning line written, the 6th's dropped
    assert lines == [("INFO", "[2023-01-04]"), ("WARNING", "[2023-01-06]")]


class OwnInfo(logging.Logger):
    def info(self, msg, *args, **kwargs):
        self.seen.append(msg)


class AlwaysEnabled(logging.Logger):
    def isEnabledFor(self, level):
        return True


class Duck:
    def info(self, msg):
        self.seen.append(msg)

    def warning(self, msg):
        self.seen.append(msg)


def quiet(kind):
    """A logger above information level that still takes the day lines."""
    if kind is Duck:
        logger = Duck()
    else:
        logger = kind("solobook-quiet", logging.WARNING)
    logger.seen = []
    if kind is logging.Logger:
        logger.info = logger.seen.append  # an instance's own info
    elif kind is AlwaysEnabled:
        logger.handle = lambda record: logger.seen.append(record.getMessage())
    return logger


@pytest.mark.parametrize("kind", [OwnInfo, AlwaysEnabled, logging.Logger, Duck],
                         ids=["subclass-info", "subclass-isEnabledFor", "instance-info", "not-a-Logger"])
def test_loggers_of_their_own_get_every_day_line(sb, daily, booking, kind):
    r, p = started(sb)
    logger = quiet(kind)
    sb.backtest_update_stock_daily("005930", 0, D(2023, 1, 6), df_result=r, df_position=p, logger=logger)
    assert [line[:12] for line in logger.seen] == ["[2023-01-04]", "[2023-01-05]", "[2023-01-06]"]


class Truthless:
    def __bool__(self):
        raise RuntimeError("no truth value")


def failure(sb, monkeypatch, what):
    """What makes a call fail, as (a handler for its logger or None, arguments of the call)."""
    ticks = {"ticksize": RuntimeError("tick table unavailable"), "ticksize text": "5", "ticksize beyond 64 bits": 2**70}
    if what in ticks:
        def broken(price, up=True, given=ticks[what]):
            if isinstance(given, Exception):
                raise given
            return given

        monkeypatch.setattr(sb, "ticksize", broken)
        return None, dict(trade_close=True)
    if what == "warning":
        warnings.simplefilter("error", sb.HalvikNotAllowShort)
        return None, {}
    if what == "trade price":
        return None, dict(trade_close=True, slippage_tick=10**7)
    if what == "price beyond 64 bits":  # an answer of float columns, one close beyond any int64
        answer = sb.daily_stock

        def floats(*args):
            df = answer(*args).astype({"CLOSE": "float64"})
            df.loc[df["DATE"] == pd.Timestamp("2023-01-06"), "CLOSE"] = 1e20
            return df

        monkeypatch.setattr(sb, "daily_stock", floats)
        return None, {}
    if what == "amount beyond 64 bits":
        return None, dict(trade_close=True, slippage_tick=2**62)
    if what == "infinite fee":
        return None, dict(trade_close=True, broker_fee_percent=1e307)
    if what == "loan flag":  # read for truth only once a trade needs a loan: a sale taxed beyond its proceeds
        return None, dict(trade_close=True, trade_tax_percent=2000.0, allow_loan=Truthless())

    class Full(logging.Handler):
        def emit(self, record):
            if record.getMessage().startswith("[2023-01-06]"):
                raise OSError("disk full")

    return Full(), {}


@pytest.mark.parametrize("what,error", [
    ("ticksize", RuntimeError), ("ticksize text", TypeError), ("ticksize beyond 64 bits", OverflowError),
    ("warning", Warning), ("logger", OSError), ("trade price", ValueError), ("price beyond 64 bits", OverflowError),
    ("amount beyond 64 bits", OverflowError), ("infinite fee", OverflowError), ("loan flag", RuntimeError)])
def test_a_failure_in_the_middle_of_a_call_is_that_of_the_booking_step(sb, daily, monkeypatch, what, error):
    """Every error of the booking step, failing on the third or the last of
    four days: in memory (standard tables) and through a call of the booking
    step per day (tables of other column types), the same error with the same
    traceback entries, after the same lines, and the caller's tables
    unchanged."""
    import traceback

    r, p = started(sb)
    seen = []
    for tables in [(r, p), (r.astype({"PRICE": "float64"}), p)]:
        logger = LineLogger()
        with warnings.catch_warnings():
            handler, kwargs = failure(sb, monkeypatch, what)
            if handler:
                logger.handle = lambda record, h=handler, keep=logger.handle: (keep(record), h.emit(record))
            before = [t.copy() for t in tables]
            with pytest.raises(error) as info:
                sb.backtest_update_stock_daily("005930", -50, D(2023, 1, 9), df_result=tables[0],
                                               df_position=tables[1], logger=logger, **kwargs)
        for t, b in zip(tables, before):
            pd.testing.assert_frame_equal(t, b)
        entries = [(f.name, f.lineno) for f in traceback.extract_tb(info.value.__traceback__)][1:]
        seen.append((str(info.value), entries, logger.lines))
    assert seen[0] == seen[1]
    assert [name.rsplit(".", 1)[-1] for name, _ in seen[0][1][:2]] == ["backtest_update_stock_daily",
                                                                      "_backtest_update_stock_daily"]
    assert [text[:12] for _, text in seen[0][2]][:2] == ["[2023-01-04]", "[2023-01-05]"]
