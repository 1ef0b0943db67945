"""backtest_stock_daily: its checks, results and the days it replays.

The update is replaced here by a recorder, so each test sees exactly which
update calls the run makes (and the run's own price query at the stand-in).
Runs that book through the real update are in test_solobook_run_e2e.py.

Stand-in calendar used below (January 2023): trading days 2-6, 9-13, 16-20,
25-27, 30, 31; the 23rd and 24th (Monday, Tuesday) are holidays.
"""

import datetime as dt
import importlib
import logging
import warnings

import numpy as np
import pandas as pd
import pytest
from solobook_support import price_queries

import halvik.types as hvtypes

SYMBOL = "005930"


@pytest.fixture(scope="module")
def sb():
    return importlib.import_module("halvik.analysis.stock.backtest.solobook")






class Recorder:
    """Stands in for backtest_update_stock_daily: records each call's
    keywords and hands back new (result, position) tokens."""

    def __init__(self):
        self.calls = []

    def __call__(self, *args, **kwargs):
        assert not args
        self.calls.append(kwargs)
        n = len(self.calls)
        return (f"result-{n}", f"position-{n}")

    def plan(self):
        return [(c["date"].strftime("%Y-%m-%d"), c["order"], c["trade_close"]) for c in self.calls]


@pytest.fixture
def update(sb, monkeypatch):
    rec = Recorder()
    monkeypatch.setattr(sb, "backtest_update_stock_daily", rec)
    return rec


@pytest.fixture
def daily_args(sb, monkeypatch):
    """The arguments of each daily_stock call that the run makes itself."""
    seen = []
    real = sb.daily_stock

    def daily_stock(*args):
        seen.append(args)
        return real(*args)

    monkeypatch.setattr(sb, "daily_stock", daily_stock)
    return seen




def orders(dates, qty, **extra):
    return pd.DataFrame({"DATE": dates, "ORDER": qty, **extra})


UPDATE_KEYWORDS = [
    "symbol", "order", "date", "df_result", "df_position", "init_cash", "trade_close", "allow_loan",
    "broker_fee_percent", "exchange_fee_percent", "trade_tax_percent", "slippage_tick", "use_notadj", "logger",
]

# ---------------------------------------------------------------------------
# Order tables: the days replayed and the run's own query
# ---------------------------------------------------------------------------

TWO_ORDERS = [1, -1]
TABLE_CASES = {
    "text_dates": (
        orders(["20230103", "20230111"], TWO_ORDERS), {},
        ("20230103", "20230111"), [("2023-01-03", 1, False), ("2023-01-11", -1, False)]),
    "dashed_text_dates": (
        orders(["2023-01-03", "2023-01-11"], TWO_ORDERS), {},
        ("2023-01-03", "2023-01-11"), [("2023-01-03", 1, False), ("2023-01-11", -1, False)]),
    "datetime_dates": (
        orders(pd.to_datetime(["2023-01-03", "2023-01-11"]), TWO_ORDERS), {},
        ("20230103", "20230111"), [("2023-01-03", 1, False), ("2023-01-11", -1, False)]),
    # date-times of any unit are the same dates (pandas 3 makes them in us)
    **{f"datetime_dates_in_{unit}": (
        orders(np.array(["2023-01-03", "2023-01-11"], dtype=f"datetime64[{unit}]"), TWO_ORDERS), {},
        ("20230103", "20230111"), [("2023-01-03", 1, False), ("2023-01-11", -1, False)])
       for unit in ["s", "ms", "us", "ns"]},
    # the service's own form: integers YYYYMMDD are those days
    "integer_dates": (
        orders([20230103, 20230111], TWO_ORDERS), {},
        ("20230103", "20230111"), [("2023-01-03", 1, False), ("2023-01-11", -1, False)]),
    "integer_dates_given_period": (
        orders(np.array([20230105, 20230109], dtype="int32"), TWO_ORDERS),
        {"start_date": "20230102", "end_date": "20230110"},
        ("20230102", "20230110"),
        [("2023-01-02", 0, False), ("2023-01-05", 1, False), ("2023-01-09", -1, False), ("2023-01-10", 0, False)]),
    "close_on_end": (
        orders(["20230103", "20230111"], TWO_ORDERS), {"close_on_end": True},
        ("20230103", "20230111"), [("2023-01-03", 1, False), ("2023-01-11", -1, True)]),
    # a given period narrows the run: orders outside it are not booked
    "given_period": (
        orders(["20230103", "20230105", "20230111"], [1, 2, -3]),
        {"start_date": dt.date(2023, 1, 4), "end_date": "2023-01-10"},
        (dt.date(2023, 1, 4), "2023-01-10"), [("2023-01-04", 0, False), ("2023-01-05", 2, False), ("2023-01-10", 0, False)]),
    "zero_orders_only": (
        orders(["20230103", "20230105", "20230111"], [0, 0, 0]), {"close_on_end": 1},
        ("20230103", "20230111"), [("2023-01-03", 0, False), ("2023-01-11", 0, True)]),
    "one_trading_day": (
        orders(["20230104"], [5]), {"close_on_end": True},
        ("20230104", "20230104"), [("2023-01-04", 5, True)]),
    "last_day_order_and_close": (
        orders(["20230103", "20230106"], [3, 7]), {"close_on_end": True},
        ("20230103", "20230106"), [("2023-01-03", 3, False), ("2023-01-06", 7, True)]),
    "empty_table_given_period": (
        orders(pd.Series([], dtype="datetime64[ns]"), pd.Series([], dtype="int64")),
        {"start_date": "20230102", "end_date": "20230104"},
        ("20230102", "20230104"), [("2023-01-02", 0, False), ("2023-01-04", 0, False)]),
    "extra_columns_travel": (
        orders(["20230103", "20230111"], TWO_ORDERS, NOTE=["a", "b"], CLOSE=[1.5, 2.5]), {},
        ("20230103", "20230111"), [("2023-01-03", 1, False), ("2023-01-11", -1, False)]),
    # orders beyond 2**53 reach the update exactly (no float on the way)
    "huge_orders": (
        orders(["20230103", "20230105", "20230111"], [1, 2**53 + 1, -(2**62 + 1)]), {},
        ("20230103", "20230111"),
        [("2023-01-03", 1, False), ("2023-01-05", 2**53 + 1, False), ("2023-01-11", -(2**62 + 1), False)]),
    "nullable_integer_orders": (
        orders(["20230103", "20230104", "20230111"], pd.array([1, None, -1], dtype="Int64")), {},
        ("20230103", "20230111"), [("2023-01-03", 1, False), ("2023-01-11", -1, False)]),
}


@pytest.mark.parametrize("case", list(TABLE_CASES))
def test_order_table_replay(sb, orbit_clean, update, daily_args, logger, case):
    table, kwargs, period, plan = TABLE_CASES[case]
    given = table.copy()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = sb.backtest_stock_daily(SYMBOL, table, init_cash=1000, logger=logger, **kwargs)
    # the period as given, or from the orders: texts unchanged, date-times and
    # packed integers written "%Y%m%d"
    assert daily_args == [(SYMBOL, *period)]
    assert all(type(a) is type(b) for a, b in zip(daily_args[0][1:], period))
    assert len(price_queries(orbit_clean)) == 1
    assert update.plan() == plan
    assert out == f"result-{len(plan)}"
    assert not [w for w in caught if issubclass(w.category, hvtypes.HalvikNotTradingDay)]
    assert logger.lines == []
    pd.testing.assert_frame_equal(table, given)  # the caller's table is untouched


def test_each_update_call_carries_the_run_s_own_objects(sb, orbit_clean, update, logger):
    table = orders(["20230103", "20230105"], [2, -2])
    sb.backtest_stock_daily(SYMBOL, table, None, None, 500, False, True, 0, 1, np.float32(0.5), -1,
                            False, True, logger)
    first, second = update.calls
    for call in update.calls:
        assert list(call) == UPDATE_KEYWORDS
        assert call["symbol"] == SYMBOL and call["init_cash"] == 500 and call["logger"] is logger
        assert call["allow_loan"] is True and call["use_notadj"] is True and call["slippage_tick"] == -1
        assert [call[k] for k in UPDATE_KEYWORDS[8:11]] == [0.0, 1.0, 0.5]
        assert all(type(call[k]) is float for k in UPDATE_KEYWORDS[8:11])
        assert type(call["order"]) is int and type(call["trade_close"]) is bool
        assert type(call["date"]) is pd.Timestamp
    assert len(first["df_result"]) == 0 and len(first["df_position"]) == 0
    assert (second["df_result"], second["df_position"]) == ("result-1", "position-1")


# Orders that fall outside the trading days of the queried period.
DROPPED_CASES = {
    # defaulted start on a weekday holiday: the first trading day lies after it
    "holiday_start": (
        orders(["20230123", "20230126"], [4, -4]), {},
        [("2023-01-25", 0, False), ("2023-01-26", -4, False)], ["2023-01-23"]),
    # defaulted end on a weekday holiday: the last trading day lies before it
    "holiday_end": (
        orders(["20230120", "20230124"], [4, -4]), {},
        [("2023-01-20", 4, False)], ["2023-01-24"]),
    # a time of day after the last trading day's midnight
    "time_after_last_midnight": (
        orders(pd.to_datetime(["2023-01-03 00:00", "2023-01-11 10:00"]), [1, -1]),
        {"start_date": "20230102", "end_date": "20230111"},
        [("2023-01-02", 0, False), ("2023-01-03", 1, False), ("2023-01-11", 0, False)], ["2023-01-11"]),
    # a given start on a holiday with an order on it
    "given_start_on_holiday": (
        orders(["20230124", "20230126"], [3, 0]), {"start_date": "20230124", "end_date": "20230126"},
        [("2023-01-25", 0, False), ("2023-01-26", 0, False)], ["2023-01-24"]),
    # zero orders and orders outside a given period drop without a word
    "silent": (
        orders(["20230103", "20230124", "20230125", "20230131"], [9, 0, 1, -9]),
        {"start_date": "20230124", "end_date": "20230127"},
        [("2023-01-25", 1, False), ("2023-01-27", 0, False)], []),
}


@pytest.mark.parametrize("case", list(DROPPED_CASES))
def test_dropped_orders_are_reported(sb, orbit_clean, update, logger, case):
    table, kwargs, plan, warned_days = DROPPED_CASES[case]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        sb.backtest_stock_daily(SYMBOL, table, logger=logger, **kwargs)
    assert update.plan() == plan
    text = f"거래일이 아닌 주문일 주식 종목 단축코드: {SYMBOL}"
    got = [w for w in caught if issubclass(w.category, hvtypes.HalvikNotTradingDay)]
    assert [str(w.message) for w in got] == [text] * len(warned_days)
    assert logger.lines == [("WARNING", f"[{d}] <HalvikNotTradingDay> {text}") for d in warned_days]


def test_dropped_order_with_warnings_as_errors(sb, orbit_clean, update, logger):
    with warnings.catch_warnings():
        warnings.simplefilter("error", hvtypes.HalvikNotTradingDay)
        with pytest.raises(hvtypes.HalvikNotTradingDay):
            sb.backtest_stock_daily(SYMBOL, orders(["20230123", "20230126"], [4, -4]), logger=logger)
    assert update.calls == [] and logger.lines == []


# ---------------------------------------------------------------------------
# Order tables: refusals
# ---------------------------------------------------------------------------

BAD_DATE = "날짜 열 형식이 datetime64[ns] 또는 to_datetime 함수로 변환가능한 문자열이 아님"
TABLE_ERRORS = {
    "no_date": (pd.DataFrame({"DAY": ["20230103"], "ORDER": [1]}), {}, ValueError, "날짜 열 'DATE' 없음"),
    "no_order": (pd.DataFrame({"DATE": ["20230103"], "QTY": [1]}), {}, ValueError, "수문수량 열 'ORDER' 없음"),
    "float_orders": (orders(["20230103", "20230111"], [1.0, -1.0]), {}, ValueError, "주문수량 열 형식이 정수가 아님"),
    "text_not_a_date": (orders(["20230103", "tomorrow"], TWO_ORDERS), {}, ValueError, BAD_DATE),
    "integer_not_a_date": (orders([20230103, 20231345], TWO_ORDERS), {}, ValueError, BAD_DATE),
    "duplicated_zero": (orders(["20230103", "20230103"], [0, 0]), {}, ValueError, "중복된 날짜가 존재"),
    "weekend_zero_outside": (
        orders(["20230103", "20230107"], [1, 0]), {"start_date": "20230102", "end_date": "20230104"},
        ValueError, "주말인 날짜가 존재"),
    "calendar_dates_default_start": (
        orders([dt.date(2023, 1, 3), dt.date(2023, 1, 5)], TWO_ORDERS), {},
        ValueError, "start_date가 None이면 DATE열은 문자열 또는 datetime64[ns]형이어야 함"),
    "calendar_dates_default_end": (
        orders([dt.date(2023, 1, 3), dt.date(2023, 1, 5)], TWO_ORDERS), {"start_date": "20230102"},
        ValueError, "end_date가 None이면 DATE열은 문자열 또는 datetime64[ns]형이어야 함"),
}


@pytest.mark.parametrize("rate", ["broker_fee_percent", "exchange_fee_percent", "trade_tax_percent"])
@pytest.mark.parametrize("value", [float("nan"), float("inf")])
def test_non_finite_rates_are_refused_before_any_query(sb, orbit_clean, update, rate, value):
    with pytest.raises(ValueError, match=rate):
        sb.backtest_stock_daily(SYMBOL, orders(["20230103", "20230111"], TWO_ORDERS), **{rate: value})
    assert price_queries(orbit_clean) == [] and update.calls == []


@pytest.mark.parametrize("case", list(TABLE_ERRORS))
def test_order_table_refusals_before_any_query(sb, orbit_clean, update, case):
    table, kwargs, error, message = TABLE_ERRORS[case]
    with pytest.raises(error) as e:
        sb.backtest_stock_daily(SYMBOL, table, **kwargs)
    assert type(e.value) is error and e.value.args == (message,)
    assert price_queries(orbit_clean) == [] and update.calls == []


def test_unreadable_dates_keep_the_parser_error_as_context(sb, orbit_clean, update):
    with pytest.raises(ValueError) as e:
        sb.backtest_stock_daily(SYMBOL, orders(["20230103", "tomorrow"], TWO_ORDERS))
    assert e.value.__context__ is not None and e.value.__cause__ is None
    assert str(e.value.__context__) != BAD_DATE


@pytest.mark.parametrize("order_value", [0, 5])
def test_order_on_a_mid_period_holiday_is_an_error(sb, orbit_clean, update, order_value):
    table = orders(["20230120", "20230123", "20230126"], [1, order_value, -1])
    with pytest.raises(Exception) as e:
        sb.backtest_stock_daily(SYMBOL, table)
    assert type(e.value) is Exception and e.value.args == ("주문 데이터프레임에 주문 불가능 날자 포함",)
    assert len(price_queries(orbit_clean)) == 1 and update.calls == []


def test_time_of_day_inside_the_period_is_an_error(sb, orbit_clean, update):
    table = orders(pd.to_datetime(["2023-01-03 00:00", "2023-01-05 09:30"]), TWO_ORDERS)
    with pytest.raises(Exception, match="주문 불가능 날자 포함"):
        sb.backtest_stock_daily(SYMBOL, table, start_date="20230102", end_date="20230111")


def test_only_holiday_order_ends_with_no_data(sb, orbit_clean, update):
    with pytest.raises(ValueError, match="^데이터 없음$"):
        sb.backtest_stock_daily(SYMBOL, orders(["20230123"], [1]))
    assert [(q["sdate"], q["edate"]) for q in price_queries(orbit_clean)] == [("20230123", "20230123")]


# ---------------------------------------------------------------------------
# Strategy functions
# ---------------------------------------------------------------------------


def test_strategy_is_asked_before_each_day_with_the_run_s_tables(sb, orbit_clean, update, daily_args, logger):
    seen = []

    def strategy(symbol, date, df_result, df_position, logger, extra="kept"):
        seen.append((symbol, date, df_result, df_position, logger, extra))
        return len(seen)

    out = sb.backtest_stock_daily(SYMBOL, strategy, "2023-01-05", dt.date(2023, 1, 9), 10,
                                  return_position=True, return_logger=True, logger=logger)
    assert out == ("result-3", "position-3", logger)
    assert daily_args == [(SYMBOL, dt.date(2023, 1, 5), dt.date(2023, 1, 9))]
    assert len(price_queries(orbit_clean)) == 1
    days = [dt.date(2023, 1, 5), dt.date(2023, 1, 6), dt.date(2023, 1, 9)]
    assert [s[1] for s in seen] == days and all(type(s[1]) is dt.date for s in seen)
    assert all(s[0] == SYMBOL and s[4] is logger and s[5] == "kept" for s in seen)
    assert len(seen[0][2]) == 0 and len(seen[0][3]) == 0
    assert [(s[2], s[3]) for s in seen[1:]] == [("result-1", "position-1"), ("result-2", "position-2")]
    for call, s in zip(update.calls, seen):  # the update gets the very tables the function saw
        assert call["df_result"] is s[2] and call["df_position"] is s[3]
    assert update.plan() == [("2023-01-05", 1, False), ("2023-01-06", 2, False), ("2023-01-09", 3, False)]
    assert all(type(c["date"]) is pd.Timestamp for c in update.calls)
    assert logger.lines == []


@pytest.mark.parametrize(
    "end, close_on_end, lines, last_close",
    [
        ("20230108", True, [("INFO", "종료일 수정: 2023-01-08 -> 2023-01-06")], True),
        ("20230106", True, [], True),
        ("20230108", False, [("INFO", "종료일 수정: 2023-01-08 -> 2023-01-06")], False),
    ],
)
def test_strategy_end_date_correction(sb, orbit_clean, update, logger, end, close_on_end, lines, last_close):
    sb.backtest_stock_daily(SYMBOL, lambda symbol, date, df_result, df_position, logger: 0,
                            "20230105", end, close_on_end=close_on_end, logger=logger)
    assert logger.lines == lines
    assert update.plan() == [("2023-01-05", 0, False), ("2023-01-06", 0, last_close)]


def test_strategy_start_on_a_holiday_begins_at_the_next_trading_day(sb, orbit_clean, update, logger):
    sb.backtest_stock_daily(SYMBOL, lambda symbol, date, df_result, df_position, logger: 0,
                            "20230123", "20230125", close_on_end=True, logger=logger)
    assert update.plan() == [("2023-01-25", 0, True)] and logger.lines == []


def four(symbol, date, df_result, df_position):
    return 0


class Strategy:
    def method(self, symbol, date, df_result, df_position, logger):
        return 0

    def __call__(self, symbol, date, df_result, df_position, logger, *rest):
        return 0


NAME_ERRORS = [
    (four, "order 함수의 인수개수가 5 미만"),
    (lambda symbol, date, df_position, df_result, logger: 0, "order 함수의 세번째 인수이름이 df_result 아님"),
    (lambda Symbol, date, df_result, df_position, logger: 0, "order 함수의 첫번째 인수이름이 symbol 아님"),
    (lambda code, date, a, b, c: 0, "order 함수의 첫번째 인수이름이 symbol 아님"),
    (lambda symbol, day, df_result, df_position, logger: 0, "order 함수의 두번째 인수이름이 date 아님"),
    (lambda symbol, date, df_result, position, logger: 0, "order 함수의 네번째 인수이름이 df_position 아님"),
    (lambda symbol, date, df_result, df_position, log: 0, "order 함수의 다섯번째 인수이름이 logger 아님"),
]


@pytest.mark.parametrize("func, message", NAME_ERRORS)
def test_strategy_parameter_names(sb, orbit_clean, update, func, message):
    with pytest.raises(ValueError) as e:
        sb.backtest_stock_daily(SYMBOL, func, "20230102", "20230103")
    assert e.value.args == (message,)
    assert price_queries(orbit_clean) == []


@pytest.mark.parametrize("func", [Strategy().method, Strategy()])
def test_strategy_methods_and_callable_objects(sb, orbit_clean, update, func):
    sb.backtest_stock_daily(SYMBOL, func, "20230102", "20230103")
    assert update.plan() == [("2023-01-02", 0, False), ("2023-01-03", 0, False)]


def test_strategy_sixth_parameter_without_default_fails_at_the_first_call(sb, orbit_clean, update):
    with pytest.raises(TypeError, match="missing 1 required positional argument"):
        sb.backtest_stock_daily(SYMBOL, lambda symbol, date, df_result, df_position, logger, x: 0,
                                "20230102", "20230103")
    assert len(price_queries(orbit_clean)) == 1 and update.calls == []


@pytest.mark.parametrize(
    "start, end, message",
    [
        (None, "20230103", "주문정보가 함수인 경우 반드시 날짜 입력"),
        ("20230102", None, "주문정보가 함수인 경우 반드시 날짜 입력"),
        (None, None, "주문정보가 함수인 경우 반드시 날짜 입력"),
        ("20230104", "20230103", "시작일이 종료일보다 나중"),
        ("20230107", "20230108", "데이터 없음"),  # a weekend: the query answers nothing
    ],
)
def test_strategy_dates(sb, orbit_clean, update, start, end, message):
    called = []
    with pytest.raises(ValueError) as e:
        sb.backtest_stock_daily(SYMBOL, lambda symbol, date, df_result, df_position, logger: called.append(1),
                                start, end)
    assert e.value.args == (message,)
    assert len(price_queries(orbit_clean)) == (1 if message == "데이터 없음" else 0)
    assert called == [] and update.calls == []


def test_strategy_errors_end_the_run(sb, orbit_clean, update):
    def boom(symbol, date, df_result, df_position, logger):
        if date.day == 3:
            raise KeyError("mine")
        return 0

    with pytest.raises(KeyError, match="mine"):
        sb.backtest_stock_daily(SYMBOL, boom, "20230102", "20230104")
    assert len(update.calls) == 1


# ---------------------------------------------------------------------------
# Checks common to both order forms, and the forms of the result
# ---------------------------------------------------------------------------

ARGUMENT_ERRORS = [
    ({"init_cash": 1000000.0}, TypeError, "Argument 'init_cash' has incorrect type (expected int, got float)"),
    ({"init_cash": True}, TypeError, "Argument 'init_cash' has incorrect type (expected int, got bool)"),
    ({"init_cash": np.int64(1)}, TypeError, "Argument 'init_cash' has incorrect type (expected int, got numpy.int64)"),
    ({"init_cash": None}, TypeError, "Argument 'init_cash' has incorrect type (expected int, got NoneType)"),
    ({"slippage_tick": 1.0}, TypeError, "Argument 'slippage_tick' has incorrect type (expected int, got float)"),
    ({"loglevel": "INFO"}, TypeError, "Argument 'loglevel' has incorrect type (expected int, got str)"),
    ({"logname": 5, "logger": logging.getLogger("x")}, TypeError,
     "Argument 'logname' has incorrect type (expected str, got int)"),
    ({"logpath": b"x.log"}, TypeError, "Argument 'logpath' has incorrect type (expected str, got bytes)"),
    ({"broker_fee_percent": "0.1"}, TypeError, "must be real number, not str"),
    ({"trade_tax_percent": None}, TypeError, "must be real number, not NoneType"),
    ({"init_cash": -1}, ValueError, "초기 현금이 음수"),
    ({"broker_fee_percent": -0.01}, ValueError, "증권사 수수료율이 음수"),
    ({"exchange_fee_percent": -0.01}, ValueError, "유관기관 수수료율이 음수"),
    ({"trade_tax_percent": -1}, ValueError, "증권양도세율이 음수"),
    ({"init_cash": -1, "order": None}, ValueError, "초기 현금이 음수"),
    ({"order": None}, ValueError, "order 인수는 데이터프레임이나 함수이어야 함"),
    ({"order": [("20230103", 1)]}, ValueError, "order 인수는 데이터프레임이나 함수이어야 함"),
    ({"order": 3}, ValueError, "order 인수는 데이터프레임이나 함수이어야 함"),
    ({"symbol": 5930, "exchange_fee_percent": "x"}, TypeError, "must be real number, not str"),
    ({"symbol": 5930}, TypeError, "Argument 'symbol' has incorrect type (expected str, got int)"),
]


@pytest.mark.parametrize("kwargs, error, message", ARGUMENT_ERRORS)
def test_argument_checks(sb, orbit_clean, update, kwargs, error, message):
    call = {"symbol": SYMBOL, "order": orders(["20230103"], [1]), **kwargs}
    with pytest.raises(error) as e:
        sb.backtest_stock_daily(**call)
    assert type(e.value) is error and str(e.value) == message
    assert price_queries(orbit_clean) == [] and update.calls == []


@pytest.mark.parametrize(
    "kwargs",
    [{"broker_fee_percent": 150}, {"slippage_tick": -1}, {"init_cash": 0}],
)
def test_values_that_pass(sb, orbit_clean, update, kwargs):
    sb.backtest_stock_daily(SYMBOL, orders(["20230103"], [1]), **kwargs)
    assert len(update.calls) == 1


@pytest.mark.parametrize(
    "return_position, return_logger, shape",
    [(False, False, "none"), (False, True, "(none, logger)"), (True, False, "(none, none)"),
     (1, "yes", "(none, none, logger)")],
)
def test_invalid_code_returns_no_tables(sb, orbit_clean, update, logger, return_position, return_logger, shape):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = sb.backtest_stock_daily("999999", None, init_cash=-5, return_position=return_position,
                                      return_logger=return_logger, logger=logger)
    expected = {"none": None, "(none, logger)": (None, logger), "(none, none)": (None, None),
                "(none, none, logger)": (None, None, logger)}[shape]
    assert out == expected
    text = "존재하지 않는 주식 종목 단축코드: 999999"
    assert [(w.category, str(w.message)) for w in caught] == [(hvtypes.HalvikInvalidSymbol, text)]
    assert logger.lines == [("WARNING", "<HalvikInvalidSymbol> " + text)]
    assert price_queries(orbit_clean) == [] and update.calls == []


def test_invalid_code_with_warnings_as_errors(sb, orbit_clean, update, logger):
    with warnings.catch_warnings():
        warnings.simplefilter("error", hvtypes.HalvikInvalidSymbol)
        with pytest.raises(hvtypes.HalvikInvalidSymbol):
            sb.backtest_stock_daily("999999", orders(["20230103"], [1]), logger=logger)
    assert logger.lines == []


@pytest.mark.parametrize(
    "return_position, return_logger, n",
    [(False, False, 1), (False, True, 2), (True, False, 2), (True, True, 3)],
)
def test_result_forms(sb, orbit_clean, update, logger, return_position, return_logger, n):
    out = sb.backtest_stock_daily(SYMBOL, orders(["20230103"], [1]), return_position=return_position,
                                  return_logger=return_logger, logger=logger)
    full = ("result-1", "position-1", logger)
    if n == 1:
        assert out == "result-1"
    else:
        assert type(out) is tuple
        assert out == tuple(x for x, keep in zip(full, (True, return_position, return_logger)) if keep)


def test_logger_is_made_once_when_omitted(sb, orbit_clean, update, monkeypatch):
    made = []
    real = sb.get_logger

    def get_logger(*args, **kwargs):
        made.append((args, kwargs))
        return real(*args, **kwargs)

    monkeypatch.setattr(sb, "get_logger", get_logger)
    log = sb.backtest_stock_daily(SYMBOL, orders(["20230103"], [1]), return_logger=True)[1]
    assert made == [((None, None, None), {})]
    assert isinstance(log, logging.Logger) and update.calls[0]["logger"] is log


def test_signature_defaults_and_help(sb, monkeypatch):
    f = sb.backtest_stock_daily
    fixvals = importlib.import_module("halvik.analysis.stock.backtest.fixvals")
    for module in (fixvals, sb):  # the defaults were fixed when the module loaded
        monkeypatch.setattr(module, "BACKTEST_BROKER_FEE_PERCENT", 1.0)
        monkeypatch.setattr(module, "BACKTEST_SLIPPAGE_TICK", 3)
    assert f.__defaults__ == (None, None, 0, False, False, 0.0, 0.0, 0.0, 0, False, False, None, None, None,
                              None, False)
    assert [type(v) for v in f.__defaults__[5:9]] == [float, float, float, int]
    assert f.__kwdefaults__ is None
    ann = f.__annotations__
    assert list(ann) == ["symbol", "order", "start_date", "end_date", "init_cash", "close_on_end", "allow_loan",
                         "broker_fee_percent", "exchange_fee_percent", "trade_tax_percent", "slippage_tick",
                         "return_position", "use_notadj", "logger", "logname", "logpath", "loglevel",
                         "return_logger", "return"]
    assert ann["order"] == ("Union[pd.DataFrame, Callable[[str, dt.datetime, pd.DataFrame, pd.DataFrame, "
                            "logging.Logger], int]]")
    assert ann["start_date"] == "DATE_IN" and ann["return_logger"] == "Optional[bool]"
    assert ann["return"] == ("Union[pd.DataFrame, tuple[pd.DataFrame, pd.DataFrame], tuple[pd.DataFrame, "
                             "logging.Logger], tuple[pd.DataFrame, pd.DataFrame, logging.Logger]]")
    doc = f.__doc__
    assert doc.startswith("단일 주식의 일간기준 백테스트 수행")
    for text in ("일간 종가정보 기반", "하루에 한 번, 종가 기준으로 체결", "매수와 매도를 당일에 같이 하는 것은 불가능",
                  "실현손익은 선입선출(FIFO: First-In-First-Out)방식으로 계산", "##### 예제 코드",
                  "hv.backtest_stock_daily", "import halvik as hv"):
        assert text in doc
    with pytest.raises(TypeError):
        f(SYMBOL)
    with pytest.raises(TypeError):
        f(SYMBOL, None, *range(17))
