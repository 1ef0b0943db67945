"""Every public function of the package, called correctly, as a user's script
would call it: the type checkers must accept all of it under their strictest
settings, and each `assert_type` states what a call returns.  Read by
test_typing_checkers.py; never run.
"""

from __future__ import annotations

import datetime as dt
import logging
from typing import Any, assert_type

import numpy as np
import pandas as pd

import halvik as hv
from halvik.analysis.stock.ta import rsi
from halvik.data import daily_stock

# --- symbol directory ----------------------------------------------------------
assert_type(hv.symbol_stock(), pd.DataFrame)
assert_type(hv.symbol_kospi_stock(), pd.DataFrame)
assert_type(hv.symbol_kosdaq_stock(), pd.DataFrame)
assert_type(hv.symbol_index(), pd.DataFrame)
assert_type(hv.symbol_kospi_index(), pd.DataFrame)
assert_type(hv.symbol_kosdaq_index(), pd.DataFrame)
assert_type(hv.symbol_fund(), pd.DataFrame)
assert_type(hv.symbol_search_stock("삼성", "전자"), pd.DataFrame)
assert_type(hv.symbol_search_index("코스피"), pd.DataFrame)
market: str = hv.get_stock_market("005930")
kind: str = hv.get_stock_type("005930")

# --- daily series: every form of the date input ----------------------------------
df = hv.daily_stock("005930", "20230102", "2023-01-31")
assert_type(df, pd.DataFrame)
assert_type(daily_stock("005930"), pd.DataFrame)
assert_type(hv.daily_stock("005930", dt.date(2023, 1, 2), dt.datetime(2023, 1, 31)), pd.DataFrame)
assert_type(hv.daily_stock("005930", pd.Timestamp("2023-01-02"), np.datetime64("2023-01-31")), pd.DataFrame)
assert_type(hv.daily_block_stock("005930", None, "20230131"), pd.DataFrame)
assert_type(hv.daily_short_stock("005930"), pd.DataFrame)
assert_type(hv.daily_lend_stock("005930"), pd.DataFrame)
assert_type(hv.daily_margin_stock("005930"), pd.DataFrame)
assert_type(hv.daily_index("유가증권", "1"), pd.DataFrame)
assert_type(hv.daily_kospi_index("1", "20230102"), pd.DataFrame)
assert_type(hv.daily_kosdaq_index("1"), pd.DataFrame)
assert_type(hv.daily_investor_index("코스닥", "1", start_date="20230102"), pd.DataFrame)
assert_type(hv.daily_fund("74401777"), pd.DataFrame)

# --- intraday ------------------------------------------------------------------------
assert_type(hv.intra_stock("005930", "20230102", interval="1M"), pd.DataFrame)
assert_type(hv.intra_stock("005930", interval="10S"), pd.DataFrame)
assert_type(hv.quote_stock("005930"), "pd.Series[Any]")
assert_type(hv.trade_stock("005930", 100, loc="first"), pd.DataFrame)
assert_type(hv.intra_index("코스닥", "1"), pd.DataFrame)
assert_type(hv.intra_kospi_index("1", "10S"), pd.DataFrame)
assert_type(hv.intra_kosdaq_index("1"), pd.DataFrame)
assert_type(hv.trade_index("유가증권", "1"), pd.DataFrame)
assert_type(hv.trade_fund("74401777"), pd.DataFrame)
assert_type(hv.intra_fund("74401777"), pd.DataFrame)

# --- weekly to yearly, and the sums over all stocks ------------------------------------
assert_type(hv.period_stock("005930", "M", "20220101", "20221231"), pd.DataFrame)
assert_type(hv.period_index("유가증권", "1", "W"), pd.DataFrame)
assert_type(hv.period_fund("74401777", "Y"), pd.DataFrame)
assert_type(hv.sum_investor_stocks(), pd.DataFrame)
assert_type(hv.sum_investor_stocks("20230102", "20230131", market="유가증권"), pd.DataFrame)
assert_type(hv.sum_broker_stocks(market=None), pd.DataFrame)
assert_type(hv.sum_block_stocks("20230102"), pd.DataFrame)
assert_type(hv.sum_short_stocks(end_date=dt.date(2023, 1, 31)), pd.DataFrame)

# --- single-stock backtest: the flags choose what comes back -----------------------------
orders = pd.DataFrame({"DATE": ["20230102", "20230111"], "ORDER": [1, -1]})
result = hv.backtest_stock_daily("005930", orders)
assert_type(result, pd.DataFrame)
assert_type(hv.backtest_stock_daily("005930", orders, return_position=True), tuple[pd.DataFrame, pd.DataFrame])
assert_type(hv.backtest_stock_daily("005930", orders, return_logger=True), tuple[pd.DataFrame, logging.Logger])
assert_type(
    hv.backtest_stock_daily("005930", orders, return_position=True, return_logger=True),
    tuple[pd.DataFrame, pd.DataFrame, logging.Logger],
)
result, position = hv.backtest_stock_daily(
    "005930", orders, "20230102", "20230131", 1_000_000, True, False, 0.015, 0.0036, 0.2, 1,
    return_position=True, use_notadj=True, logname="run", logpath="/tmp/run.log", loglevel=logging.DEBUG,
)


def strategy(
    symbol: str, date: dt.date, df_result: pd.DataFrame, df_position: pd.DataFrame, logger: logging.Logger
) -> int:
    logger.info("%s %s: %d days booked", symbol, date, len(df_result))
    return 1 if df_position.empty else 0


assert_type(hv.backtest_stock_daily("005930", strategy, "2023-01-02", "2023-01-03", init_cash=1_000_000), pd.DataFrame)
assert_type(
    hv.backtest_stock_daily("005930", lambda symbol, date, df_result, df_position, logger: 1, "20230102", "20230103"),
    pd.DataFrame,
)
# a flag whose value is known only at run time: one of the forms
flag = len(orders) > 1
either = hv.backtest_stock_daily("005930", orders, return_position=flag)
assert_type(
    either,
    pd.DataFrame
    | tuple[pd.DataFrame, pd.DataFrame]
    | tuple[pd.DataFrame, logging.Logger]
    | tuple[pd.DataFrame, pd.DataFrame, logging.Logger],
)

result, position = hv.backtest_update_stock_daily("005930", 1, "20230102")
assert_type(hv.backtest_update_stock_daily("005930", -1, "20230111", result, position), tuple[pd.DataFrame, pd.DataFrame])
assert_type(
    hv.backtest_update_stock_daily("005930", date=dt.date(2023, 1, 12), df_result=result, return_logger=True),
    tuple[pd.DataFrame, pd.DataFrame, logging.Logger],
)
position = hv.handle_stock_split(2, position)
position, leftover = hv.handle_stock_merge(5, position)
assert_type(leftover, float)

stats = hv.backtest_stats_stock_daily(result)
assert_type(stats, "pd.Series[Any]")
assert_type(hv.backtest_stats_stock_daily(result, days_in_year=250), "pd.Series[Any]")
# a plotly Figure (plotly ships no type information: mypy sees Any, pyright reads its source)
figure = hv.backtest_plot_stock_daily(result, title="005930", height=600, width=None)
print(type(figure).__name__)

# --- portfolio backtest ----------------------------------------------------------------------
port_orders = pd.DataFrame({"DATE": ["20230102"], "SYMBOL": ["005930"], "ORDER": [10]})
results = hv.backtest_stock_port_daily(port_orders, init_cash=10_000_000, close_on_end=True)
assert_type(results, dict[str, pd.DataFrame])
total = results["TOTAL"]
assert_type(
    hv.backtest_stock_port_daily(port_orders, return_position=True),
    tuple[dict[str, pd.DataFrame], dict[str, pd.DataFrame]],
)
assert_type(
    hv.backtest_stock_port_daily(port_orders, return_position=True, return_logger=True),
    tuple[dict[str, pd.DataFrame], dict[str, pd.DataFrame], logging.Logger],
)


def port_strategy(
    date: dt.date,
    dict_df_result: dict[str, pd.DataFrame],
    dict_df_position: dict[str, pd.DataFrame],
    logger: logging.Logger,
) -> list[tuple[str, int]] | None:
    return [("005930", 10), ("000660", -5)] if date.day == 2 else None


assert_type(
    hv.backtest_stock_port_daily(port_strategy, "20230102", "20230131", return_logger=True),
    tuple[dict[str, pd.DataFrame], logging.Logger],
)
dict_result, dict_position = hv.backtest_update_stock_port_daily([("005930", 10)], "20230102", init_cash=10_000_000)
assert_type(
    hv.backtest_update_stock_port_daily([("005930", -10)], "20230103", dict_result, dict_position),
    tuple[dict[str, pd.DataFrame], dict[str, pd.DataFrame]],
)

# --- indicators: every one returns the table ---------------------------------------------------
assert_type(rsi(df), pd.DataFrame)
for frame in (
    hv.vwma(df, ["CLOSE", "VOLUME"], offset=0),
    hv.trima(df),
    hv.hwma(df),
    hv.midprice(df),
    hv.ohlc4(df),
    hv.hl2(df),
    hv.hlc3(df),
    hv.sma(df, 20, "CLOSE", out_column="MA20", inplace=True),
    hv.stoch(df, k=14, d=3, smooth_k=3),
    hv.cci(df, c=0.015),
    hv.rsi(df, "CLOSE", 14, 100, 1),
    hv.macd(df, fast=12, slow=26, signal=9),
    hv.ha(df),
    hv.thermo(df, long=2, short=0.5),
    hv.accbands(df),
    hv.donchian(df, lower_length=20),
    hv.aberration(df),
    hv.natr(df),
    hv.atr(df, length=14),
    hv.kc(df, scalar=2.0),
    hv.rvi(df),
    hv.massi(df),
    hv.hwc(df, na=0.2, scaler=None),
    hv.pdist(df),
    hv.true_range(df),
    hv.bbands(df, length=20, std=2),
    hv.psar(df, af0=0.02, af=0.02, max_af=0.2),
    hv.adx(df),
    hv.chop(df),
    hv.cksp(df),
    hv.qstick(df, ma="ema"),
    hv.vortex(df),
    hv.aroon(df),
    hv.ttm_trend(df),
    hv.amat(df),
    hv.decreasing(df, strict=True),
    hv.increasing(df, asint=False),
    hv.decay(df, mode="exp"),
    hv.dpo(df, centered=False),
    hv.vhf(df),
    hv.kvo(df),
    hv.mfi(df),
    hv.adosc(df),
    hv.eom(df, divisor=100_000_000),
    hv.nvi(df),
    hv.pvi(df),
    hv.efi(df),
    hv.vp(df, width=10),
    hv.cmf(df),
    hv.ad(df),
    hv.pvr(df),
    hv.pvt(df),
    hv.pvol(df),
    hv.obv(df),
    hv.quantile(df, q=0.5),
    hv.skew(df),
    hv.stdev(df),
    hv.median(df),
    hv.mad(df),
    hv.variance(df),
    hv.kurtosis(df),
    hv.zscore(df),
    hv.entropy(df),
    hv.percent_return(df, cumulative=True),
    hv.log_return(df),
    hv.drawdown(df),
    hv.cross_value(df, "RSI_14", 70),
    hv.cross(df, "SMA_5", "SMA_20", out_column_up="GOLDEN", out_column_down="DEAD"),
    hv.above_value(df, "RSI_14", 70.0),
    hv.below_value(df, "RSI_14", 30),
    hv.below(df, "CLOSE", "SMA_20"),
    hv.above(df, "CLOSE", "SMA_20", inplace=True),
):
    assert_type(frame, pd.DataFrame)
