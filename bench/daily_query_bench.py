"""A whole daily query, hv.daily_stock, with the post answered from memory.

Everything that the query does besides the HTTPS request is timed: the
arguments, the market lookup (its listings cached, as after the first query of
a process), the dates, the request fields and column info, call_api and the
shaping.  Each ratio is the query over pd.DataFrame of its answer's records,
the two timed in turns in the same run:
  1 day     what a strategy run asks every trading day
  7 days    a week

The first row is call_api's answer route's state (on, or off and why).

  python bench/daily_query_bench.py [--baseline DIR]
"""
import os
import sys

import pandas as pd
import requests

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import benchkit  # noqa: E402
from orbit_standin import StandIn, halvik_pointed_at  # noqa: E402

SYMBOL = "005930"
SPANS = {"1 day": ("20230102", "20230102"), "7 days": ("20230102", "20230110")}


def measure():
    figures = {}
    with StandIn() as srv, halvik_pointed_at(srv):
        import halvik as hv

        hv.get_stock_market(SYMBOL)  # the listings, cached from here on
        form = {"cust_id": srv.cust_id, "auth_key": srv.auth_key, "jcode": SYMBOL}
        for name, (start, end) in SPANS.items():
            data = requests.post(srv.base_url + "/stock/m001/hist_info",
                                 {**form, "sdate": start, "edate": end}).json()
            rows = data["results"]
            want = hv.daily_stock(SYMBOL, start, end)
            with benchkit.answered_from_memory(data):
                pd.testing.assert_frame_equal(hv.daily_stock(SYMBOL, start, end), want)
                t = benchkit.interleaved({"floor": lambda: pd.DataFrame(rows),
                                          "query": lambda: hv.daily_stock(SYMBOL, start, end)})
            figures[f"daily_stock, {name}: pd.DataFrame(records) ms"] = (t["floor"] * 1e3, "{:8.3f}")
            figures[f"daily_stock, {name}: query ms"] = (t["query"] * 1e3, "{:8.3f}")
            figures[f"daily_stock, {name}: query / pd.DataFrame(records)"] = (t["query"] / t["floor"], "{:8.2f}")
        import halvik.data._core_ as core

        figures = {"answer route (call_api's tables made directly)": (benchkit.route_state(core), "{}"), **figures}
    return figures


if __name__ == "__main__":
    benchkit.run(measure, __doc__)
