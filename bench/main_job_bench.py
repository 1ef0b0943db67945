"""The main job against the stand-in: whole-period runs, their service
queries and wall time, with the stand-in's answers at once and 30 ms late
(each answer waits that long first, as across a network).

- a strategy run of one stock: 005930 over 2023, a moving-average rule over
  the prices booked so far;
- an order-table portfolio of 20 stocks over 2023: each stock's
  moving-average crossovers (5 and 20 days), worked out beforehand;
- with --newcomer, a newcomer's case as well: a portfolio of 50 stocks over
  2021-12-20..2026-12-17 driven by a strategy function with a
  moving-average rule per stock.  A build that asks per update call takes
  about half an hour for it (58,241 queries): a baseline build runs it
  scaled down (--newcomer-baseline STOCKS,YEARS, default 10,1) unless
  --newcomer-full-baseline is given.  The case runs twice: first against a
  stand-in that makes each stock's prices as they are first asked (its own
  time, which a service that stores its prices does not spend), then again,
  the prices made: the second is the case's figure.

Each figure is one run (the runs are long; --rounds repeats them in fresh
processes).  The stand-in runs in a process of its own, one per latency,
and counts the daily-price queries it receives.

    .venv/bin/python bench/main_job_bench.py --baseline /tmp/baseline-main --rounds 1
"""
import argparse
import logging
import os
import subprocess
import sys
import time

import benchkit

LATENCIES = (0.0, 0.03)
A = "005930"

# The stand-in with a latency, in its own process, which answers on its
# standard input: "count" -> the daily-price queries received so far,
# "clear" -> forget them.
_DRIVER = r"""
import sys
from orbit_standin.server import StandIn
srv = StandIn(cust_id=sys.argv[1], auth_key=sys.argv[2], latency=float(sys.argv[3])).start()
print(f"ORBIT_URL={srv.base_url}"); print(f"ORBIT_CA={srv.ca_file}"); sys.stdout.flush()
for line in sys.stdin:
    if line.strip() == "clear":
        srv.clear_requests(); print("ok")
    elif line.strip() == "count":
        print(sum(r["path"].endswith("/hist_info") for r in srv.requests))
    sys.stdout.flush()
srv.stop()
"""


class CountedStandIn:
    def __init__(self, latency):
        self.proc = subprocess.Popen([sys.executable, "-c", _DRIVER, benchkit.CUST_ID, benchkit.AUTH_KEY,
                                      str(latency)], cwd=benchkit.STANDIN, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        found = dict(self.proc.stdout.readline().strip().partition("=")[::2] for _ in range(2))
        self.url, self.ca = found["ORBIT_URL"], found["ORBIT_CA"]

    def ask(self, what):
        self.proc.stdin.write(what + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def point(self):
        os.environ["REQUESTS_CA_BUNDLE"] = self.ca
        os.environ["HALVIK_CUST_ID"] = benchkit.CUST_ID
        os.environ["HALVIK_AUTH_KEY"] = benchkit.AUTH_KEY
        import halvik.data._core_ as core

        core.API_URL = self.url

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def quiet_logger():
    log = logging.getLogger("main_job_bench")
    log.handlers[:] = [logging.NullHandler()]
    log.propagate = False
    log.setLevel(logging.INFO)  # the runs' lines are made, as a user's would be
    return log


def solo_rule(symbol, date, df_result, df_position, logger):
    if len(df_result) < 20:
        return 1 if len(df_result) == 0 else 0
    price = df_result["PRICE"].to_numpy()
    fast, slow = price[-5:].mean(), price[-20:].mean()
    held = int(df_result["POSITION"].to_numpy()[-1])
    return 1 if fast > slow and held < 10 else (-1 if fast < slow and held > 0 else 0)


def crossover_orders(symbols, start, end):
    import numpy as np
    import pandas as pd

    import halvik as hv

    rows = []
    for s in symbols:
        df = hv.daily_stock(s, start, end)
        above = df["CLOSE"].rolling(5).mean() > df["CLOSE"].rolling(20).mean()
        for d, c in zip(df["DATE"], above.astype(int).diff().fillna(0)):
            if c:
                rows.append((d, s, 10 if c > 0 else -10))
    out = pd.DataFrame(rows, columns=["DATE", "SYMBOL", "ORDER"]).sort_values("DATE", kind="stable")
    out["DATE"] = pd.to_datetime(out["DATE"]).astype("datetime64[ns]")
    out["ORDER"] = out["ORDER"].astype(np.int64)
    return out.reset_index(drop=True)


def portfolio_rule(symbols):
    """A moving-average rule per stock over the prices booked so far: one
    share of each on the first day, then up on a rising short average, out
    on a falling one; a stock without a trade gets a zero order, so that
    every day is booked."""
    def trade_func(date, dict_df_result, dict_df_position, logger):
        out = []
        for s in symbols:
            df = dict_df_result.get(s)
            if df is None:
                out.append((s, 1))
                continue
            price = df["PRICE"].to_numpy()
            held = int(df["POSITION"].to_numpy()[-1])
            if len(price) >= 20:
                fast, slow = price[-5:].mean(), price[-20:].mean()
                if fast > slow and held < 10:
                    out.append((s, 1))
                    continue
                if fast < slow and held > 0:
                    out.append((s, -held))
                    continue
            out.append((s, 0))
        return out

    return trade_func


def timed(srv, fn):
    srv.ask("clear")
    t0 = time.perf_counter()
    fn()
    seconds = time.perf_counter() - t0
    return int(srv.ask("count")), seconds


def this_build():
    import halvik

    return os.path.abspath(halvik.__file__).startswith(os.path.abspath(sys.prefix))


def measure():
    import warnings

    import halvik as hv

    warnings.simplefilter("ignore")
    log = quiet_logger()
    figures = {}
    for latency in LATENCIES:
        srv = CountedStandIn(latency)
        try:
            srv.point()
            codes = [s for s in hv.symbol_stock()["SYMBOL"]][:20]
            orders = crossover_orders(codes, "20230101", "20231231")
            ms = f"{latency * 1000:.0f} ms"
            # a first short run of each kind, untimed: what a process does once
            hv.backtest_stock_daily(A, solo_rule, "20220103", "20220131", 10_000_000, logger=log)
            hv.backtest_stock_port_daily(orders.iloc[:5], "20230101", "20230131", init_cash=500_000_000,
                                         logger=log)
            q, s = timed(srv, lambda: hv.backtest_stock_daily(A, solo_rule, "20230101", "20231231", 10_000_000,
                                                              logger=log))
            figures[f"strategy 005930 2023, {ms}: queries"] = (q, "{:.0f}")
            figures[f"strategy 005930 2023, {ms}: s"] = (s, "{:.2f}")
            q, s = timed(srv, lambda: hv.backtest_stock_port_daily(orders, "20230101", "20231231",
                                                                   init_cash=500_000_000, logger=log))
            figures[f"portfolio 20 stocks 2023 (orders), {ms}: queries"] = (q, "{:.0f}")
            figures[f"portfolio 20 stocks 2023 (orders), {ms}: s"] = (s, "{:.2f}")
            if latency == 0.0 and os.environ.get("MAIN_JOB_NEWCOMER"):
                figures.update(newcomer(srv, log))
        finally:
            srv.close()
    return figures


def newcomer(srv, log):
    import halvik as hv

    codes = list(hv.symbol_stock()["SYMBOL"])
    out = {}
    full = this_build() or os.environ.get("MAIN_JOB_NEWCOMER_FULL_BASELINE")
    cold = "newcomer 50 stocks 2021-12-20..2026-12-17, the stand-in making its prices"
    warm = "newcomer 50 stocks 2021-12-20..2026-12-17"
    if full:
        rule = portfolio_rule(codes[:50])

        def run():
            hv.backtest_stock_port_daily(rule, "20211220", "20261217", init_cash=1_000_000_000, logger=log)
        # The stand-in makes a stock's prices, day by day, the first time
        # they are asked (some 0.1 s of its own for five years of one stock,
        # which no service spends on a price it has stored): the run's first
        # day waits that long for each of the 50 series.  The same run again
        # finds them made, as a service has them: that is the figure of the
        # case; the first is shown beside it.
        q, s = timed(srv, run)
        out[f"{cold}: queries"] = (f"{q}", "{}")
        out[f"{cold}: s"] = (f"{s:.1f}", "{}")
        q, s = timed(srv, run)
        out[f"{warm}: queries"] = (f"{q}", "{}")
        out[f"{warm}: s"] = (f"{s:.1f}", "{}")
    else:  # (a text in every build: a baseline's row may be one)
        for name in (cold, warm):
            out[f"{name}: queries"] = ("skipped", "{}")
            out[f"{name}: s"] = ("skipped", "{}")
    n, years = (int(x) for x in os.environ.get("MAIN_JOB_NEWCOMER_BASELINE", "10,1").split(","))
    rule = portfolio_rule(codes[:n])
    start = f"{2026 - years}1218"
    q, s = timed(srv, lambda: hv.backtest_stock_port_daily(rule, start, "20261217", init_cash=1_000_000_000,
                                                           logger=log))
    out[f"newcomer scaled down, {n} stocks {years} y: queries"] = (q, "{:.0f}")
    out[f"newcomer scaled down, {n} stocks {years} y: s"] = (s, "{:.1f}")
    return out


if __name__ == "__main__":
    own = argparse.ArgumentParser(add_help=False)
    own.add_argument("--newcomer", action="store_true")
    own.add_argument("--newcomer-full-baseline", action="store_true")
    own.add_argument("--newcomer-baseline", default=None, metavar="STOCKS,YEARS")
    opts, rest = own.parse_known_args()
    sys.argv[1:] = rest
    if opts.newcomer:
        os.environ["MAIN_JOB_NEWCOMER"] = "1"
    if opts.newcomer_full_baseline:
        os.environ["MAIN_JOB_NEWCOMER_FULL_BASELINE"] = "1"
    if opts.newcomer_baseline:
        os.environ["MAIN_JOB_NEWCOMER_BASELINE"] = opts.newcomer_baseline
    benchkit.run(measure, __doc__)
