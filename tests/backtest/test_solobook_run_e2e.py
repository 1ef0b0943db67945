"""Whole-period runs booked through the real update against the stand-in:
result tables, query counts, and the statistics and chart of a run."""

import datetime as dt
import warnings

import numpy as np
import pandas as pd
import pytest
from solobook_support import price_queries

import halvik.types as hvtypes
from halvik.analysis.stock.backtest import solobook as sb
from halvik.data.stock.daily import daily_stock

SYMBOL = "005930"






def trading_days(start, end):
    return daily_stock(SYMBOL, start, end)["DATE"]


COSTS = dict(broker_fee_percent=0.015, exchange_fee_percent=0.0036, trade_tax_percent=0.2, slippage_tick=1)


@pytest.mark.parametrize(
    "dates",
    [["20230103", "20230111"], pd.to_datetime(["2023-01-03", "2023-01-11"]), [20230103, 20230111]],
    ids=["text", "datetime", "integer"],
)
def test_order_table_run(orbit_clean, logger, dates):
    table = pd.DataFrame({"DATE": dates, "ORDER": [10, -10]})
    df_result, df_position = sb.backtest_stock_daily(SYMBOL, table, init_cash=10_000_000, return_position=True,
                                                     logger=logger, **COSTS)
    days = trading_days("20230103", "20230111")
    orbit_clean.clear_requests()
    sb.backtest_stock_daily(SYMBOL, table, init_cash=10_000_000, logger=logger, **COSTS)
    # one query fixes the period; the replayed days' updates (first and last
    # here) are answered from it (test_run_prices.py: the same as per call)
    assert len(price_queries(orbit_clean)) == 1

    assert list(df_result.index) == list(range(len(days)))
    assert list(df_result["DATE"]) == list(days)
    assert list(df_result["ORDER"]) == [10, 0, 0, 0, 0, 0, -10]
    assert list(df_result["QTY"]) == [10, 0, 0, 0, 0, 0, -10]
    assert list(df_result["POSITION"]) == [10] * 6 + [0]
    assert df_result["CASH"].iloc[-1] == 10_000_000 + df_result["CASHFLOW"].sum()
    assert (df_result["FEE"].iloc[[0, -1]] > 0).all() and df_result["TRADE_TAX"].iloc[-1] > 0
    assert len(df_position) == 0
    lines = [m for level, m in logger.lines if level == "INFO"]
    assert len(lines) == 2 * len(days)


def test_packed_integer_dates_give_the_same_run_as_text(orbit_clean):
    text = pd.DataFrame({"DATE": ["20230105", "20230109"], "ORDER": [3, -2]})
    packed = pd.DataFrame({"DATE": [20230105, 20230109], "ORDER": [3, -2]})
    kwargs = dict(start_date="20230102", end_date="20230113", init_cash=1_000_000)
    a = sb.backtest_stock_daily(SYMBOL, text, **kwargs)
    orbit_clean.clear_requests()
    b = sb.backtest_stock_daily(SYMBOL, packed, **kwargs)
    pd.testing.assert_frame_equal(a, b)
    assert len(b) == 10 and b["QTY"].abs().sum() == 5
    # replayed: the first day, the two order days, the last day, all from the
    # period's one query
    assert len(price_queries(orbit_clean)) == 1


def test_strategy_run(orbit_clean, logger):
    seen = []

    def always_one(symbol, date, df_result, df_position, logger):
        seen.append((date, len(df_result), len(df_position)))
        return 1

    df_result, df_position = sb.backtest_stock_daily(SYMBOL, always_one, "2023-01-02", "2023-01-08", 1_000_000,
                                                     close_on_end=True, return_position=True, logger=logger)
    days = [dt.date(2023, 1, d) for d in (2, 3, 4, 5, 6)]
    assert [s[0] for s in seen] == days
    assert [s[1] for s in seen] == [0, 1, 2, 3, 4] and [s[2] for s in seen] == [0, 1, 2, 3, 4]
    assert len(price_queries(orbit_clean)) == 1  # the period's; each day's update answered from it
    assert list(df_result["ORDER"]) == [1, 1, 1, 1, 1]
    assert list(df_result["QTY"]) == [1, 1, 1, 1, -4]  # the closing sale on the last trading day
    assert list(df_result["POSITION"]) == [1, 2, 3, 4, 0] and len(df_position) == 0
    assert ("INFO", "종료일 수정: 2023-01-08 -> 2023-01-06") in logger.lines


def test_strategy_result_of_the_wrong_type_ends_the_run(orbit_clean):
    answers = iter([1, np.int64(1)])
    with pytest.raises(TypeError) as e:
        sb.backtest_stock_daily(SYMBOL, lambda symbol, date, df_result, df_position, logger: next(answers),
                                "20230102", "20230104", 1_000_000)
    assert str(e.value) == "Argument 'order' has incorrect type (expected int, got numpy.int64)"


def test_holiday_order_at_a_defaulted_edge_is_reported_and_the_rest_booked(orbit_clean, logger):
    table = pd.DataFrame({"DATE": ["20230123", "20230126"], "ORDER": [5, 0]})
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        df_result = sb.backtest_stock_daily(SYMBOL, table, init_cash=1_000_000, logger=logger)
    assert [d.strftime("%Y-%m-%d") for d in df_result["DATE"]] == ["2023-01-25", "2023-01-26"]
    assert list(df_result["QTY"]) == [0, 0]
    assert [str(w.message) for w in caught if w.category is hvtypes.HalvikNotTradingDay] == [
        "거래일이 아닌 주문일 주식 종목 단축코드: 005930"]
    assert ("WARNING", "[2023-01-23] <HalvikNotTradingDay> 거래일이 아닌 주문일 주식 종목 단축코드: 005930") in logger.lines


def test_statistics_and_chart_of_a_run(orbit_clean):
    table = pd.DataFrame({"DATE": ["20230103", "20230111", "20230117"], "ORDER": [10, -4, -6]})
    df_result = sb.backtest_stock_daily(SYMBOL, table, init_cash=10_000_000, **COSTS)
    stats = sb.backtest_stats_stock_daily(df_result)
    assert stats["DAYS"] == len(df_result) == 11
    assert stats["PROFIT"] == df_result["PROFIT"].iloc[-1]
    assert stats["INIT_CASH"] == 10_000_000
    assert stats["WINNING_TRADE_COUNT"] + stats["LOSING_TRADE_COUNT"] == 2
    assert stats["TOTAL_COST"] == df_result[["FEE", "TRADE_TAX", "SLIPPAGE"]].to_numpy().sum()
    fig = sb.backtest_plot_stock_daily(df_result)
    assert len(fig.data) == 10
    assert list(fig.data[1].x) == [pd.Timestamp("2023-01-03")]
    assert [pd.Timestamp(x) for x in fig.data[2].x] == [pd.Timestamp("2023-01-11"), pd.Timestamp("2023-01-17")]
    low = df_result["TOTAL_VALUE"][(df_result["HIGHWATERMARK"] - df_result["TOTAL_VALUE"]).idxmax()]
    assert fig.data[-1].y[1] == low
