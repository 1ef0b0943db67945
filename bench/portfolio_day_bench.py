"""What one portfolio day costs, early and late in a run: the whole-period
run from an order table over 4 stocks, priced from memory
(benchkit.MemoryPrices) with the time spent inside the price function taken
out, so that what is left is the run's own work per trading day.

The run holds 4 stocks bought on the first day; after that, two days out of
three carry an order for one of them (a buy and a sale of as many shares by
turns, so that the lots held stay few) and every third day has none (every
stock is booked with 0).  A day's work should not depend
on how many days came before it: the figure at 2,500 days over the one at 250
says whether it does (1.00: not at all).

Also printed: a digest of the run's tables (results and positions, values and
types), the same for every build that makes the same tables.

  python bench/portfolio_day_bench.py [--baseline DIR] [--rounds N]
"""
import datetime
import hashlib
import logging
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import benchkit  # noqa: E402
from benchkit import MemoryPrices, uncollected  # noqa: E402

from orbit_standin import StandIn, halvik_pointed_at  # noqa: E402
from orbit_standin.krx_calendar import trading_days  # noqa: E402

STOCKS = ["005930", "000660", "005380", "000270"]  # listed before the first day
FIRST = datetime.date(2014, 1, 2)
LENGTHS = (250, 2_500)  # trading days
REPEAT = {250: 9, 2_500: 3}
INIT_CASH = 10_000_000_000
COSTS = dict(broker_fee_percent=0.015, exchange_fee_percent=0.0036, trade_tax_percent=0.2)


class TimedPrices:
    """The prices from memory, with the seconds spent inside them."""

    def __init__(self, prices):
        self.prices = prices
        self.seconds = 0.0

    def __call__(self, symbol, start_date=None, end_date=None):
        t0 = time.perf_counter()
        try:
            return self.prices(symbol, start_date, end_date)
        finally:
            self.seconds += time.perf_counter() - t0


def order_table(days):
    import numpy as np
    import pandas as pd

    rows = [(days[0], code, 10) for code in STOCKS]
    for i, day in enumerate(days[1:], 1):
        if i % 3 == 0:
            continue
        rows.append((day, STOCKS[i % len(STOCKS)], 3 if (i // 4) % 2 == 0 else -3))
    return pd.DataFrame({"DATE": pd.to_datetime([d for d, _, _ in rows]), "SYMBOL": [s for _, s, _ in rows],
                         "ORDER": np.array([q for _, _, q in rows], dtype=np.int64)})


def digest(results, positions):
    h = hashlib.sha256()
    for mapping in (results, positions):
        for code, t in mapping.items():
            h.update(f"{code}|{list(t.columns)}|{[str(d) for d in t.dtypes]}|{t.index!r}".encode())
            h.update(t.to_csv(index=False).encode())
    return h.hexdigest()[:12]


def measure():
    from halvik.analysis.stock.backtest import portfolio as pf
    from halvik.analysis.stock.backtest import solobook as sb

    calendar = trading_days(FIRST, FIRST + datetime.timedelta(days=2 * max(LENGTHS)))
    with StandIn() as srv, halvik_pointed_at(srv):
        from halvik._utils import _get_stock_symbols
        from halvik.data.stock.daily import daily_stock

        _get_stock_symbols()  # cached from here on
        prices = TimedPrices(MemoryPrices({code: daily_stock(code, FIRST, calendar[max(LENGTHS) - 1])
                                           for code in STOCKS}))
    sb.daily_stock = pf.daily_stock = prices
    quiet = logging.getLogger("halvik.bench.portfolio_day")
    quiet.setLevel(logging.ERROR)
    quiet.propagate = False

    def run(days, orders):
        return pf.backtest_stock_port_daily(orders, days[0].strftime("%Y%m%d"), days[-1].strftime("%Y%m%d"),
                                            INIT_CASH, return_position=True, logger=quiet, **COSTS)

    run(calendar[:5], order_table(calendar[:5]))  # the first call's setup
    per_day, digests = {}, {}
    for length in LENGTHS:
        days = calendar[:length]
        orders = order_table(days)
        own = []
        for _ in range(REPEAT[length]):
            prices.seconds = 0.0
            with uncollected():
                t0 = time.perf_counter()
                results, positions = run(days, orders)
                total = time.perf_counter() - t0
            own.append((total - prices.seconds) / length)
            assert len(results["TOTAL"]) == length
        per_day[length] = sorted(own)[len(own) // 2]
        digests[length] = digest(results, positions)
    short, long_ = LENGTHS
    return {
        f"ms per day, {short:,} days (price source taken out)": (per_day[short] * 1e3, "{:8.4f}"),
        f"ms per day, {long_:,} days (price source taken out)": (per_day[long_] * 1e3, "{:8.4f}"),
        f"per day at {long_:,} days over {short:,}": (per_day[long_] / per_day[short], "{:8.2f}"),
        f"tables' digest, {short:,} days": (digests[short], "{}"),
        f"tables' digest, {long_:,} days": (digests[long_], "{}"),
    }


if __name__ == "__main__":
    benchkit.run(measure, __doc__)
