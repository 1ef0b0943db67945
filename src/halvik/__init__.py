"""halvik: research tools for the Korean stock market (KOSPI and KOSDAQ).

    >>> import halvik as hv
    >>> df = hv.daily_stock("005930", "20220101", "20221231")
    >>> df2 = hv.rsi(df)

Every public function of the package is an attribute of ``halvik``.  The
modules behind them are loaded on first use, so importing the package is
cheap and needs neither the network nor credentials (see ``halvik.api``).
The service call and table shaping stay in ``halvik.data._core_``.
"""

from halvik._lazy import attach as _attach

__version__ = "0.1.0"

# Public name -> import path of the module that defines it.  The sub-packages
# ``halvik.data`` and ``halvik.analysis.stock.ta`` offer their part of this
# table as well.
_EXPORTS: dict[str, str] = {
    # symbol
    "symbol_stock": "halvik.data.stock.symbol",
    "symbol_kospi_stock": "halvik.data.stock.symbol",
    "symbol_kosdaq_stock": "halvik.data.stock.symbol",
    "get_stock_market": "halvik.data.stock.symbol",
    "get_stock_type": "halvik.data.stock.symbol",
    "symbol_search_stock": "halvik.data.stock.symbol",
    "symbol_index": "halvik.data.stock.symbol",
    "symbol_kospi_index": "halvik.data.stock.symbol",
    "symbol_kosdaq_index": "halvik.data.stock.symbol",
    "symbol_search_index": "halvik.data.stock.symbol",
    "symbol_fund": "halvik.data.stock.symbol",
    # daily
    "daily_stock": "halvik.data.stock.daily",
    "daily_block_stock": "halvik.data.stock.daily",
    "daily_short_stock": "halvik.data.stock.daily",
    "daily_lend_stock": "halvik.data.stock.daily",
    "daily_margin_stock": "halvik.data.stock.daily",
    "daily_index": "halvik.data.stock.daily",
    "daily_kospi_index": "halvik.data.stock.daily",
    "daily_kosdaq_index": "halvik.data.stock.daily",
    "daily_investor_index": "halvik.data.stock.daily",
    "daily_fund": "halvik.data.stock.daily",
    # intra
    "intra_stock": "halvik.data.stock.intra",
    "quote_stock": "halvik.data.stock.intra",
    "trade_stock": "halvik.data.stock.intra",
    "intra_index": "halvik.data.stock.intra",
    "intra_kospi_index": "halvik.data.stock.intra",
    "intra_kosdaq_index": "halvik.data.stock.intra",
    "trade_index": "halvik.data.stock.intra",
    "trade_fund": "halvik.data.stock.intra",
    "intra_fund": "halvik.data.stock.intra",
    # period
    "period_stock": "halvik.data.stock.period",
    "period_index": "halvik.data.stock.period",
    "period_fund": "halvik.data.stock.period",
    # sum
    "sum_investor_stocks": "halvik.data.stock.sum",
    "sum_broker_stocks": "halvik.data.stock.sum",
    "sum_block_stocks": "halvik.data.stock.sum",
    "sum_short_stocks": "halvik.data.stock.sum",
    # splitmerge
    "handle_stock_split": "halvik.analysis.stock.backtest.splitmerge",
    "handle_stock_merge": "halvik.analysis.stock.backtest.splitmerge",
    # solobook
    "backtest_stock_daily": "halvik.analysis.stock.backtest.solobook",
    "backtest_update_stock_daily": "halvik.analysis.stock.backtest.solobook",
    "backtest_plot_stock_daily": "halvik.analysis.stock.backtest.solobook",
    "backtest_stats_stock_daily": "halvik.analysis.stock.backtest.solobook",
    # portfolio
    "backtest_stock_port_daily": "halvik.analysis.stock.backtest.portfolio",
    "backtest_update_stock_port_daily": "halvik.analysis.stock.backtest.portfolio",
    # indicators: moving_average
    "vwma": "halvik.analysis.stock.ta.moving_average.ta_moving_average_01",
    "trima": "halvik.analysis.stock.ta.moving_average.ta_moving_average_02",
    "hwma": "halvik.analysis.stock.ta.moving_average.ta_moving_average_03",
    "midprice": "halvik.analysis.stock.ta.moving_average.ta_moving_average_04",
    "ohlc4": "halvik.analysis.stock.ta.moving_average.ta_moving_average_05",
    "hl2": "halvik.analysis.stock.ta.moving_average.ta_moving_average_06",
    "hlc3": "halvik.analysis.stock.ta.moving_average.ta_moving_average_07",
    "sma": "halvik.analysis.stock.ta.moving_average.ta_moving_average_08",
    # indicators: momentum
    "stoch": "halvik.analysis.stock.ta.momentum.ta_momentum_01",
    "cci": "halvik.analysis.stock.ta.momentum.ta_momentum_02",
    "rsi": "halvik.analysis.stock.ta.momentum.ta_momentum_03",
    "macd": "halvik.analysis.stock.ta.momentum.ta_momentum_04",
    # indicators: candle
    "ha": "halvik.analysis.stock.ta.candle.ta_candle_01",
    # indicators: volatility
    "thermo": "halvik.analysis.stock.ta.volatility.ta_volatility_01",
    "accbands": "halvik.analysis.stock.ta.volatility.ta_volatility_02",
    "donchian": "halvik.analysis.stock.ta.volatility.ta_volatility_03",
    "aberration": "halvik.analysis.stock.ta.volatility.ta_volatility_04",
    "natr": "halvik.analysis.stock.ta.volatility.ta_volatility_05",
    "atr": "halvik.analysis.stock.ta.volatility.ta_volatility_06",
    "kc": "halvik.analysis.stock.ta.volatility.ta_volatility_07",
    "rvi": "halvik.analysis.stock.ta.volatility.ta_volatility_08",
    "massi": "halvik.analysis.stock.ta.volatility.ta_volatility_09",
    "hwc": "halvik.analysis.stock.ta.volatility.ta_volatility_10",
    "pdist": "halvik.analysis.stock.ta.volatility.ta_volatility_11",
    "true_range": "halvik.analysis.stock.ta.volatility.ta_volatility_12",
    "bbands": "halvik.analysis.stock.ta.volatility.ta_volatility_13",
    # indicators: trend
    "psar": "halvik.analysis.stock.ta.trend.ta_trend_01",
    "adx": "halvik.analysis.stock.ta.trend.ta_trend_02",
    "chop": "halvik.analysis.stock.ta.trend.ta_trend_03",
    "cksp": "halvik.analysis.stock.ta.trend.ta_trend_04",
    "qstick": "halvik.analysis.stock.ta.trend.ta_trend_05",
    "vortex": "halvik.analysis.stock.ta.trend.ta_trend_06",
    "aroon": "halvik.analysis.stock.ta.trend.ta_trend_07",
    "ttm_trend": "halvik.analysis.stock.ta.trend.ta_trend_08",
    "amat": "halvik.analysis.stock.ta.trend.ta_trend_09",
    "decreasing": "halvik.analysis.stock.ta.trend.ta_trend_10",
    "increasing": "halvik.analysis.stock.ta.trend.ta_trend_11",
    "decay": "halvik.analysis.stock.ta.trend.ta_trend_12",
    "dpo": "halvik.analysis.stock.ta.trend.ta_trend_13",
    "vhf": "halvik.analysis.stock.ta.trend.ta_trend_14",
    # indicators: volume
    "kvo": "halvik.analysis.stock.ta.volume.ta_volume_01",
    "mfi": "halvik.analysis.stock.ta.volume.ta_volume_02",
    "adosc": "halvik.analysis.stock.ta.volume.ta_volume_03",
    "eom": "halvik.analysis.stock.ta.volume.ta_volume_04",
    "nvi": "halvik.analysis.stock.ta.volume.ta_volume_05",
    "pvi": "halvik.analysis.stock.ta.volume.ta_volume_06",
    "efi": "halvik.analysis.stock.ta.volume.ta_volume_07",
    "vp": "halvik.analysis.stock.ta.volume.ta_volume_08",
    "cmf": "halvik.analysis.stock.ta.volume.ta_volume_09",
    "ad": "halvik.analysis.stock.ta.volume.ta_volume_10",
    "pvr": "halvik.analysis.stock.ta.volume.ta_volume_11",
    "pvt": "halvik.analysis.stock.ta.volume.ta_volume_12",
    "pvol": "halvik.analysis.stock.ta.volume.ta_volume_13",
    "obv": "halvik.analysis.stock.ta.volume.ta_volume_14",
    # indicators: statistics
    "quantile": "halvik.analysis.stock.ta.statistics.ta_statistics_01",
    "skew": "halvik.analysis.stock.ta.statistics.ta_statistics_02",
    "stdev": "halvik.analysis.stock.ta.statistics.ta_statistics_03",
    "median": "halvik.analysis.stock.ta.statistics.ta_statistics_04",
    "mad": "halvik.analysis.stock.ta.statistics.ta_statistics_05",
    "variance": "halvik.analysis.stock.ta.statistics.ta_statistics_06",
    "kurtosis": "halvik.analysis.stock.ta.statistics.ta_statistics_07",
    "zscore": "halvik.analysis.stock.ta.statistics.ta_statistics_08",
    "entropy": "halvik.analysis.stock.ta.statistics.ta_statistics_09",
    # indicators: performance
    "percent_return": "halvik.analysis.stock.ta.performance.ta_performance_01",
    "log_return": "halvik.analysis.stock.ta.performance.ta_performance_02",
    "drawdown": "halvik.analysis.stock.ta.performance.ta_performance_03",
    # indicators: utility
    "cross_value": "halvik.analysis.stock.ta.utility.ta_utility_01",
    "cross": "halvik.analysis.stock.ta.utility.ta_utility_02",
    "above_value": "halvik.analysis.stock.ta.utility.ta_utility_03",
    "below_value": "halvik.analysis.stock.ta.utility.ta_utility_04",
    "below": "halvik.analysis.stock.ta.utility.ta_utility_05",
    "above": "halvik.analysis.stock.ta.utility.ta_utility_06",
}

__getattr__, __dir__ = _attach(__name__, _EXPORTS)
