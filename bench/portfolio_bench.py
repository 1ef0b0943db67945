"""The whole-period portfolio run against the single-stock strategy run, both
priced from memory so that the figures are our work, not HTTPS.

The daily tables of the stocks are fetched once from the local stand-in; then
`daily_stock` in the namespaces of solobook and portfolio is replaced by a
source that cuts the asked span out of those tables (what the query would
answer).  Measured, as medians over interleaved repeats:

  single   backtest_stock_daily driven by a strategy function that trades
           every other day: time per trading day
  port     backtest_stock_port_daily over N stocks from an order table: all
           N bought on the first day; then, every other day, orders for a
           fifth of them, and days without orders (every stock booked)
           between: time per stock-day
  fill     the same from an order table with orders for 2 of the N stocks
           every day (the others filled in every day): time per stock-day

for 10 stocks over 250 trading days, then 5, 20 and 50 stocks over 250 and
10 stocks over 60 and 1,000 (is a stock-day's cost flat in the number of
stocks and in the length?), and each over single.  The garbage collector
waits outside the timed runs (benchkit.uncollected).

  --baseline SITE   the same figures, in processes of their own, alternately
                    from the package installed here and from a copy of the
                    package under SITE (e.g. a build of an earlier commit), and
                    whether both give the same tables
"""
import argparse
import datetime
import json
import logging
import os
import pickle
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "standin"))
sys.path.insert(0, HERE)

from benchkit import MemoryPrices, uncollected  # noqa: E402

from orbit_standin import StandIn, halvik_pointed_at  # noqa: E402
from orbit_standin.krx_calendar import trading_days  # noqa: E402

# the stand-in's stocks with prices on every day from 2019 on (the one with
# price-limit days left out)
STOCKS = ["005930", "000660", "005380", "000270", "035420", "051910", "006400", "068270", "005490", "105560",
          "055550", "086790", "071050", "015760", "036460", "012330", "028260", "066570", "003550", "017670",
          "005935", "035720", "207940", "030200", "032830", "010130", "009150", "088980", "069500", "102110",
          "229200", "530036", "900140", "000250", "086520", "035900", "041510", "263750", "196170", "066970",
          "058470", "039030", "112040", "145020", "214150", "078600", "022100", "033500", "900270", "950130"]
SHAPES = ((10, 250), (5, 250), (20, 250), (50, 250), (10, 60), (10, 1_000))  # (stocks, trading days)
FIRST = datetime.date(2019, 1, 2)
INIT_CASH = 10_000_000_000
COSTS = dict(broker_fee_percent=0.015, exchange_fee_percent=0.0036, trade_tax_percent=0.2)


def load_prices(last):
    """The daily tables of the stocks from the stand-in, and the valid codes
    read once (they stay cached)."""
    with StandIn() as srv, halvik_pointed_at(srv):
        from halvik._utils import _get_stock_symbols
        from halvik.data.stock.daily import daily_stock

        _get_stock_symbols()
        return MemoryPrices({code: daily_stock(code, FIRST, last) for code in STOCKS})


def table(rows):
    import pandas as pd

    return pd.DataFrame({"DATE": [d.strftime("%Y%m%d") for d, _, _ in rows], "SYMBOL": [s for _, s, _ in rows],
                         "ORDER": [q for _, _, q in rows]})


def order_table(days, stocks):
    rows = [(days[0], code, 100) for code in stocks]
    for i, day in enumerate(days[1:], 1):
        if i % 2:
            continue  # a day without orders: every stock is booked with 0
        group = (i // 2) % 5
        for k in range(group, len(stocks), 5):
            rows.append((day, stocks[k], 7 if (i // 10) % 2 == 0 else -5))
    return table(rows)


def fill_table(days, stocks):
    rows = [(days[0], code, 100) for code in stocks]
    for i, day in enumerate(days[1:], 1):
        for j in range(2):
            rows.append((day, stocks[(3 * i + j) % len(stocks)], 3 if i % 4 < 2 else -2))
    return table(rows)


FORMS = {"port": order_table, "fill": fill_table}


def strategy(symbol, date, df_result, df_position, logger):
    if not len(df_result):
        return 100
    return 0 if len(df_result) % 2 else (7 if (len(df_result) // 10) % 2 == 0 else -5)


def measure(repeat, keep=None):
    """{"N x days": {"single": s per day, "port" and "fill": s per
    stock-day}}; with `keep`, the tables of the last run of each are pickled
    there."""
    from halvik.analysis.stock.backtest import portfolio as pf
    from halvik.analysis.stock.backtest import solobook as sb

    longest = max(span for _, span in SHAPES)
    calendar = trading_days(FIRST, FIRST + datetime.timedelta(days=2 * longest))
    prices = load_prices(calendar[longest - 1])
    sb.daily_stock = pf.daily_stock = prices
    quiet = logging.getLogger("halvik.bench.portfolio")
    quiet.setLevel(logging.ERROR)
    quiet.propagate = False

    def single(start, end):
        return sb.backtest_stock_daily(STOCKS[0], strategy, start, end, INIT_CASH, logger=quiet, **COSTS)

    def port(orders, start, end):
        return pf.backtest_stock_port_daily(orders, start, end, INIT_CASH, return_position=True, logger=quiet,
                                            **COSTS)

    # one short run of each first, so that no figure carries the first call's setup
    days = calendar[:5]
    single(days[0], days[-1])
    for make in FORMS.values():
        port(make(days, STOCKS), days[0], days[-1])
    figures, kept = {}, {}
    for count, span in SHAPES:
        shape = f"{count} x {span}"
        days, stocks = calendar[:span], STOCKS[:count]
        start, end = days[0].strftime("%Y%m%d"), days[-1].strftime("%Y%m%d")
        orders = {name: make(days, stocks) for name, make in FORMS.items()}
        times = {name: [] for name in ["single", *FORMS]}
        for _ in range(repeat):
            with uncollected():
                t0 = time.perf_counter()
                out = {"single": single(start, end)}
                times["single"].append((time.perf_counter() - t0) / span)
            assert len(out["single"]) == span
            for name in FORMS:
                with uncollected():
                    t0 = time.perf_counter()
                    out[name] = port(orders[name], start, end)
                    times[name].append((time.perf_counter() - t0) / (span * count))
                assert len(out[name][0]["TOTAL"]) == span and len(out[name][0]) == count + 1
            kept[shape] = out
        figures[shape] = {name: statistics.median(t) for name, t in times.items()}
    if keep:
        with open(keep, "wb") as f:
            pickle.dump(kept, f)
    return figures


def show(label, figures):
    for shape, f in figures.items():
        print(f"{label:7s} {shape:>10s}: single {f['single'] * 1e3:6.3f} ms per day; per stock-day "
              + ", ".join(f"{name} {f[name] * 1e3:6.3f} ms ({f[name] / f['single']:4.2f} x single)"
                          for name in FORMS))


def same_tables(a, b):
    import pandas as pd

    def same(x, y):
        if isinstance(x, dict):
            return list(x) == list(y) and all(same(x[k], y[k]) for k in x)
        if isinstance(x, (tuple, list)):
            return len(x) == len(y) and all(same(u, v) for u, v in zip(x, y))
        try:
            pd.testing.assert_frame_equal(x, y, check_exact=True)
        except AssertionError:
            return False
        return True

    return same(a, b)


def compare(site, rounds):
    env_base = dict(os.environ, PYTHONPATH=site + os.pathsep + os.environ.get("PYTHONPATH", ""))
    runs = {"before": [], "after": []}
    with tempfile.TemporaryDirectory() as tmp:
        tables = {}
        for r in range(rounds):
            for label, env in (("before", env_base), ("after", dict(os.environ))):
                keep = os.path.join(tmp, f"{label}.pickle")
                out = subprocess.run([sys.executable, __file__, "--child", keep], env=env, check=True,
                                     capture_output=True, text=True).stdout
                runs[label].append(json.loads(out.splitlines()[-1]))
                with open(keep, "rb") as f:
                    tables[label] = pickle.load(f)
        identical = same_tables(tables["before"], tables["after"])
    for label, got in runs.items():
        show(label, {shape: {k: statistics.median(g[shape][k] for g in got) for k in ["single", *FORMS]}
                     for shape in got[0]})
    print(f"tables of the runs identical before and after: {identical}")
    return identical


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--baseline", help="site directory holding the package to compare with")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        print(json.dumps(measure(2, keep=args.child)))
        return 0
    if args.baseline:
        return 0 if compare(args.baseline, args.rounds) else 1
    print(f"stocks x trading days from order tables; single-stock strategy run of {STOCKS[0]}; prices in memory")
    show("", measure(3))
    return 0


if __name__ == "__main__":
    sys.exit(main())
