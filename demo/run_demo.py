"""The main job, against the local ORBIT stand-in: market data, a strategy
backtest of one stock over a year with its statistics and chart, a small
portfolio backtest, indicators; last, the one service call underneath the
queries.

    make demo
"""
import datetime
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "standin"))

import pandas as pd  # noqa: E402

from orbit_standin import StandIn, halvik_pointed_at  # noqa: E402

OUT = os.path.join(HERE, "..", "demo_out")
SYMBOL = "005930"
START, END = "20230102", "20231228"


def heading(text):
    print(f"\n=== {text} " + "=" * max(0, 70 - len(text)))


def market_data(hv):
    heading("symbol directory")
    stocks = hv.symbol_stock()
    print(f"{len(stocks)} stocks; market of {SYMBOL}: {hv.get_stock_market(SYMBOL)}")
    print(stocks.head(5).to_string())
    heading(f"daily prices of {SYMBOL}")
    df = hv.daily_stock(SYMBOL, START, END)
    print(df.tail(5).to_string())
    return df


def moving_average_strategy(prices, fast=5, slow=20):
    """Hold the stock while its fast average is above its slow one."""
    close = prices.set_index(prices["DATE"].dt.date)["CLOSE"]
    signal = close.rolling(fast).mean() > close.rolling(slow).mean()

    def strategy(symbol, date, df_result, df_position, logger):
        if date not in signal.index:
            return 0
        position = int(df_result["POSITION"].iloc[-1]) if len(df_result) else 0
        cash = int(df_result["CASH"].iloc[-1]) if len(df_result) else 100_000_000
        price = int(close[date])
        if signal[date] and position == 0:
            return cash // price // 2
        if not signal[date] and position > 0:
            return -position
        return 0

    return strategy


def backtest(hv, prices):
    heading(f"strategy backtest of {SYMBOL}, {START} to {END}")
    df_result, df_position = hv.backtest_stock_daily(
        SYMBOL, moving_average_strategy(prices), START, END, 100_000_000,
        broker_fee_percent=0.015, trade_tax_percent=0.18, slippage_tick=1, loglevel=40,
        return_position=True)
    print(df_result[["DATE", "PRICE", "ORDER", "POSITION", "CASH", "TOTAL_VALUE", "PROFIT"]].tail(5).to_string())
    heading("statistics")
    print(hv.backtest_stats_stock_daily(df_result).to_string())
    fig = hv.backtest_plot_stock_daily(df_result)
    os.makedirs(OUT, exist_ok=True)
    path = os.path.join(OUT, f"backtest_{SYMBOL}.html")
    fig.write_html(path, include_plotlyjs=True)  # self-contained: opens offline
    print(f"\nchart written to {os.path.abspath(path)}")


def portfolio(hv):
    heading("portfolio backtest from an order table, 2023-Q1")
    orders = pd.DataFrame({
        "DATE": ["20230103", "20230103", "20230215", "20230315"],
        "SYMBOL": ["005930", "000660", "005930", "000660"],
        "ORDER": [300, 100, -300, -100],
    })
    results, _ = hv.backtest_stock_port_daily(orders, "20230102", "20230331", 50_000_000,
                                              broker_fee_percent=0.015, trade_tax_percent=0.18,
                                              loglevel=40, return_position=True)
    total = results["TOTAL"]
    print(total[["DATE", "CASH", "STOCK_VALUE", "TOTAL_VALUE", "PROFIT"]].tail(3).to_string())
    stats = hv.backtest_stats_stock_daily(total)
    print(stats[["TOTAL_RETURN", "VOLATILITY", "SHARPE_RATIO", "MAXDRAWDOWN"]].to_string())


def indicators(hv, prices):
    heading("indicators")
    out = hv.macd(hv.rsi(prices))
    print(out[["DATE", "CLOSE"] + [c for c in out.columns if c.startswith(("RSI", "MACD"))]].tail(5).to_string())


def round_trip():
    """The raw service call under every query: one path, its request fields and
    the column info that shapes the answer."""
    import datetime as dt
    import numpy as np
    from halvik.data._core_ import call_api
    heading("one service call, shaped by its column info")
    spec = [("F20044_02", "DATE", dt.datetime), ("F20004_02", "DATETIME", dt.datetime), ("", "TIME", dt.time),
            ("F16013", "SYMBOL", "string"), ("F20008_02", "CLOSE", np.int64), ("F20010_02", "VOLUME", np.int64)]
    df = call_api("/stock/m001/intra_date", {"jcode": SYMBOL, "edate": "20230102"}, spec, "DATETIME")
    print(df.head(5).to_string())
    print(df.dtypes.to_string())


def main():
    pd.set_option("display.width", 160)
    with StandIn() as srv, halvik_pointed_at(srv):
        print(f"ORBIT stand-in at {srv.base_url} (certificate verified through {srv.ca_file})")
        import halvik as hv
        prices = market_data(hv) if hasattr(hv, "daily_stock") else None
        if prices is not None and hasattr(hv, "backtest_stock_daily"):
            backtest(hv, prices)
        if hasattr(hv, "backtest_stock_port_daily"):
            portfolio(hv)
        if prices is not None and hasattr(hv, "rsi") and hasattr(hv, "macd"):
            indicators(hv, prices)
        round_trip()


if __name__ == "__main__":
    main()
