"""backtest_update_stock_daily: its entry tests, the price query it sends, the
day loop with its price limits, and its refusals, against a stand-in
daily_stock bound into the module's namespace."""

import datetime
import math
import warnings

import numpy as np
import pandas as pd
import pytest

from solobook_support import (LIMIT_SYMBOL, SPLIT_DATE, SPLIT_RATIO, SPLIT_SYMBOL, LineLogger, StandinDaily,
                              trading_days)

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
    for value, error in [(1.0, "Expected int, got float"), (np.int64(3), "Expected int, got numpy.int64"),
                         (None, "Argument 'init_cash' has incorrect type (expected int, got NoneType)")]:
        monkeypatch.setattr(sb, "calc_init_cash_from_df_result", lambda df, v=value: v)
        with pytest.raises(TypeError) as info:
            sb.backtest_update_stock_daily("005930", 0, D(2023, 1, 5), df_result=r, df_position=p)
        assert str(info.value) == error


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
