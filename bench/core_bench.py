"""call_api's own work on small and large answers.

Small answers, the post answered from memory (the answer already decoded), so
that only our work is timed; each ratio is call_api over pd.DataFrame of the
same records, the two timed in turns in the same run:
  daily 7 rows     a week of daily_stock's answer (21 fields), its column info
  daily 1 row      one day of it: what a strategy run asks every trading day
  intraday 400     400 one-minute bars (15 fields, date, time and time of day)

A 100,000-row bar answer from the local stand-in, two ratios:
  floor ratio  = call_api / (requests.post + .json() + pd.DataFrame(results))
  pandas ratio = call_api / call_api shaped by a plain pandas rendering of the rules

The first row is the answer route's state (on, or off and why): off, every
answer takes the general way and the figures are those of that way.

  python bench/core_bench.py [--baseline DIR]
"""
import datetime
import json
import os
import sys

import numpy as np
import pandas as pd
import requests

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import benchkit  # noqa: E402
from orbit_standin import StandIn, halvik_pointed_at  # noqa: E402
from shaping_reference import format_columns_reference  # noqa: E402

ROWS = 100_000
PATH = "/stock/m001/intra_date"
FIELDS = [("F20004_02", "DATETIME", datetime.datetime), ("F20044_02", "DATE", datetime.datetime),
          ("", "TIME", datetime.time), ("F16013", "SYMBOL", "string"),
          ("F20005_02", "OPEN", np.int64), ("F20006_02", "HIGH", np.int64), ("F20007_02", "LOW", np.int64),
          ("F20008_02", "CLOSE", np.int64), ("F20010_02", "VOLUME", np.int64), ("F20011_02", "AMOUNT", np.int64),
          ("F20012_02", "VOLUME_ACC", np.int64), ("F20013_02", "AMOUNT_ACC", np.int64),
          ("F20019_02", "CHG", np.int64), ("F20041_02", "CHG_PCT", np.float64), ("F20046_02", "CHG_TYPE", np.int64)]


def records(n):
    rng = np.random.default_rng(1)
    days = pd.bdate_range("2010-01-04", periods=n // 380 + 1).strftime("%Y%m%d")
    out = []
    for i in range(n):
        minute = i % 380
        t = (9 + (minute + 0) // 60) * 1000000 + (minute % 60) * 10000
        price = int(50000 + rng.integers(-500, 500) // 100 * 100)
        out.append({"F20004_02": t, "F20044_02": days[i // 380], "F16013": "005930",
                    "F20005_02": price, "F20006_02": price + 100, "F20007_02": price - 100,
                    "F20008_02": price, "F20010_02": 1000 + i % 7, "F20011_02": price * 1000,
                    "F20012_02": i * 10, "F20013_02": i * 1000, "F20019_02": -100,
                    "F20041_02": -0.2, "F20046_02": 5})
    return out


def daily_call(srv, sdate, edate):
    """daily_stock's call of call_api for a span, and the service's answer to it."""
    import halvik as hv
    import halvik.data.stock.daily as daily

    seen = []
    call_api = daily.call_api
    daily.call_api = lambda url, payload, **kw: seen.append((url, payload, kw)) or call_api(url, payload, **kw)
    try:
        hv.daily_stock("005930", sdate, edate)
    finally:
        daily.call_api = call_api
    url, payload, kw = seen[-1]
    form = {"cust_id": srv.cust_id, "auth_key": srv.auth_key, **payload}
    return (url, payload, kw), requests.post(srv.base_url + url, form).json()


def small_answers(srv):
    import halvik.data._core_ as core

    cases = {}
    for name, span in (("daily 7 rows", ("20230102", "20230110")), ("daily 1 row", ("20230102", "20230102"))):
        cases[name] = daily_call(srv, *span)
    bars = json.loads(json.dumps(records(400)))  # decoded as the service's answer is
    cases["intraday 400 rows"] = ((PATH, {"jcode": "005930"}, {"column_info": FIELDS, "sort_key": "DATETIME"}),
                                  {"success": True, "results": bars})
    figures = {}
    for name, ((url, payload, kw), data) in cases.items():
        rows = data["results"]
        with benchkit.answered_from_memory(data):
            got = core.call_api(url, payload, **kw)
            want = format_columns_reference(pd.DataFrame(rows), kw["column_info"], sort_key=kw["sort_key"])
            pd.testing.assert_frame_equal(got, want)
            t = benchkit.interleaved({"floor": lambda: pd.DataFrame(rows),
                                      "call_api": lambda: core.call_api(url, payload, **kw)})
        figures[f"{name}: pd.DataFrame(records) ms"] = (t["floor"] * 1e3, "{:8.3f}")
        figures[f"{name}: call_api ms"] = (t["call_api"] * 1e3, "{:8.3f}")
        figures[f"{name}: call_api / pd.DataFrame(records)"] = (t["call_api"] / t["floor"], "{:8.2f}")
    return figures


def large_answer(srv):
    import halvik.data._core_ as core
    srv.set_records(PATH, records(ROWS))
    url = srv.base_url + PATH
    form = {"cust_id": srv.cust_id, "auth_key": srv.auth_key, "jcode": "005930", "edate": "20230102"}

    def floor():
        pd.DataFrame(requests.post(url, form).json()["results"])

    def native():
        return core.call_api(PATH, {"jcode": "005930", "edate": "20230102"}, FIELDS, "DATETIME")

    native_fc = core.format_columns

    def plain():
        core.format_columns = format_columns_reference
        try:
            return native()
        finally:
            core.format_columns = native_fc

    pd.testing.assert_frame_equal(native(), plain())
    t_floor, t_native, t_plain = (benchkit.median_seconds(f) for f in (floor, native, plain))
    return {
        f"{ROWS} rows: floor (post + json + DataFrame) ms": (t_floor * 1e3, "{:8.1f}"),
        f"{ROWS} rows: call_api, native shaping ms": (t_native * 1e3, "{:8.1f}"),
        f"{ROWS} rows: call_api, plain pandas shaping ms": (t_plain * 1e3, "{:8.1f}"),
        f"{ROWS} rows: floor ratio (call_api / floor)": (t_native / t_floor, "{:8.2f}"),
        f"{ROWS} rows: pandas ratio (call_api / plain pandas)": (t_native / t_plain, "{:8.2f}"),
    }


def measure():
    import halvik.data._core_ as core

    with StandIn() as srv, halvik_pointed_at(srv):
        figures = {**small_answers(srv), **large_answer(srv)}
    return {"answer route (call_api's tables made directly)": (benchkit.route_state(core), "{}"), **figures}


if __name__ == "__main__":
    benchkit.run(measure, __doc__)
