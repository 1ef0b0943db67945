"""The names that the backtest modules look up in their namespace at call
time: each one, rebound, is what the function uses on its next call (the
lists at the module bodies say which function looks up which name).  Prices
and the stock codes come from stand-ins bound the same way."""
import datetime
import logging
import warnings

import numpy as np
import pandas as pd
import pytest

from halvik.analysis.stock.backtest import fixvals
from halvik.analysis.stock.backtest import portfolio as pf
from halvik.analysis.stock.backtest import solobook as sb
from halvik.analysis.stock.backtest import splitmerge as sm
from tripwire import Tripped, Tripwire

DAYS = pd.bdate_range("2023-01-02", "2023-01-13")
CODES = {"005930", "000660"}


def daily_stock(symbol, start_date=None, end_date=None):
    """The closes of the weekdays of two weeks, 100 won up a day."""
    start, end = pd.Timestamp(str(start_date)), pd.Timestamp(str(end_date))
    days = DAYS[(DAYS >= start) & (DAYS <= end)]
    closes = np.arange(1_000, 1_000 + 100 * len(days), 100, dtype=np.int64)
    return pd.DataFrame({"DATE": days, "SYMBOL": symbol, "CLOSE": closes, "CLOSE_NOTADJ": closes,
                         "CHG_TYPE": np.full(len(days), 2, dtype=np.int64)})


@pytest.fixture(autouse=True)
def stand_ins(monkeypatch):
    for module in (sb, pf):
        monkeypatch.setattr(module, "daily_stock", daily_stock)
        monkeypatch.setattr(module, "_get_stock_symbols", lambda: CODES)
    monkeypatch.setattr(sb, "ticksize", lambda price, up=True: 1)


QUIET = logging.getLogger("test.backtest.late_names")
QUIET.propagate = False


def general_position(qty):
    """A position table of one lot in a float QTY column (read through the
    data-frame library, not in memory)."""
    return pd.DataFrame([{"DATE": pd.Timestamp("2022-12-23"), "SYMBOL": "005930", "QTY": float(qty),
                          "TRADE_PRICE": 1000, "HIST_VALUE": 1000 * qty, "FEE": 0, "NOT_DELETE": True}])


def book(order, lots=None, init_cash=100_000, result=None):
    return sb._backtest_update_stock_daily(
        datetime.date(2023, 1, 2), "005930", order, 1000,
        fixvals.EMPTY_DF_RESULT.copy() if result is None else result,
        fixvals.EMPTY_DF_POSITION.copy() if lots is None else lots, init_cash, False, False, 0.0, 0.0, 0.0, 1, QUIET)


def update(**kw):
    args = dict(symbol="005930", order=1, date="20230103", init_cash=100_000, logger=QUIET)
    args.update(kw)
    return sb.backtest_update_stock_daily(**args)


def held_update():
    """An update of a result table with a day in it."""
    result, lots = update(date="20230102")
    return update(date="20230104", df_result=result, df_position=lots)


# an order at 10 o'clock: on no trading day of the calendar
OFF_CALENDAR_PORT_ORDERS = pd.DataFrame({"DATE": [pd.Timestamp("2023-01-02"), pd.Timestamp("2023-01-04 10:00")],
                                         "SYMBOL": ["005930"] * 2, "ORDER": [1, 1]})
ORDERS = pd.DataFrame({"DATE": ["20230103", "20230105"], "ORDER": [2, -1]})
PORT_ORDERS = pd.DataFrame({"DATE": ["20230103", "20230105"], "SYMBOL": ["005930", "000660"], "ORDER": [2, 1]})


def strategy(symbol, date, df_result, df_position, logger):
    return 1


def port_strategy(date, dict_df_result, dict_df_position, logger):
    return [("005930", 1)]


def run(order=ORDERS, **kw):
    args = dict(init_cash=100_000, logger=QUIET)
    args.update(kw)
    return sb.backtest_stock_daily("005930", order, **args)


def port_run(order=PORT_ORDERS, **kw):
    args = dict(init_cash=100_000, logger=QUIET)
    args.update(kw)
    return pf.backtest_stock_port_daily(order, **args)


def port_update(orders=(("005930", 2),), **kw):
    args = dict(init_cash=100_000, logger=QUIET)
    args.update(kw)
    return pf.backtest_update_stock_port_daily(list(orders), "20230103", **args)


def stock_table():
    """A stock's result table of one day, and its position table."""
    results, positions = port_update()
    return results["005930"], positions["005930"]


def fill_in(general=False):
    """A table of 2023-01-03 filled in for a day before it and a day after;
    `general`: a table that is read through the data-frame library."""
    table, lots = stock_table()
    if general:
        table = table.astype({"CASH": float})
    return pf.interpolate_df_result(table, lots, [pd.Timestamp("2023-01-02"), pd.Timestamp("2023-01-05")])


def general_total():
    return pf.calc_df_result_total({"005930": stock_table()[0].astype({"CASH": float})}, 0)


def result_for_charts():
    return run(close_on_end=True)


# the "TOTAL" table of a day without stocks, in a float CASH column (read
# through the data-frame library)
NO_STOCK_TOTAL = pd.DataFrame(np.zeros(1, dtype=np.dtype(fixvals.DF_RESULT_INFO))).astype({"CASH": float})
NO_STOCK_TOTAL["SYMBOL"] = "TOTAL"
NO_STOCK_TOTAL["DATE"] = pd.Timestamp("2023-01-02")

CALLS = [
    # solobook
    (sb, "pd", lambda: book(0, general_position(3))),
    (sb, "ticksize", lambda: book(1)),
    (sb, "warnings", lambda: book(-1)),
    (sb, "get_logger", lambda: update(logger=None)),
    (sb, "_date2dt", lambda: update()),
    (sb, "EMPTY_DF_RESULT", lambda: update()),
    (sb, "calc_init_cash_from_df_result", held_update),
    (sb, "_get_stock_symbols", lambda: update()),
    (sb, "warnings", lambda: update(symbol="999999")),
    (sb, "copy", lambda: update(symbol="999999")),
    (sb, "EMPTY_DF_POSITION", lambda: update()),
    (sb, "daily_stock", lambda: update()),
    (sb, "_backtest_update_stock_daily", lambda: update()),
    (sb, "ticksize", lambda: update()),  # the own booking step, in memory
    (sb, "get_logger", lambda: run(logger=None)),
    (sb, "_get_stock_symbols", lambda: run()),
    (sb, "warnings", lambda: sb.backtest_stock_daily("999999", ORDERS, logger=QUIET)),
    (sb, "EMPTY_DF_RESULT", lambda: run()),
    (sb, "EMPTY_DF_POSITION", lambda: run()),
    (sb, "pd", lambda: run()),
    (sb, "is_integer_dtype", lambda: run()),
    (sb, "is_datetime64_ns_dtype", lambda: run()),
    (sb, "is_string_dtype", lambda: run()),
    (sb, "np", lambda: run()),
    (sb, "daily_stock", lambda: run()),
    (sb, "_date2dt", lambda: run(pd.DataFrame({"DATE": ["20230102", "20230104"], "ORDER": [1, 2]}),
                                 start_date="20230101", end_date="20230103")),
    (sb, "inspect", lambda: run(strategy, start_date="20230102", end_date="20230104")),
    (sb, "_date2dt", lambda: run(strategy, start_date="20230102", end_date="20230104")),
    (sb, "daily_stock", lambda: run(strategy, start_date="20230102", end_date="20230104")),
    (sb, "backtest_update_stock_daily", lambda: run()),
    # the update as a run from an order table calls it, its tables held
    (sb, "calc_init_cash_from_df_result", lambda: run()),
    (sb, "_backtest_update_stock_daily", lambda: run()),
    (sb, "OrderedDict", lambda: sb.backtest_stats_stock_daily(result_for_charts())),
    (sb, "np", lambda: sb.backtest_stats_stock_daily(result_for_charts())),
    (sb, "pd", lambda: sb.backtest_stats_stock_daily(result_for_charts())),
    (sb, "np", lambda: sb.backtest_plot_stock_daily(result_for_charts())),
    (sb, "go", lambda: sb.backtest_plot_stock_daily(result_for_charts())),
    (sb, "make_subplots", lambda: sb.backtest_plot_stock_daily(result_for_charts())),
    (sb, "backtest_stats_stock_daily", lambda: sb.backtest_plot_stock_daily(result_for_charts())),
    (sb, "_modify_fig_config", lambda: sb.backtest_plot_stock_daily(result_for_charts())),
    # portfolio
    (pf, "_date2dt", fill_in),
    (pf, "daily_stock", fill_in),
    (pf, "DF_RESULT_INFO", fill_in),
    (pf, "np", lambda: fill_in(general=True)),
    (pf, "pd", lambda: fill_in(general=True)),
    (pf, "DF_RESULT_INFO", lambda: pf.calc_df_result_total({"005930": stock_table()[0]}, 0)),
    (pf, "np", general_total),
    (pf, "pd", general_total),
    (pf, "get_logger", lambda: port_update(logger=None)),
    (pf, "_date2dt", lambda: port_update()),
    (pf, "_get_stock_symbols", lambda: port_update()),
    (pf, "warnings", lambda: port_update([("999999", 1)])),
    (pf, "warnings", lambda: port_update([("005930", 1), ("005930", 2)])),
    (pf, "calc_init_cash_from_df_result", lambda: port_update(dict_df_result=port_update()[0])),
    (pf, "EMPTY_DF_RESULT", lambda: port_update()),
    (pf, "EMPTY_DF_POSITION", lambda: port_update()),
    (pf, "backtest_update_stock_daily", lambda: port_update()),
    (pf, "warnings", lambda: port_update([("005930", 1_000)])),
    (pf, "interpolate_df_result", lambda: port_update()),
    (pf, "calc_df_result_total", lambda: port_update()),
    (pf, "DF_RESULT_INFO", lambda: port_update([])),
    (pf, "np", lambda: port_update([], dict_df_result={"TOTAL": NO_STOCK_TOTAL})),
    (pf, "pd", lambda: port_update([], dict_df_result={"TOTAL": NO_STOCK_TOTAL})),
    (pf, "get_logger", lambda: port_run(logger=None)),
    (pf, "pd", lambda: port_run()),
    (pf, "daily_stock", lambda: port_run()),
    (pf, "is_integer_dtype", lambda: port_run()),
    (pf, "is_datetime64_ns_dtype", lambda: port_run()),
    (pf, "is_string_dtype", lambda: port_run()),
    (pf, "np", lambda: port_run()),
    (pf, "_date2dt", lambda: port_run()),
    (pf, "warnings", lambda: port_run(OFF_CALENDAR_PORT_ORDERS)),
    (pf, "inspect", lambda: port_run(port_strategy, start_date="20230102", end_date="20230104")),
    (pf, "_date2dt", lambda: port_run(port_strategy, start_date="20230102", end_date="20230104")),
    (pf, "_get_stock_symbols", lambda: port_run(port_strategy, start_date="20230102", end_date="20230104")),
    (pf, "warnings", lambda: port_run(lambda date, dict_df_result, dict_df_position, logger: [("999999", 1)],
                                      start_date="20230102", end_date="20230104")),
    (pf, "backtest_update_stock_port_daily", lambda: port_run()),
    # the update as the run from an order table calls it, its tables held
    (pf, "backtest_update_stock_daily", lambda: port_run()),
    (pf, "calc_init_cash_from_df_result", lambda: port_run()),
    (pf, "interpolate_df_result", lambda: port_run()),
    (pf, "calc_df_result_total", lambda: port_run()),
    # splitmerge
    (sm, "pd", lambda: sm.handle_stock_merge(2, general_position(2))),
    (sm, "EMPTY_DF_POSITION", lambda: sm.handle_stock_merge(2, fixvals.EMPTY_DF_POSITION)),
]


def ids(cases):
    return [f"{mod.__name__.rsplit('.', 1)[1]}.{name}-{k}" for k, (mod, name, _) in enumerate(cases)]


@pytest.mark.parametrize("module,name,call", CALLS, ids=ids(CALLS))
def test_functions_use_the_name_bound_now(monkeypatch, module, name, call):
    monkeypatch.setattr(module, name, Tripwire(name))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if name == "DF_RESULT_INFO":  # numpy reads the layout, and says what it could not read
            with pytest.raises(TypeError, match="^Cannot interpret '<tripwire.Tripwire object"):
                call()
            return
        with pytest.raises(Tripped, match=f"^{name}$"):
            call()


class Refusal(UserWarning):
    pass


CATEGORIES = [
    (sb, "HalvikNotAllowShort", lambda: book(-1)),
    (sb, "HalvikNotAllowLoan", lambda: book(1_000)),
    (sb, "HalvikInvalidSymbol", lambda: update(symbol="999999")),
    (sb, "HalvikNotTradingDay", lambda: update(date="20230107", **dict(zip(("df_result", "df_position"),
                                                                            update(date="20230102"))))),
    (sb, "HalvikInvalidSymbol", lambda: sb.backtest_stock_daily("999999", ORDERS, logger=QUIET)),
    (sb, "HalvikNotTradingDay", lambda: run(pd.DataFrame({"DATE": [pd.Timestamp("2023-01-02"),
                                                                   pd.Timestamp("2023-01-06 10:00")],
                                                          "ORDER": [1, 2]}), start_date="20230102",
                                            end_date="20230108")),
    (pf, "HalvikMissingPrice", lambda: pf.interpolate_df_result(*stock_table(), [pd.Timestamp("2023-01-16")])),
    (pf, "HalvikInvalidSymbol", lambda: port_update([("999999", 1)])),
    (pf, "HalvikDuplicatedSymbolInPort", lambda: port_update([("005930", 1), ("005930", 2)])),
    (pf, "HalvikNotAllowLoan", lambda: port_update([("005930", 1_000)])),
    (pf, "HalvikNotTradingDay", lambda: port_run(OFF_CALENDAR_PORT_ORDERS)),
    (pf, "HalvikInvalidSymbol", lambda: port_run(
        lambda date, dict_df_result, dict_df_position, logger: [("999999", 1)], start_date="20230102",
        end_date="20230104")),
]


@pytest.mark.parametrize("module,name,call", CATEGORIES, ids=ids(CATEGORIES))
def test_refusals_warn_under_the_category_bound_now(monkeypatch, module, name, call):
    monkeypatch.setattr(module, name, Refusal)
    with pytest.warns(Refusal):
        call()


@pytest.mark.parametrize("call", [lambda: run(), lambda: run(strategy, start_date="20230102", end_date="20230104")],
                         ids=["order table", "strategy"])
def test_a_run_reads_cast_from_the_namespace(monkeypatch, call):
    # both order forms look the name up (and use nothing of it): without it
    # the run stops as the name lookup of a module function does
    monkeypatch.delattr(sb, "cast")
    with pytest.raises(NameError, match="^name 'cast' is not defined$"):
        call()


@pytest.mark.parametrize("name,chg_type,order", [("HalvikUpperLimit", 1, 1), ("HalvikLowerLimit", 4, -1)])
def test_a_price_limit_refusal_warns_under_the_category_bound_now(monkeypatch, name, chg_type, order):
    def at_the_limit(symbol, start_date=None, end_date=None):
        prices = daily_stock(symbol, start_date, end_date)
        prices["CHG_TYPE"] = chg_type
        return prices

    result, lots = update(date="20230102", order=5)
    monkeypatch.setattr(sb, "daily_stock", at_the_limit)
    monkeypatch.setattr(sb, name, Refusal)
    with pytest.warns(Refusal):
        update(date="20230103", order=order, df_result=result, df_position=lots)
