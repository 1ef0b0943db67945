"""The whole-period portfolio run: the days and orders it hands to the one-day
update (recorded), its argument and order-table checks, and complete runs
against the stand-in with their query counts, statistics and chart."""

import datetime as dt
import math
import warnings

import numpy as np
import pandas as pd
import pytest
from solobook_support import price_queries

import halvik.types as hvtypes
from halvik.analysis.stock.backtest import fixvals
from halvik.analysis.stock.backtest import portfolio as pf
from halvik.analysis.stock.backtest import solobook as sb
from halvik.data.stock.daily import daily_stock

A, B = "005930", "000660"




def calendar(start, end):
    return [d.strftime("%Y-%m-%d") for d in daily_stock(A, start, end)["DATE"]]




class Recorder:
    """Stands in for the one-day update: records each call's keywords and
    hands back new mappings (or a given answer)."""

    def __init__(self, answer=None):
        self.calls = []
        self.answer = answer

    def __call__(self, *args, **kwargs):
        assert not args
        self.calls.append(kwargs)
        if self.answer is not None:
            return self.answer
        n = len(self.calls)
        return {"n": n}, {"n": n}

    def plan(self):
        return [(c["date"].strftime("%Y-%m-%d"), [tuple(p) for p in c["symbols_and_orders"]], c["trade_close"])
                for c in self.calls]


@pytest.fixture
def update(monkeypatch):
    rec = Recorder()
    monkeypatch.setattr(pf, "backtest_update_stock_port_daily", rec)
    return rec


def orders(dates, symbols, qty, dtype=np.int64):
    return pd.DataFrame({"DATE": dates, "SYMBOL": symbols, "ORDER": np.array(qty, dtype=dtype)})


def run_caught(*args, **kwargs):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = pf.backtest_stock_port_daily(*args, **kwargs)
    return out, [(w.category.__name__, str(w.message)) for w in caught]


# ---------------------------------------------------------------------------
# Order tables: the days and orders handed to the update
# ---------------------------------------------------------------------------

def test_order_table_processes_every_calendar_day(orbit_clean, update, logger):
    table = orders(["20230103", "20230103", "20230105", "20230103"], [A, B, A, A], [3, 4, -3, 2],
                   dtype=np.int32)
    given = table.copy()
    out, caught = run_caught(table, None, None, 7, True, "loan", 1, 2, 3, -1, logger=logger)
    assert caught == []
    pd.testing.assert_frame_equal(table, given)
    # the period is the table's first to last date; every trading day goes to the update
    assert update.plan() == [
        ("2023-01-03", [(A, 3), (B, 4), (A, 2)], False),
        ("2023-01-04", [], False),
        ("2023-01-05", [(A, -3)], True),
    ]
    first = update.calls[0]
    assert list(first) == ["symbols_and_orders", "date", "dict_df_result", "dict_df_position", "init_cash",
                           "trade_close", "allow_loan", "broker_fee_percent", "exchange_fee_percent",
                           "trade_tax_percent", "slippage_tick", "use_notadj", "logger"]
    assert first["dict_df_result"] == {} and first["dict_df_position"] == {}
    assert isinstance(first["date"], pd.Timestamp)
    assert (first["init_cash"], first["allow_loan"], first["slippage_tick"], first["logger"]) == (7, "loan", -1, logger)
    assert [type(first[k]) for k in ("broker_fee_percent", "exchange_fee_percent", "trade_tax_percent")] == [float] * 3
    assert type(first["symbols_and_orders"][0][1]) is int
    # each day gets the state the previous day returned
    assert update.calls[1]["dict_df_result"] == {"n": 1} and update.calls[2]["dict_df_position"] == {"n": 2}
    assert out == {"n": 3}
    assert len(price_queries(orbit_clean)) == 1  # the calendar alone


def test_orders_on_days_without_trading(orbit_clean, update, logger):
    # 2023-01-23 is a weekday holiday; 2023-02-01 lies after the given end
    table = orders(["20230120", "20230123", "20230125", "20230201"], [A, B, A, A], [1, 5, -1, 9])
    _, caught = run_caught(table, "20230120", "20230126", logger=logger)
    assert [d for d, o, _ in update.plan() if o] == ["2023-01-20", "2023-01-25"]
    text = f"거래일이 아닌 주문일 주식 종목 단축코드: {B}"
    assert caught == [("HalvikNotTradingDay", text)]
    assert logger.lines == [("WARNING", f"[2023-01-23] <HalvikNotTradingDay> {text}")]


@pytest.mark.parametrize(
    "table, kwargs, message",
    [
        (pd.DataFrame({"X": [1]}), {}, "^날짜 열 'DATE' 없음$"),
        (pd.DataFrame({"DATE": ["20230102"], "ORDER": [1]}), {}, "^종목코드 열 'SYMBOL' 없음$"),
        (pd.DataFrame({"DATE": ["20230102"], "SYMBOL": [A]}), {}, "^수문수량 열 'ORDER' 없음$"),
        (orders(["20230102"], [A], [1.0], dtype=float), {}, "^주문수량 열 형식이 정수가 아님$"),
        (orders(["2023-13-45"], [A], [1]), {},
         "^날짜 열 형식이 datetime64\\[ns\\] 또는 to_datetime 함수로 변환가능한 문자열이 아님$"),
        # a Saturday anywhere, even outside the period
        (orders(["20230102", "20230107"], [A, A], [1, 1]), dict(start_date="20230102", end_date="20230103"),
         "^주말인 날짜가 존재$"),
        (orders([dt.date(2023, 1, 2)], [A], [1]), {},
         "^start_date가 None이면 DATE열은 문자열 또는 datetime64\\[ns\\]형이어야 함$"),
        (orders([dt.date(2023, 1, 2)], [A], [1]), dict(start_date="20230102"),
         "^end_date가 None이면 DATE열은 문자열 또는 datetime64\\[ns\\]형이어야 함$"),
    ],
    ids=["no-date", "no-symbol", "no-order", "float-order", "bad-date", "weekend", "no-start", "no-end"],
)
def test_order_table_refusals(orbit_clean, update, logger, table, kwargs, message):
    with pytest.raises(ValueError, match=message):
        pf.backtest_stock_port_daily(table, logger=logger, **kwargs)
    assert update.calls == [] and price_queries(orbit_clean) == []


def test_packed_and_datetime_dates_match_text(orbit_clean, update, logger):
    plans = []
    for dates in (["20230103", "20230105"], [20230103, 20230105], pd.to_datetime(["2023-01-03", "2023-01-05"])):
        update.calls.clear()
        pf.backtest_stock_port_daily(orders(dates, [A, B], [1, 2], dtype=np.uint16), logger=logger)
        plans.append(update.plan())
    assert plans[0] == plans[1] == plans[2]
    assert plans[0][0] == ("2023-01-03", [(A, 1)], False)


# ---------------------------------------------------------------------------
# Strategy functions
# ---------------------------------------------------------------------------

def test_strategy_is_asked_every_day_and_booked_when_it_orders(orbit_clean, update, logger):
    seen = []

    def trade_func(date, dict_df_result, dict_df_position, logger, extra=None):
        seen.append((date, dict_df_result, dict_df_position))
        if date == dt.date(2023, 1, 3):
            return [(A, 0)]  # a zero quantity still makes the day processed
        if date == dt.date(2023, 1, 4):
            return [("999999", 1), (B, 2)]
        return None

    # 2023-01-08 is a Sunday: the end moves to the last trading day
    out, caught = run_caught(trade_func, "20230102", "20230108", close_on_end=True, logger=logger)
    assert [d for d, *_ in seen] == [dt.date(2023, 1, d) for d in (2, 3, 4, 5, 6)]
    assert type(seen[0][0]) is dt.date
    assert update.plan() == [
        ("2023-01-03", [(A, 0)], False),
        ("2023-01-04", [(B, 2)], False),
        ("2023-01-06", [], True),
    ]
    # the function sees the state of the last processed day
    assert seen[0][1] == {} and seen[2][1] == {"n": 1} and seen[3][1] == {"n": 2}
    bad = "존재하지 않는 주식 종목 단축코드: 999999"
    assert caught == [("HalvikInvalidSymbol", bad)]
    assert logger.lines == [("INFO", "종료일 수정: 2023-01-08 -> 2023-01-06"),
                            ("WARNING", f"[2023-01-04] <HalvikInvalidSymbol> {bad}")]
    assert out == {"n": 3}


def test_strategy_without_orders_processes_the_last_day_only(orbit_clean, update, logger):
    pf.backtest_stock_port_daily(lambda date, dict_df_result, dict_df_position, logger: None,
                                 "20230102", "20230106", logger=logger)
    assert update.plan() == [("2023-01-06", [], False)]
    assert logger.lines == []


def f_short(date, dict_df_result, dict_df_position): ...
def f_first(day, dict_df_result, dict_df_position, logger): ...
def f_second(date, results, dict_df_position, logger): ...
def f_third(date, dict_df_result, positions, logger): ...
def f_fourth(date, dict_df_result, dict_df_position, log): ...
def f_ok(date, dict_df_result, dict_df_position, logger): ...


@pytest.mark.parametrize(
    "func, start, end, message",
    [
        (f_short, "20230102", "20230106", "order 함수의 인수개수가 4 미만"),
        (f_first, "20230102", "20230106", "order 함수의 첫번째 인수이름이 date 아님"),
        (f_second, "20230102", "20230106", "order 함수의 두번째 인수이름이 dict_df_result 아님"),
        (f_third, "20230102", "20230106", "order 함수의 세번째 인수이름이 dict_df_position 아님"),
        (f_fourth, "20230102", "20230106", "order 함수의 네번째 인수이름이 logger 아님"),
        (f_ok, None, "20230106", "주문정보가 함수인 경우 반드시 날짜 입력"),
        (f_ok, "20230102", None, "주문정보가 함수인 경우 반드시 날짜 입력"),
        (f_ok, "20230106", "20230102", "시작일이 종료일보다 나중"),
    ],
)
def test_strategy_refusals(orbit_clean, update, logger, func, start, end, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        pf.backtest_stock_port_daily(func, start, end, logger=logger)
    assert update.calls == [] and price_queries(orbit_clean) == []


@pytest.mark.parametrize(
    "answer",
    [
        lambda: ((code, q) for code, q in [(A, 1), ("999999", 2), (B, -3)]),
        lambda: iter([(A, 1), ("999999", 2), (B, -3)]),
        lambda: ((A, 1), ("999999", 2), (B, -3)),
    ],
    ids=["generator", "iterator", "tuple"],
)
def test_strategy_answer_is_read_once(orbit_clean, update, logger, answer):
    def trade_func(date, dict_df_result, dict_df_position, logger):
        return answer() if date == dt.date(2023, 1, 3) else None

    _, caught = run_caught(trade_func, "20230102", "20230104", logger=logger)
    assert caught == [("HalvikInvalidSymbol", "존재하지 않는 주식 종목 단축코드: 999999")]
    assert update.plan() == [("2023-01-03", [(A, 1), (B, -3)], False), ("2023-01-04", [], False)]


def test_strategy_answer_that_does_not_unpack(orbit_clean, update, logger):
    with pytest.raises(ValueError, match="unpack"):
        pf.backtest_stock_port_daily(lambda date, dict_df_result, dict_df_position, logger: [(A, 1, 2)],
                                     "20230102", "20230106", logger=logger)


# ---------------------------------------------------------------------------
# Arguments and result forms
# ---------------------------------------------------------------------------

@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        (dict(init_cash=1000.0), TypeError, "Argument 'init_cash' has incorrect type \\(expected int, got float\\)"),
        (dict(init_cash=True), TypeError, "Argument 'init_cash' has incorrect type \\(expected int, got bool\\)"),
        (dict(slippage_tick=None), TypeError, "Argument 'slippage_tick' has incorrect type"),
        (dict(logpath=1), TypeError, "Argument 'logpath' has incorrect type \\(expected str, got int\\)"),
        (dict(init_cash=-1), ValueError, "^초기 현금이 음수$"),
        (dict(broker_fee_percent=-0.1), ValueError, "^증권사 수수료율이 음수$"),
        (dict(exchange_fee_percent=-1), ValueError, "^유관기관 수수료율이 음수$"),
        (dict(trade_tax_percent=-1), ValueError, "^증권양도세율이 음수$"),
        (dict(exchange_fee_percent=math.nan), ValueError,
         "^exchange_fee_percent 인수 오류: 유한한 수가 아님 \\(nan\\)$"),
        (dict(broker_fee_percent=math.inf), ValueError, "^broker_fee_percent 인수 오류: 유한한 수가 아님 \\(inf\\)$"),
        (dict(order=[(A, 1)]), ValueError, "^order 인수는 데이터프레임이나 함수이어야 함$"),
    ],
)
def test_argument_refusals(orbit_clean, update, logger, kwargs, error, message):
    args = dict(order=orders(["20230102"], [A], [1]), logger=logger)
    args.update(kwargs)
    with pytest.raises(error, match=message):
        pf.backtest_stock_port_daily(**args)
    assert update.calls == [] and price_queries(orbit_clean) == []


@pytest.mark.parametrize(
    "return_position, return_logger, form",
    [(False, False, "r"), (True, False, "rp"), (False, True, "rl"), (True, True, "rpl")],
)
def test_result_forms(orbit_clean, update, logger, return_position, return_logger, form):
    out = pf.backtest_stock_port_daily(orders(["20230102"], [A], [1]), return_position=return_position,
                                       return_logger=return_logger, logger=logger)
    parts = {"r": {"n": 1}, "p": {"n": 1}, "l": logger}
    want = [parts[k] for k in form]
    assert (out if len(want) == 1 else list(out)) == (want[0] if len(want) == 1 else want)


def test_update_answer_must_be_two_mappings(orbit_clean, monkeypatch, logger):
    monkeypatch.setattr(pf, "backtest_update_stock_port_daily", Recorder(answer=({}, [])))
    with pytest.raises(TypeError, match="^Expected dict, got list$"):
        pf.backtest_stock_port_daily(orders(["20230102"], [A], [1]), logger=logger)


# ---------------------------------------------------------------------------
# Complete runs against the stand-in
# ---------------------------------------------------------------------------

@pytest.mark.filterwarnings("ignore::RuntimeWarning")
def test_order_table_run_end_to_end(orbit_clean, logger):
    table = orders(["20230102", "20230102", "20230105"], [A, B, A], [10, 10, -5])
    days = calendar("20230102", "20230110")
    orbit_clean.clear_requests()
    res, pos = pf.backtest_stock_port_daily(table, end_date="20230110", init_cash=100_000_000,
                                            return_position=True, logger=logger, broker_fee_percent=0.015,
                                            trade_tax_percent=0.2)
    # the calendar (A's prices for the run too), then B's once; the bookings
    # and B's fill-in on 01-05 are answered from them (per call: 1 + 2 + 2 * 2
    # + (1 + 1) + 2 * 3, test_run_prices.py compares the two)
    assert len(price_queries(orbit_clean)) == 2
    assert list(res) == [A, B, "TOTAL"] and list(pos) == [A, B]
    total = res["TOTAL"]
    for code in (A, B):
        assert [d.strftime("%Y-%m-%d") for d in res[code]["DATE"]] == days
    assert [d.strftime("%Y-%m-%d") for d in total["DATE"]] == days
    assert list(res[A]["QTY"]) == [10, 0, 0, -5, 0, 0, 0]
    assert list(total["CASH"]) == list(100_000_000 + res[A]["CASH"] + res[B]["CASH"])
    assert total["CASH"].iloc[-1] == 100_000_000 + res[A]["CASHFLOW"].sum() + res[B]["CASHFLOW"].sum()
    assert list(pos[A]["QTY"]) == [5] and list(pos[B]["QTY"]) == [10]
    assert (total["DRAWDOWN"] >= 0).all()

    stats = sb.backtest_stats_stock_daily(total)
    assert len(stats) == 24
    fig = sb.backtest_plot_stock_daily(total)
    assert fig is not None
    assert len(sb.backtest_stats_stock_daily(res[A])) == 31


def test_close_on_end_sells_every_holding_beside_the_last_days_orders(orbit_clean, logger):
    table = orders(["20230102", "20230102", "20230106"], [A, B, A], [10, 5, 3])
    res, pos = pf.backtest_stock_port_daily(table, init_cash=100_000_000, close_on_end=True, return_position=True,
                                            logger=logger)
    # A's order is ignored on the closing day, B (without an order) is sold too
    assert list(res[A]["QTY"]) == [10, 0, 0, 0, -10] and list(res[B]["QTY"]) == [5, 0, 0, 0, -5]
    assert list(res[A]["ORDER"])[-1] == 3 and list(res[B]["ORDER"])[-1] == 0
    assert len(pos[A]) == len(pos[B]) == 0
    total = res["TOTAL"].iloc[-1]
    assert total["POSITION"] == 0 and total["CASH"] == total["TOTAL_VALUE"]


def test_strategy_run_end_to_end_with_loan_refusal_and_closing(orbit_clean, logger):
    cost = 10 * int(daily_stock(A, "20230103", "20230103")["CLOSE"].iloc[0])

    def trade_func(date, dict_df_result, dict_df_position, logger):
        if date == dt.date(2023, 1, 3):
            return [(A, 10), (B, 1)]  # B no longer fits in the cash
        if date == dt.date(2023, 1, 5):
            return [(A, 0)]
        return None

    orbit_clean.clear_requests()
    res, caught = run_caught(trade_func, "20230102", "20230106", init_cash=cost, close_on_end=True, logger=logger)
    # the calendar (A's prices too) and B's once (per call: the calendar;
    # 01-03: A, B, B again; 01-05: A, B's fill-in; 01-06: A, B)
    assert len(price_queries(orbit_clean)) == 2
    assert caught == [("HalvikNotAllowLoan", "융자 금지 오류: 매매가능 현금 미보유")]
    assert list(res) == [A, B, "TOTAL"]
    assert list(res[A]["QTY"]) == [10, 0, 0, -10]
    assert list(res[B]["QTY"]) == [0, 0, 0, 0]
    assert res["TOTAL"]["POSITION"].iloc[-1] == 0
    assert res["TOTAL"]["CASH"].iloc[0] == 0
    assert res["TOTAL"]["CASH"].iloc[-1] == res["TOTAL"]["TOTAL_VALUE"].iloc[-1]
