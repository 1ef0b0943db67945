"""A slippage that takes a day's trade price to 0 or below stops every backtest
entry point with the same error, before anything of that day is written."""

import datetime as dt
import re
import warnings

import pandas as pd
import pytest

from halvik.analysis.stock.backtest import portfolio as pf
from halvik.analysis.stock.backtest import solobook as sb
from halvik.data.stock.daily import daily_stock

A = "005930"
DAY = "2023-01-02"  # the first trading day of each run below


def close(day):
    return int(daily_stock(A, day, day)["CLOSE"].iloc[0])


def booking_step(logger, slip):
    return sb._backtest_update_stock_daily(dt.date(2023, 1, 2), A, 10, close(DAY), sb.EMPTY_DF_RESULT.copy(),
                                           sb.EMPTY_DF_POSITION.copy(), 100_000_000, False, False, 0.0, 0.0, 0.0,
                                           slip, logger)


def update(logger, slip):
    return sb.backtest_update_stock_daily(A, 10, DAY, init_cash=100_000_000, slippage_tick=slip, logger=logger)


def run(logger, slip):
    table = pd.DataFrame({"DATE": ["20230102", "20230104"], "ORDER": [10, -10]})
    return sb.backtest_stock_daily(A, table, init_cash=100_000_000, slippage_tick=slip, logger=logger)


def portfolio_update(logger, slip):
    return pf.backtest_update_stock_port_daily([(A, 10)], DAY, init_cash=100_000_000, slippage_tick=slip,
                                               logger=logger)


def portfolio_run(logger, slip):
    def trade_func(date, dict_df_result, dict_df_position, logger):
        return [(A, 10)] if date == dt.date(2023, 1, 2) else None

    return pf.backtest_stock_port_daily(trade_func, "20230102", "20230104", init_cash=100_000_000,
                                        slippage_tick=slip, logger=logger)


ENTRY_POINTS = [booking_step, update, run, portfolio_update, portfolio_run]


@pytest.mark.parametrize("entry", ENTRY_POINTS, ids=[f.__name__ for f in ENTRY_POINTS])
def test_a_trade_price_of_zero_or_below_stops_the_booking(orbit_clean, logger, entry):
    price = close(DAY)
    tick = sb.ticksize(price)
    message = (f"slippage_tick 인수 오류: 슬리피지 적용 체결가격이 0 이하 (slippage_tick: -1000000, 날짜: {DAY}, "
               f"체결가격: {price - 1_000_000 * tick})")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
            entry(logger, -1_000_000)
    # the failing day is the first one booked: no line, no warning
    assert logger.lines == [] and caught == []

    # a price improvement that leaves the trade price above 0 is booked
    slip = -(price // tick - 1)
    entry(logger, slip)
    assert any(f"[{DAY}] 종목: {A}" in m for _, m in logger.lines)
