"""Shared fixtures of the indicator tests: a small deterministic price table
and a stand-in for the indicator library that records its calls."""
import numpy as np
import pandas as pd
import pytest


def make_prices(n=120, seed=7):
    """A daily-stock-like table: integer prices and volumes, rows numbered from 0."""
    rng = np.random.default_rng(seed)
    close = (50_000 + rng.normal(0, 600, n).cumsum()).round(-1).astype(np.int64)
    open_ = close + rng.integers(-400, 400, n) // 10 * 10
    high = np.maximum(open_, close) + rng.integers(0, 600, n) // 10 * 10
    low = np.minimum(open_, close) - rng.integers(0, 600, n) // 10 * 10
    return pd.DataFrame({
        "DATE": pd.date_range("2022-01-03", periods=n, freq="B"),
        "OPEN": open_,
        "HIGH": high,
        "LOW": low,
        "CLOSE": close,
        "VOLUME": rng.integers(100_000, 5_000_000, n).astype(np.int64),
    })


@pytest.fixture
def prices():
    return make_prices()


class Recorder:
    """Stands in for the indicator library (a module's `ta`): every function
    looked up on it records its positional and keyword arguments and returns
    `result` (or raises it, when it is an exception)."""

    def __init__(self, result=None):
        self.result = result
        self.lookups = []
        self.calls = []

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        self.lookups.append(name)

        def fn(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            if isinstance(self.result, BaseException):
                raise self.result
            return self.result

        return fn

    @property
    def call(self):
        (only,) = self.calls
        return only


@pytest.fixture
def recorder():
    return Recorder
