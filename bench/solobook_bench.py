"""backtest_update_stock_daily booking many trading days in one call.

One update call extends a one-day result table (a holding of 10 shares) by N
trading days, for N = 250, 2,500 and 5,000; its single price query is timed
on its own (through the module's late-bound daily_stock) and taken off.
Prints microseconds per booked day beyond the price query, the median of a
few calls, with two loggers:

  logged     the day lines formatted and written to a handler (in memory)
  quiet      a logger above information level (the lines are not written)

then what logger.info alone costs for one day line to the same handler; the
growth with length: the per-day cost at 5,000 days over that at 250; and the
same figures split into a cost per call and a cost per booked day.

The first line is the state of the frames route that reads and makes the
tables in memory (on, or off and why): off, every day goes through pandas.

The prices come from the local stand-in (run in a process of its own, as the
real service is remote).  Its history is shorter than 5,000 trading days, so
the price query is answered from a longer table laid out exactly like the
stand-in's answer: its rows repeated over a weekday calendar from 2000 on.

  --baseline DIR   also measure the package found in DIR (a site-packages
                   folder holding an earlier build of halvik), in rounds
                   interleaved with this build, and print both side by side
"""
import argparse
import contextlib
import datetime
import io
import json
import logging
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.join(HERE, "..", "standin")
sys.path.insert(0, STANDIN)
sys.path.insert(0, HERE)

import benchkit  # noqa: E402
from benchkit import start_standin  # noqa: E402

SIZES = (250, 2_500, 5_000)
REPEAT = 3
ROUNDS = 3
LOGGERS = ("logged", "quiet")


def long_price_table(daily_stock, symbol, days):
    """The stand-in's daily rows of `symbol` repeated over `days` weekdays from
    2000-01-03 on, with the column types of the real answer."""
    import pandas as pd

    real = daily_stock(symbol, "20100104", "20241230")
    calendar = pd.bdate_range("2000-01-03", periods=days)
    reps = -(-days // len(real))
    table = pd.concat([real] * reps, ignore_index=True).iloc[:days].reset_index(drop=True)
    table["DATE"] = calendar.astype(real.DATE.dtype)
    # no price limit on the last days, where the calls put their sale
    table["CHG_TYPE"] = table.CHG_TYPE.where(~table.CHG_TYPE.isin([1, 4, 6, 8]), 3).astype(real.CHG_TYPE.dtype)
    return table.astype(real.dtypes.to_dict())


def priced_from_memory(days, logger_name):
    """The solobook module with its daily_stock answered from memory: the
    stand-in's rows of the reference stock laid out over `days` weekdays (see
    long_price_table), the listing of valid codes cached; and a logger that
    drops the day lines.  (module, symbol, MemoryPrices, logger)"""
    with benchkit.standin_process():
        from halvik.analysis.stock.backtest import solobook as sb
        from orbit_standin.instruments import REFERENCE_SYMBOL as symbol

        prices = benchkit.MemoryPrices({symbol: long_price_table(sb.daily_stock, symbol, days)})
        sb._get_stock_symbols()  # the listing cached
    sb.daily_stock = prices
    quiet = logging.getLogger(logger_name)
    quiet.setLevel(logging.ERROR)
    quiet.propagate = False
    return sb, symbol, prices, quiet


def measure():
    """Per booked day (seconds) by size and logger: {"250": {"logged": s, "quiet": s}, ...}."""
    import pandas as pd

    import halvik.data._core_ as core

    core.API_URL = os.environ["ORBIT_URL"]
    from halvik.analysis.stock.backtest import solobook as sb
    from orbit_standin.instruments import REFERENCE_SYMBOL

    symbol = REFERENCE_SYMBOL
    table = long_price_table(sb.daily_stock, symbol, max(SIZES) + 1)
    dates = table.DATE.dt.date

    query_seconds = []

    def timed_daily_stock(symbol_, start_date, end_date):
        t0 = time.perf_counter()
        try:
            keep = (dates >= pd.Timestamp(start_date).date()) & (dates <= pd.Timestamp(end_date).date())
            return table[keep].reset_index(drop=True)
        finally:
            query_seconds.append(time.perf_counter() - t0)

    daily_stock = sb.daily_stock
    sb.daily_stock = timed_daily_stock
    try:
        quiet = logging.getLogger("halvik.bench.quiet")
        quiet.setLevel(logging.WARNING)
        quiet.propagate = False
        sink = io.StringIO()
        logged = logging.getLogger("halvik.bench.logged")
        logged.setLevel(logging.INFO)
        logged.propagate = False
        handler = logging.StreamHandler(sink)
        handler.setFormatter(logging.Formatter("%(asctime)s | %(levelname)-7s | %(message)s"))
        logged.addHandler(handler)

        first = dates.iloc[0]
        df_result, df_position = sb.backtest_update_stock_daily(
            symbol, 10, first, init_cash=100_000_000, broker_fee_percent=0.015,
            exchange_fee_percent=0.0036, trade_tax_percent=0.2, logger=quiet)
        figures = {}
        for size in SIZES:
            last = dates.iloc[size]
            figures[str(size)] = {}
            for name in LOGGERS:
                logger = logged if name == "logged" else quiet
                per_day = []
                for _ in range(REPEAT):
                    query_seconds.clear()
                    sink.seek(0)
                    sink.truncate()
                    t0 = time.perf_counter()
                    out, _ = sb.backtest_update_stock_daily(
                        symbol, -10, last, df_result=df_result, df_position=df_position,
                        broker_fee_percent=0.015, exchange_fee_percent=0.0036, trade_tax_percent=0.2,
                        logger=logger)
                    total = time.perf_counter() - t0
                    booked = len(out) - len(df_result)
                    assert booked == size, booked
                    assert len(query_seconds) == 1
                    assert name == "quiet" or sink.getvalue().count("\n") == size
                    per_day.append((total - query_seconds[0]) / booked)
                figures[str(size)][name] = statistics.median(per_day)
        # what the logging library itself costs for one such line, for reference
        line = sink.getvalue().splitlines()[-1].split(" | ")[-1] if sink.getvalue() else "x"
        per_line = []
        for _ in range(REPEAT):
            sink.seek(0)
            sink.truncate()
            t0 = time.perf_counter()
            for _ in range(max(SIZES)):
                logged.info(line)
            per_line.append((time.perf_counter() - t0) / max(SIZES))
        figures["logger.info"] = statistics.median(per_line)
        figures["frames route"] = benchkit.route_state(sb)
    finally:
        sb.daily_stock = daily_stock
    return figures


def run_worker(site_packages, env):
    env = dict(env)
    if site_packages:
        env["PYTHONPATH"] = site_packages
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--worker"], env=env, check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--baseline", metavar="DIR")
    args = parser.parse_args()
    if args.worker:
        print(json.dumps(measure()))
        return

    proc, url, ca = start_standin()
    env = dict(os.environ, REQUESTS_CA_BUNDLE=ca, HALVIK_CUST_ID="test-user", HALVIK_AUTH_KEY="test-key-0000",
               ORBIT_URL=url)
    builds = [("this build", None)]
    if args.baseline:
        builds.insert(0, ("baseline", os.path.abspath(args.baseline)))
    rounds = {label: [] for label, _ in builds}
    try:
        for _ in range(ROUNDS):
            for label, site in builds:
                rounds[label].append(run_worker(site, env))
    finally:
        proc.terminate()
        proc.wait(timeout=10)

    def median(label, size, name):
        return statistics.median(r[str(size)][name] for r in rounds[label])

    labels = [label for label, _ in builds]
    print("frames route (tables read and made in memory): "
          + "; ".join(f"{label} {rounds[label][0].get('frames route', 'not shown')}" for label in labels))
    print(f"us per booked day beyond the price query, median of {ROUNDS} rounds of {REPEAT} calls")
    print(f"{'days':>6s} {'logger':7s} " + " ".join(f"{label:>11s}" for label in labels))
    for size in SIZES:
        for name in LOGGERS:
            cells = " ".join(f"{median(label, size, name) * 1e6:11.1f}" for label in labels)
            print(f"{size:6d} {name:7s} {cells}")
    cells = " ".join(f"{statistics.median(r['logger.info'] for r in rounds[label]) * 1e6:11.1f}"
                     for label in labels)
    print(f"{'':6s} {'info()':7s} {cells}   (logger.info of one day line alone, same handler)")
    print(f"growth with length, per-day cost at {max(SIZES)} days / at {min(SIZES)} days")
    for name in LOGGERS:
        cells = " ".join(f"{median(label, max(SIZES), name) / median(label, min(SIZES), name):10.2f}x"
                         for label in labels)
        print(f"{'':6s} {name:7s} {cells}")
    # the call's time as a line through the two ends: a cost per call and one per day
    lo, hi = min(SIZES), max(SIZES)
    print(f"the same as a cost per call (us) + a cost per day (us), through {lo} and {hi} days")
    for name in LOGGERS:
        cells = []
        for label in labels:
            t_lo, t_hi = median(label, lo, name) * lo, median(label, hi, name) * hi
            per_day = (t_hi - t_lo) / (hi - lo)
            cells.append(f"{(t_lo - per_day * lo) * 1e6:7.0f} +{per_day * 1e6:5.1f}")
        print(f"{'':6s} {name:7s} " + " ".join(f"{c:>14s}" for c in cells))


if __name__ == "__main__":
    with contextlib.suppress(KeyboardInterrupt):
        main()
