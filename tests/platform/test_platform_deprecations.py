"""No deprecated pandas call of ours: every public function of every module
runs with the warnings it raises recorded (after the package's own "ignore"
filter is in place), and none of them is a FutureWarning or a
DeprecationWarning (pandas 3's Pandas4Warning among them) unless pandas-ta's
own files raised it, inside the indicator library that we call."""
import importlib
import logging
import os
import warnings

import pandas as pd
import pandas_ta
import pytest

import halvik as hv

LIBRARY = os.path.dirname(pandas_ta.__file__)
S, D0, D1 = "005930", "20230102", "20230331"
FUND, INDEX = "74401777", "1"


def strategy(symbol, date, df_result, df_position, logger):
    return 1 if date.day % 5 == 0 else -int(df_result["POSITION"].iloc[-1]) if len(df_result) else 0


def port_strategy(date, dict_df_result, dict_df_position, logger):
    return [(S, 1), ("000660", 1)] if date.day % 7 == 0 else []


def orders(**extra):
    return pd.DataFrame({"DATE": pd.to_datetime(["2023-01-03", "2023-02-01", "2023-03-02"]), "ORDER": [5, -2, 1],
                         **extra})


def booked():
    result, position = hv.backtest_stock_daily(S, orders(), init_cash=10**7, return_position=True,
                                               logger=quiet())
    return result, position


def quiet():
    log = logging.getLogger("halvik.test_platform_deprecations")
    log.propagate, log.handlers[:] = False, [logging.NullHandler()]
    return log


# name -> the call (given the daily prices of S); every public name outside
# the indicator modules, which all run on the prices below
CALLS = {
    "symbol_stock": lambda p: hv.symbol_stock(),
    "symbol_kospi_stock": lambda p: hv.symbol_kospi_stock(),
    "symbol_kosdaq_stock": lambda p: hv.symbol_kosdaq_stock(),
    "get_stock_market": lambda p: hv.get_stock_market(S),
    "get_stock_type": lambda p: hv.get_stock_type(S),
    "symbol_search_stock": lambda p: hv.symbol_search_stock("."),
    "symbol_index": lambda p: hv.symbol_index(),
    "symbol_kospi_index": lambda p: hv.symbol_kospi_index(),
    "symbol_kosdaq_index": lambda p: hv.symbol_kosdaq_index(),
    "symbol_search_index": lambda p: hv.symbol_search_index("코스피"),
    "symbol_fund": lambda p: hv.symbol_fund(),
    "daily_stock": lambda p: hv.daily_stock(S, D0, D1),
    "daily_block_stock": lambda p: hv.daily_block_stock(S, D0, D1),
    "daily_short_stock": lambda p: hv.daily_short_stock(S, D0, D1),
    "daily_lend_stock": lambda p: hv.daily_lend_stock(S, D0, D1),
    "daily_margin_stock": lambda p: hv.daily_margin_stock(S, D0, D1),
    "daily_index": lambda p: hv.daily_index("유가증권", INDEX, D0, D1),
    "daily_kospi_index": lambda p: hv.daily_kospi_index(INDEX, D0, D1),
    "daily_kosdaq_index": lambda p: hv.daily_kosdaq_index(INDEX, D0, D1),
    "daily_investor_index": lambda p: hv.daily_investor_index("코스닥", INDEX, D0, D1),
    "daily_fund": lambda p: hv.daily_fund(FUND, D0, D1),
    "intra_stock": lambda p: [hv.intra_stock(S, "20230601"), hv.intra_stock(S, interval="10S")],
    "quote_stock": lambda p: hv.quote_stock(S),
    "trade_stock": lambda p: hv.trade_stock(S, 100, "open"),
    "intra_index": lambda p: hv.intra_index("유가증권", INDEX),
    "intra_kospi_index": lambda p: hv.intra_kospi_index(INDEX, "10S"),
    "intra_kosdaq_index": lambda p: hv.intra_kosdaq_index(INDEX),
    "trade_index": lambda p: hv.trade_index("유가증권", INDEX),
    "trade_fund": lambda p: hv.trade_fund(FUND),
    "intra_fund": lambda p: hv.intra_fund(FUND),
    "period_stock": lambda p: [hv.period_stock(S, period, D0, D1) for period in "WMQY"],
    "period_index": lambda p: hv.period_index("유가증권", INDEX, "W", D0, D1),
    "period_fund": lambda p: hv.period_fund(FUND, "M", D0, D1),
    "sum_investor_stocks": lambda p: hv.sum_investor_stocks("2023-01-02", "2023-01-05", "유가증권"),
    "sum_broker_stocks": lambda p: hv.sum_broker_stocks("2023-01-02", "2023-01-05", "코스닥"),
    "sum_block_stocks": lambda p: hv.sum_block_stocks("2023-01-02", "2023-01-05"),
    "sum_short_stocks": lambda p: hv.sum_short_stocks("2023-01-02", "2023-01-05"),
    "handle_stock_split": lambda p: hv.handle_stock_split(2, booked()[1]),
    "handle_stock_merge": lambda p: hv.handle_stock_merge(2, booked()[1]),
    "backtest_stock_daily": lambda p: [
        hv.backtest_stock_daily(S, orders(), init_cash=10**7, close_on_end=True, logger=quiet()),
        hv.backtest_stock_daily(S, strategy, D0, D1, init_cash=10**7, slippage_tick=1, broker_fee_percent=0.015,
                                trade_tax_percent=0.2, logger=quiet())],
    "backtest_update_stock_daily": lambda p: hv.backtest_update_stock_daily(S, 3, "20230403", *booked(),
                                                                             init_cash=10**7, logger=quiet()),
    "backtest_plot_stock_daily": lambda p: hv.backtest_plot_stock_daily(booked()[0], title="t"),
    "backtest_stats_stock_daily": lambda p: hv.backtest_stats_stock_daily(booked()[0]),
    "backtest_stock_port_daily": lambda p: [
        hv.backtest_stock_port_daily(orders(SYMBOL=[S, "000660", S]), init_cash=10**7, close_on_end=True,
                                     logger=quiet()),
        hv.backtest_stock_port_daily(port_strategy, D0, D1, init_cash=10**7, logger=quiet())],
    "backtest_update_stock_port_daily": lambda p: hv.backtest_update_stock_port_daily(
        [(S, 1), ("000660", 2)], "20230103", init_cash=10**7, logger=quiet()),
    "cross": lambda p: hv.cross(p, "OPEN", "CLOSE"),
    "cross_value": lambda p: hv.cross_value(p, "CLOSE", 60000),
    "above": lambda p: hv.above(p, "OPEN", "CLOSE"),
    "above_value": lambda p: hv.above_value(p, "CLOSE", 60000),
    "below": lambda p: hv.below(p, "OPEN", "CLOSE"),
    "below_value": lambda p: hv.below_value(p, "CLOSE", 60000),
}
INDICATORS = sorted(name for name, module in hv._EXPORTS.items() if ".ta." in module and name not in CALLS)


def test_every_public_function_is_run():
    assert set(CALLS) | set(INDICATORS) == set(hv._EXPORTS)


@pytest.fixture(scope="module")
def prices(orbit):
    from orbit_standin import halvik_pointed_at

    with halvik_pointed_at(orbit):
        return hv.daily_stock(S, "20220101", "20221231")


def ours(caught):
    """The deprecation notes of `caught` not raised inside pandas-ta itself."""
    return [f"{w.category.__name__} at {w.filename}:{w.lineno}: {w.message}" for w in caught
            if issubclass(w.category, (FutureWarning, DeprecationWarning))
            and not os.path.abspath(w.filename).startswith(LIBRARY + os.sep)]


@pytest.mark.parametrize("name", list(CALLS) + INDICATORS)
def test_no_deprecated_pandas_call(orbit_clean, prices, name):
    call = CALLS.get(name) or (lambda p: getattr(hv, name)(p))
    importlib.import_module(hv._EXPORTS[name])  # loaded first: the package's own filter in place
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            call(prices.copy())
        except Exception as e:  # an indicator that fails inside pandas-ta (vp under pandas 3) fails there
            assert name == "vp", f"{name}: {e!r}"
    assert ours(caught) == []
