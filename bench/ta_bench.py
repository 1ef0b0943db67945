"""Time the moving-average, momentum and candle indicators through `hv`
against the direct indicator-library call, on one 2,500-row price table.

    PYTHONPATH=build/<dir>/pkg .venv/bin/python bench/ta_bench.py [--rows N] [--repeat R]

For each indicator it reports the median time per call of

- `hv`: the package function with its defaults (copy, library call, join);
- `lib`: the bare library call with the same series and keywords;
- `py`: the same work written as a plain Python wrapper (copy, library call,
  join), i.e. what the package function does, without its argument handling;

and the ratios hv/lib and hv/py.  Each repeat runs the three back to back on
the same table, so drift of the machine hits them alike.
"""
from __future__ import annotations

import argparse
import statistics
import time

import numpy as np
import pandas as pd
import pandas_ta as ta

import halvik as hv


def price_table(n: int, seed: int = 7) -> pd.DataFrame:
    rng = np.random.default_rng(seed)
    close = (50_000 + rng.normal(0, 600, n).cumsum()).round(-1).astype(np.int64)
    open_ = close + rng.integers(-400, 400, n) // 10 * 10
    high = np.maximum(open_, close) + rng.integers(0, 600, n) // 10 * 10
    low = np.minimum(open_, close) - rng.integers(0, 600, n) // 10 * 10
    return pd.DataFrame({
        "DATE": pd.date_range("2014-01-02", periods=n, freq="B"),
        "OPEN": open_, "HIGH": high, "LOW": low, "CLOSE": close,
        "VOLUME": rng.integers(100_000, 5_000_000, n).astype(np.int64),
    })


def concat(lib):
    def run(d):
        w = d.copy()
        return pd.concat([w, lib(w)], axis=1)
    return run


def store(label, lib):
    def run(d):
        w = d.copy()
        w[label] = lib(w)
        return w
    return run


# name -> (the library call with the function's defaults, its plain Python wrapper)
LIB = {
    "stoch": lambda d: ta.stoch(d["HIGH"], d["LOW"], d["CLOSE"], k=14, d=3, smooth_k=3),
    "cci": lambda d: ta.cci(d["HIGH"], d["LOW"], d["CLOSE"], length=14, c=0.015),
    "rsi": lambda d: ta.rsi(d["CLOSE"], length=14, scalar=100.0, drift=1),
    "macd": lambda d: ta.macd(d["CLOSE"], fast=12, slow=26, signal=9),
    "vwma": lambda d: ta.vwma(d["CLOSE"], d["VOLUME"], offset=0),
    "trima": lambda d: ta.trima(d["CLOSE"], offset=0),
    "hwma": lambda d: ta.hwma(d["CLOSE"]),
    "midprice": lambda d: ta.midprice(d["HIGH"], d["LOW"]),
    "ohlc4": lambda d: ta.ohlc4(d["OPEN"], d["HIGH"], d["LOW"], d["CLOSE"]),
    "hl2": lambda d: ta.hl2(d["HIGH"], d["LOW"]),
    "hlc3": lambda d: ta.hlc3(d["HIGH"], d["LOW"], d["CLOSE"]),
    "sma": lambda d: ta.sma(d["CLOSE"], length=10),
    "ha": lambda d: ta.ha(d["OPEN"], d["HIGH"], d["LOW"], d["CLOSE"]),
}
PY = {name: (store("SMA_10", lib) if name == "sma" else concat(lib)) for name, lib in LIB.items()}


def per_call(fn, df, number):
    t0 = time.perf_counter()
    for _ in range(number):
        fn(df)
    return (time.perf_counter() - t0) / number


def calibrate(fn, df, budget=0.02):
    number = 1
    while per_call(fn, df, number) * number < budget and number < 10_000:
        number *= 2
    return number


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--rows", type=int, default=2500)
    ap.add_argument("--repeat", type=int, default=9)
    opts = ap.parse_args()
    df = price_table(opts.rows)

    print(f"{opts.rows} rows, median of {opts.repeat} repeats, time per call in microseconds")
    print(f"{'indicator':<10}{'hv':>10}{'lib':>10}{'py':>10}{'hv/lib':>9}{'hv/py':>8}")
    for name, lib in LIB.items():
        fn = getattr(hv, name)
        # same table, same results: a check before timing
        pd.testing.assert_frame_equal(fn(df), PY[name](df))
        number = max(calibrate(fn, df), calibrate(lib, df))
        runs = {"hv": [], "lib": [], "py": []}
        for _ in range(opts.repeat):
            runs["hv"].append(per_call(fn, df, number))
            runs["lib"].append(per_call(lib, df, number))
            runs["py"].append(per_call(PY[name], df, number))
        med = {k: statistics.median(v) * 1e6 for k, v in runs.items()}
        print(f"{name:<10}{med['hv']:>10.1f}{med['lib']:>10.1f}{med['py']:>10.1f}"
              f"{med['hv'] / med['lib']:>9.2f}{med['hv'] / med['py']:>8.2f}")


if __name__ == "__main__":
    main()
