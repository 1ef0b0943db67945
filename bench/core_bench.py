"""call_api on a 100,000-row bar answer from the local stand-in.

Prints two ratios, each measured in this same run:
  floor ratio  = call_api / (requests.post + .json() + pd.DataFrame(results))
  pandas ratio = call_api / call_api shaped by a plain pandas rendering of the rules
"""
import datetime
import os
import statistics
import sys
import time

import numpy as np
import pandas as pd
import requests

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "standin"))
sys.path.insert(0, HERE)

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


def best(fn, repeat=5):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def main():
    with StandIn() as srv, halvik_pointed_at(srv):
        run(srv)


def run(srv):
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
    t_floor, t_native, t_plain = best(floor), best(native), best(plain)
    print(f"rows: {ROWS}")
    print(f"floor (post + json + DataFrame): {t_floor * 1e3:8.1f} ms")
    print(f"call_api, native shaping:        {t_native * 1e3:8.1f} ms")
    print(f"call_api, plain pandas shaping:  {t_plain * 1e3:8.1f} ms")
    print(f"floor ratio  (call_api / floor):        {t_native / t_floor:.2f}")
    print(f"pandas ratio (call_api / plain pandas): {t_native / t_plain:.2f}")


if __name__ == "__main__":
    main()
