"""Time the indicators through `hv`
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
import warnings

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
    "thermo": lambda d: ta.thermo(d["HIGH"], d["LOW"], length=20, drift=1, long=2.0, short=0.5),
    "accbands": lambda d: ta.accbands(d["HIGH"], d["LOW"], d["CLOSE"], length=10, c=4, drift=1),
    "donchian": lambda d: ta.donchian(d["HIGH"], d["LOW"], lower_length=20, upper_length=20, offset=0),
    "aberration": lambda d: ta.aberration(d["HIGH"], d["LOW"], d["CLOSE"], length=5, atr_length=15),
    "natr": lambda d: ta.natr(d["HIGH"], d["LOW"], d["CLOSE"], length=20, drift=1),
    "atr": lambda d: ta.atr(d["HIGH"], d["LOW"], d["CLOSE"], length=14, drift=1),
    "kc": lambda d: ta.kc(d["HIGH"], d["LOW"], d["CLOSE"], length=20, scalar=2.0),
    "rvi": lambda d: ta.rvi(close=d["CLOSE"], high=d["HIGH"], low=d["LOW"], length=14, scalar=100.0),
    "massi": lambda d: ta.massi(d["HIGH"], d["LOW"], fast=9, slow=25),
    "hwc": lambda d: ta.hwc(d["CLOSE"], na=None, nb=None, nc=None, nd=None, scalar=None),
    "pdist": lambda d: ta.pdist(d["OPEN"], d["HIGH"], d["LOW"], d["CLOSE"], drift=1),
    "true_range": lambda d: ta.true_range(d["HIGH"], d["LOW"], d["CLOSE"], drift=1),
    "bbands": lambda d: ta.bbands(d["CLOSE"], length=5, lower_std=2.0, upper_std=2.0),
    "psar": lambda d: ta.psar(d["HIGH"], d["LOW"], d["CLOSE"], af0=0.0, af=0.0, max_af=0.0),
    "adx": lambda d: ta.adx(d["HIGH"], d["LOW"], d["CLOSE"], length=14, signal_length=14, scalar=100.0, drift=1),
    "chop": lambda d: ta.chop(d["HIGH"], d["LOW"], d["CLOSE"], atr_length=14, scalar=100.0, drift=1),
    "cksp": lambda d: ta.cksp(d["HIGH"], d["LOW"], d["CLOSE"], p=10, x=1.0, q=9.0),
    "qstick": lambda d: ta.qstick(d["OPEN"], d["CLOSE"], length=10, mamode="sma"),
    "vortex": lambda d: ta.vortex(d["HIGH"], d["LOW"], d["CLOSE"], length=14, drift=1),
    "aroon": lambda d: ta.aroon(d["HIGH"], d["LOW"], length=10, scalar=100),
    "ttm_trend": lambda d: ta.ttm_trend(d["HIGH"], d["LOW"], d["CLOSE"], length=6),
    "amat": lambda d: ta.amat(d["CLOSE"], fast=8, slow=21, lookback=2),
    "decreasing": lambda d: ta.decreasing(d["CLOSE"], length=1, strict=False, asint=True),
    "increasing": lambda d: ta.increasing(d["CLOSE"], length=1, strict=False, asint=True),
    "decay": lambda d: ta.decay(d["CLOSE"], length=5, mode="lin"),
    "dpo": lambda d: ta.dpo(d["CLOSE"], length=20, centered=True),
    "vhf": lambda d: ta.vhf(d["CLOSE"], length=28),
    "kvo": lambda d: ta.kvo(d["HIGH"], d["LOW"], d["CLOSE"], d["VOLUME"], fast=34, slow=55, signal=13),
    "mfi": lambda d: ta.mfi(d["HIGH"], d["LOW"], d["CLOSE"], d["VOLUME"], length=14, drift=1),
    "adosc": lambda d: ta.adosc(d["HIGH"], d["LOW"], d["CLOSE"], d["VOLUME"], d["OPEN"], fast=12, slow=26),
    "eom": lambda d: ta.eom(d["HIGH"], d["LOW"], d["CLOSE"], d["VOLUME"], length=14, divisor=100000000),
    "nvi": lambda d: ta.nvi(d["CLOSE"], d["VOLUME"], length=13, initial=1000),
    "pvi": lambda d: ta.pvi(d["CLOSE"], d["VOLUME"], length=13, initial=1000),
    "efi": lambda d: ta.efi(d["CLOSE"], d["VOLUME"], length=13, drift=1),
    "vp": lambda d: ta.vp(d["CLOSE"], d["VOLUME"], width=10),
    "cmf": lambda d: ta.cmf(d["HIGH"], d["LOW"], d["CLOSE"], d["VOLUME"], d["OPEN"], length=20),
    "ad": lambda d: ta.ad(d["HIGH"], d["LOW"], d["CLOSE"], d["VOLUME"], d["OPEN"]),
    "pvr": lambda d: ta.pvr(d["CLOSE"], d["VOLUME"]),
    "pvt": lambda d: ta.pvt(d["CLOSE"], d["VOLUME"]),
    "pvol": lambda d: ta.pvol(d["CLOSE"], d["VOLUME"]),
    "obv": lambda d: ta.obv(d["CLOSE"], d["VOLUME"]),
    "percent_return": lambda d: ta.percent_return(d["CLOSE"], length=1, cumulative=False),
    "log_return": lambda d: ta.log_return(d["CLOSE"], length=1, cumulative=False),
    "drawdown": lambda d: ta.drawdown(d["CLOSE"]),
    "quantile": lambda d: ta.quantile(d["CLOSE"], length=30, q=0.0),
    "skew": lambda d: ta.skew(d["CLOSE"], length=30),
    "stdev": lambda d: ta.stdev(d["CLOSE"], length=30),
    "median": lambda d: ta.median(d["CLOSE"], length=30),
    "mad": lambda d: ta.mad(d["CLOSE"], length=30),
    "variance": lambda d: ta.variance(d["CLOSE"], length=30),
    "kurtosis": lambda d: ta.kurtosis(d["CLOSE"], length=30),
    "zscore": lambda d: ta.zscore(d["CLOSE"], length=30),
    "entropy": lambda d: ta.entropy(d["CLOSE"], length=10),
}
# the rolling statistics store their series under its own name
STORED_BY_NAME = {"quantile", "skew", "stdev", "median", "mad", "variance", "kurtosis", "zscore", "entropy"}


def store_by_name(lib):
    def run(d):
        w = d.copy()
        out = lib(w)
        w[out.name] = out
        return w
    return run


PY = {name: (store("SMA_10", lib) if name == "sma"
             else store_by_name(lib) if name in STORED_BY_NAME
             else concat(lib)) for name, lib in LIB.items()}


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
    # the library's own numeric warnings on synthetic data say nothing about speed
    warnings.simplefilter("ignore")
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--rows", type=int, default=2500)
    ap.add_argument("--repeat", type=int, default=9)
    opts = ap.parse_args()
    df = price_table(opts.rows)

    print(f"{opts.rows} rows, median of {opts.repeat} repeats, time per call in microseconds")
    print(f"{'indicator':<15}{'hv':>10}{'lib':>10}{'py':>10}{'hv/lib':>9}{'hv/py':>8}")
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
        print(f"{name:<15}{med['hv']:>10.1f}{med['lib']:>10.1f}{med['py']:>10.1f}"
              f"{med['hv'] / med['lib']:>9.2f}{med['hv'] / med['py']:>8.2f}")


if __name__ == "__main__":
    main()
