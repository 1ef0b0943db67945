"""Date-times of any unit (s, ms, us as pandas 3 makes them, ns) are the same
dates wherever the backtests take them: the DATE of result and position
tables, and date arguments.  A table keeps the DATE type it came with."""
import logging

import numpy as np
import pandas as pd
import pytest

import halvik as hv

UNITS = ["s", "ms", "us", "ns"]


@pytest.fixture(scope="module")
def booked(orbit):
    log = logging.getLogger("halvik.test_date_units")
    log.propagate = False
    orders = pd.DataFrame({"DATE": pd.to_datetime(["2023-01-03", "2023-01-10"]), "ORDER": [5, -2]})
    result, position = hv.backtest_stock_daily("005930", orders, init_cash=10**7, return_position=True, logger=log)
    return result, position, log


def in_ns(table):
    return table.astype({"DATE": "datetime64[ns]"})


@pytest.mark.parametrize("unit", UNITS)
def test_tables_of_any_date_unit_book_the_same_day(booked, unit):
    result, position, log = booked
    want_r, want_p = hv.backtest_update_stock_daily("005930", 3, "20230111", result, position, init_cash=10**7,
                                                    logger=log)
    r, p = hv.backtest_update_stock_daily("005930", 3, "20230111", result.astype({"DATE": f"datetime64[{unit}]"}),
                                          position.astype({"DATE": f"datetime64[{unit}]"}), init_cash=10**7,
                                          logger=log)
    assert r["DATE"].dtype == p["DATE"].dtype == f"datetime64[{unit}]"
    pd.testing.assert_frame_equal(in_ns(r), in_ns(want_r))
    pd.testing.assert_frame_equal(in_ns(p), in_ns(want_p))

    given = {"005930": result.astype({"DATE": f"datetime64[{unit}]"})}
    res, pos = hv.backtest_update_stock_port_daily([("005930", 3)], "20230111", given,
                                                   {"005930": position.astype({"DATE": f"datetime64[{unit}]"})},
                                                   init_cash=10**7, logger=log)
    pd.testing.assert_frame_equal(in_ns(res["005930"]), in_ns(want_r))


@pytest.mark.parametrize("unit", UNITS)
def test_date_arguments_of_any_unit(booked, unit):
    result, position, log = booked
    want = hv.backtest_update_stock_daily("005930", 3, "20230111", result, position, init_cash=10**7, logger=log)
    for day in (np.datetime64("2023-01-11", unit), pd.Timestamp("2023-01-11").as_unit(unit)):
        got = hv.backtest_update_stock_daily("005930", 3, day, result, position, init_cash=10**7, logger=log)
        pd.testing.assert_frame_equal(got[0], want[0])
        pd.testing.assert_frame_equal(got[1], want[1])


@pytest.mark.parametrize("unit", UNITS)
def test_portfolio_order_tables_of_any_date_unit(booked, unit):
    log = booked[2]
    orders = pd.DataFrame({"DATE": pd.to_datetime(["2023-01-03", "2023-01-10", "2023-01-10"]),
                           "SYMBOL": ["005930", "000660", "005930"], "ORDER": [5, 2, -2]})
    want = hv.backtest_stock_port_daily(orders, init_cash=10**7, logger=log)
    got = hv.backtest_stock_port_daily(orders.astype({"DATE": f"datetime64[{unit}]"}), init_cash=10**7, logger=log)
    assert got.keys() == want.keys()
    for code in want:
        pd.testing.assert_frame_equal(got[code], want[code])
