"""backtest_update_stock_daily booking 2,500 trading days in one call, priced by
the local stand-in (run in a process of its own, as the real service is
remote, so that its threads do not share this interpreter).

One update call extends a one-day result table (a holding of 10 shares) by
2,500 trading days; its single price query is timed on its own (through the
module's late-bound daily_stock) and taken off.  Prints microseconds per
booked day beyond the price query, the median of a few calls:

  logged     the day lines formatted and written (to memory)
  quiet      a logger above information level (the lines are not formatted)
"""
import contextlib
import datetime
import io
import logging
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "standin"))

from orbit_standin.instruments import REFERENCE_SYMBOL  # noqa: E402
from orbit_standin.krx_calendar import trading_days  # noqa: E402

DAYS = 2_500
REPEAT = 5


def start_standin():
    """The stand-in in its own process: (process, base address, CA file)."""
    proc = subprocess.Popen([sys.executable, "-m", "orbit_standin"], cwd=os.path.join(HERE, "..", "standin"),
                            stdout=subprocess.PIPE, text=True)
    found = {}
    while len(found) < 2:
        line = proc.stdout.readline()
        if not line:
            raise RuntimeError("the stand-in did not start")
        key, _, value = line.strip().partition("=")
        found[key] = value
    return proc, found["ORBIT_URL"], found["ORBIT_CA"]


def main():
    proc, url, ca = start_standin()
    os.environ["REQUESTS_CA_BUNDLE"] = ca
    os.environ["HALVIK_CUST_ID"] = "test-user"
    os.environ["HALVIK_AUTH_KEY"] = "test-key-0000"
    try:
        import halvik.data._core_ as core

        core.API_URL = url
        from halvik.analysis.stock.backtest import solobook as sb

        days = trading_days(datetime.date(2013, 1, 2), datetime.date(2024, 12, 30))
        first, last = days[0], days[DAYS]
        symbol = REFERENCE_SYMBOL

        query_seconds = []
        daily_stock = sb.daily_stock

        def timed_daily_stock(*args, **kwargs):
            t0 = time.perf_counter()
            try:
                return daily_stock(*args, **kwargs)
            finally:
                query_seconds.append(time.perf_counter() - t0)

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

            df_result, df_position = sb.backtest_update_stock_daily(
                symbol, 10, first, init_cash=100_000_000, broker_fee_percent=0.015,
                exchange_fee_percent=0.0036, trade_tax_percent=0.2, logger=quiet)
            figures = {}
            for name, logger in (("logged", logged), ("quiet", quiet)):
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
                    assert booked == DAYS, booked
                    assert len(query_seconds) == 1
                    per_day.append((total - query_seconds[0]) / booked)
                figures[name] = statistics.median(per_day)
        finally:
            sb.daily_stock = daily_stock
    finally:
        proc.terminate()
        proc.wait(timeout=10)
    print(f"booked days per call: {DAYS} ({first} .. {last}, {symbol})")
    for name, seconds in figures.items():
        print(f"{name:7s} {seconds * 1e6:8.1f} us per booked day beyond the price query")


if __name__ == "__main__":
    with contextlib.suppress(KeyboardInterrupt):
        main()
