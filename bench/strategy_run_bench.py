"""The main job end to end: a one-year strategy run of one stock,
hv.backtest_stock_daily driven by the demo's strategy function (a
moving-average rule), against the stand-in in a process of its own.

The run's time is split into:
  HTTPS request   inside the web client's request (requests.Session.request,
                  which every post goes through, on a kept-alive session or
                  not, and the session that a plain requests.post makes for
                  itself): the request sent and the answer read
  JSON decoding   the answer's .json()
  strategy        inside the user's strategy function
  our code        all the rest: queries built, answers shaped, days booked

The clocks sit in the web client's classes, not in place of call_api's post,
so that the query takes the same road as without them.

Prints the run's seconds and queries (the median run of a few, after a first
run that leaves the symbol directory's listings cached, as in a process that
has run before) and each part's share of the run (the median share).  The goal: our share below the HTTPS share.

  python bench/strategy_run_bench.py [--baseline DIR]
"""
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "demo"))

import benchkit  # noqa: E402
from run_demo import END, START, SYMBOL, moving_average_strategy  # noqa: E402  (the demo's run)

REPEAT = 5


class Clock:
    """Seconds and calls inside the functions it times; a call inside another
    timed call of the same clock is part of that one."""

    def __init__(self):
        self.seconds = 0.0
        self.calls = 0
        self._depth = 0

    def timed(self, fn):
        def run(*args, **kwargs):
            self._depth += 1
            t0 = time.perf_counter()
            try:
                return fn(*args, **kwargs)
            finally:
                self._depth -= 1
                if not self._depth:
                    self.seconds += time.perf_counter() - t0
                    self.calls += 1
        return run


def one_run(hv, strategy):
    import requests

    https, decoding, user = Clock(), Clock(), Clock()
    # requests.post makes a session of its own for each call: that is part of the request
    request, session_request, json = requests.api.request, requests.Session.request, requests.Response.json
    requests.api.request = https.timed(request)
    requests.Session.request = https.timed(session_request)
    requests.Response.json = decoding.timed(json)
    try:
        timed = user.timed(strategy)

        def timed_strategy(symbol, date, df_result, df_position, logger):  # the run counts the parameters
            return timed(symbol, date, df_result, df_position, logger)

        t0 = time.perf_counter()
        df_result = hv.backtest_stock_daily(SYMBOL, timed_strategy, START, END, 100_000_000,
                                            broker_fee_percent=0.015, trade_tax_percent=0.18,
                                            slippage_tick=1, loglevel=40)
        total = time.perf_counter() - t0
    finally:
        requests.api.request, requests.Session.request, requests.Response.json = request, session_request, json
    assert len(df_result) > 200
    ours = total - https.seconds - decoding.seconds - user.seconds
    return {"total": total, "queries": https.calls, "https": https.seconds, "json": decoding.seconds,
            "strategy": user.seconds, "ours": ours}


def measure():
    with benchkit.standin_process():
        import halvik as hv

        strategy = moving_average_strategy(hv.daily_stock(SYMBOL, START, END))
        one_run(hv, strategy)  # the directory's listings are cached from here on
        runs = [one_run(hv, strategy) for _ in range(REPEAT)]
    assert len({r["queries"] for r in runs}) == 1
    run = sorted(runs, key=lambda r: r["total"])[len(runs) // 2]
    share = {k: statistics.median(r[k] / r["total"] for r in runs) for k in ("https", "json", "strategy", "ours")}
    return {
        "run seconds": (run["total"], "{:8.3f}"),
        "queries": (run["queries"], "{:8.0f}"),
        "HTTPS request share": (share["https"], "{:8.1%}"),
        "JSON decoding share": (share["json"], "{:8.1%}"),
        "strategy function share": (share["strategy"], "{:8.1%}"),
        "our code share": (share["ours"], "{:8.1%}"),
        "our code ms per query": (run["ours"] / run["queries"] * 1e3, "{:8.2f}"),
        "HTTPS ms per query": (run["https"] / run["queries"] * 1e3, "{:8.2f}"),
    }


if __name__ == "__main__":
    benchkit.run(measure, __doc__)
