"""How the indicator functions of the momentum, moving-average, candle,
volatility and trend modules take their arguments: the argument errors
(binding, float conversion, exact types), each raised before the table is
copied or the indicator library looked up, and the series and keywords that
reach the library."""
import importlib
import pkgutil

import numpy as np
import pandas as pd
import pytest

import halvik as hv

GROUPS = ["momentum", "moving_average", "candle", "volatility", "trend"]


def group_modules():
    """Every indicator module of the groups."""
    for group in GROUPS:
        package = importlib.import_module(f"halvik.analysis.stock.ta.{group}")
        for info in pkgutil.iter_modules(package.__path__):
            yield importlib.import_module(f"{package.__name__}.{info.name}")


# --- argument errors ----------------------------------------------------------

class ListSub(list):
    pass


class StrSub(str):
    pass


def incorrect(name, expected, got):
    return f"Argument '{name}' has incorrect type (expected {expected}, got {got})"


@pytest.mark.parametrize("call, message", [
    # integers are exactly int
    (lambda df: hv.stoch(df, k=True), incorrect("k", "int", "bool")),
    (lambda df: hv.stoch(df, k=np.int64(14)), incorrect("k", "int", "numpy.int64")),
    (lambda df: hv.rsi(df, length=14.0), incorrect("length", "int", "float")),
    (lambda df: hv.trima(df, offset=None), incorrect("offset", "int", "NoneType")),
    (lambda df: hv.atr(df, ["HIGH", "LOW", "CLOSE"], 14, True), incorrect("drift", "int", "bool")),
    (lambda df: hv.kc(df, length=20.0), incorrect("length", "int", "float")),
    (lambda df: hv.accbands(df, c=2.0), incorrect("c", "int", "float")),
    (lambda df: hv.donchian(df, offset=3.0), incorrect("offset", "int", "float")),
    (lambda df: hv.donchian(df, offset=None), incorrect("offset", "int", "NoneType")),
    (lambda df: hv.adx(df, length=14.0), incorrect("length", "int", "float")),
    (lambda df: hv.adx(df, lensig=None), incorrect("lensig", "int", "NoneType")),
    (lambda df: hv.aroon(df, scalar=100.0), incorrect("scalar", "int", "float")),
    (lambda df: hv.cksp(df, p=10.0), incorrect("p", "int", "float")),
    (lambda df: hv.cksp(df, q=True), incorrect("q", "int", "bool")),
    (lambda df: hv.ttm_trend(df, length=6.0), incorrect("length", "int", "float")),
    (lambda df: hv.amat(df, fast=8.0), incorrect("fast", "int", "float")),
    (lambda df: hv.amat(df, fast=True), incorrect("fast", "int", "bool")),
    (lambda df: hv.increasing(df, length=True), incorrect("length", "int", "bool")),
    (lambda df: hv.increasing(df, length=2.0), incorrect("length", "int", "float")),
    (lambda df: hv.decay(df, length=5.0), incorrect("length", "int", "float")),
    (lambda df: hv.vhf(df, length=np.int64(28)), incorrect("length", "int", "numpy.int64")),
    # column lists and columns
    (lambda df: hv.stoch(df, ("HIGH", "LOW", "CLOSE")), incorrect("columns", "list", "tuple")),
    (lambda df: hv.stoch(df, None), incorrect("columns", "list", "NoneType")),
    (lambda df: hv.ha(df, ListSub(["OPEN", "HIGH", "LOW", "CLOSE"])), incorrect("columns", "list", "ListSub")),
    (lambda df: hv.rsi(df, column=None), incorrect("column", "str", "NoneType")),
    (lambda df: hv.macd(df, StrSub("CLOSE")), incorrect("column", "str", "StrSub")),
    (lambda df: hv.massi(df, 9, 25), incorrect("columns", "list", "int")),
    (lambda df: hv.psar(df, ("HIGH", "LOW", "CLOSE")), incorrect("columns", "list", "tuple")),
    (lambda df: hv.qstick(df, ListSub(["OPEN", "CLOSE"])), incorrect("columns", "list", "ListSub")),
    (lambda df: hv.bbands(df, column=["CLOSE"]), incorrect("column", "str", "list")),
    (lambda df: hv.bbands(df, column=None), incorrect("column", "str", "NoneType")),
    # the first failing parameter in signature order is reported
    (lambda df: hv.vwma(df, ("CLOSE", "VOLUME"), 1.0), incorrect("columns", "list", "tuple")),
    (lambda df: hv.rsi(df, 5, length=True), incorrect("column", "str", "int")),
    # the fourth positional argument of chop is drift, not scalar
    (lambda df: hv.chop(df, ["HIGH", "LOW", "CLOSE"], 14, 100.0), incorrect("drift", "int", "float")),
    # optional floats: None or exactly a float
    (lambda df: hv.hwc(df, na=1), incorrect("na", "float", "int")),
    (lambda df: hv.hwc(df, scaler=True), incorrect("scaler", "float", "bool")),
    (lambda df: hv.hwc(df, nc=np.float64(0.1)), incorrect("nc", "float", "numpy.float64")),
    (lambda df: hv.hwc(df, column=None, na=1), incorrect("column", "str", "NoneType")),
    # a float parameter that does not convert is reported before any type test
    (lambda df: hv.rsi(df, None, 1.5, scalar="100"), "must be real number, not str"),
    (lambda df: hv.cci(df, (), c="0.015"), "must be real number, not str"),
    (lambda df: hv.cci(df, (), c=None), "must be real number, not NoneType"),
    (lambda df: hv.psar(df, None, max_af="0.2"), "must be real number, not str"),
    (lambda df: hv.kc(df, (), scalar=None), "must be real number, not NoneType"),
    (lambda df: hv.bbands(df, None, 1.5, std="2"), "must be real number, not str"),
    (lambda df: hv.thermo(df, None, short="x"), "must be real number, not str"),
    # binding
    (lambda df: hv.atr(df, ["HIGH", "LOW", "CLOSE"], 14, 1, False, 0), "atr() takes at most 5 positional arguments (6 given)"),
    (lambda df: hv.atr(columns=["HIGH"]), "atr() takes at least 1 positional argument (0 given)"),
    (lambda df: hv.amat(df, "CLOSE", 8, 21, 2, False, 0), "amat() takes at most 6 positional arguments (7 given)"),
    (lambda df: hv.ttm_trend(df, ["HIGH"], 6, False, 0), "ttm_trend() takes at most 4 positional arguments (5 given)"),
    (lambda df: hv.decay(df, "CLOSE", 5, "lin", False, 0), "decay() takes at most 5 positional arguments (6 given)"),
    (lambda df: hv.increasing(df, "CLOSE", 1, False, True, False, 0),
     "increasing() takes at most 6 positional arguments (7 given)"),
    (lambda df: hv.hwc(df, "CLOSE", None, None, None, None, None, False, 0),
     "hwc() takes at most 8 positional arguments (9 given)"),
    (lambda df: hv.hwc(df, scalar=1.0), "hwc() got an unexpected keyword argument 'scalar'"),
    (lambda df: hv.true_range(df, length=14), "true_range() got an unexpected keyword argument 'length'"),
    (lambda df: hv.chop(df, length=14), "chop() got an unexpected keyword argument 'length'"),
    (lambda df: hv.vhf(df, "CLOSE", column="OPEN"), "vhf() got multiple values for keyword argument 'column'"),
])
def test_argument_errors_come_before_anything_is_copied_or_called(prices, call, message, monkeypatch, recorder):
    rec = recorder()
    for module in group_modules():
        monkeypatch.setattr(module, "ta", rec)
    copies = []
    monkeypatch.setattr(pd.DataFrame, "copy", lambda self, *a, **k: copies.append(a) or self)
    with pytest.raises(TypeError) as e:
        call(prices)
    assert str(e.value) == message
    assert copies == [] and rec.lookups == [] and rec.calls == []


# --- what reaches the library ---------------------------------------------------

@pytest.mark.parametrize("name, args, kwargs, series, keywords", [
    # each module's defaults; column lists shorter, reordered, repeated or empty, handed on as given
    ("stoch", (), {}, ["HIGH", "LOW", "CLOSE"], {"k": 14, "d": 3, "smooth_k": 3}),
    ("stoch", (["HIGH", "LOW"],), {}, ["HIGH", "LOW"], {"k": 14, "d": 3, "smooth_k": 3}),
    ("cci", (), {}, ["HIGH", "LOW", "CLOSE"], {"length": 14, "c": 0.015}),
    ("rsi", (), {}, ["CLOSE"], {"length": 14, "scalar": 100.0, "drift": 1}),
    ("macd", (), {"column": "OPEN", "fast": 5}, ["OPEN"], {"fast": 5, "slow": 26, "signal": 9}),
    ("vwma", (), {}, ["CLOSE", "VOLUME"], {"offset": 0}),
    ("vwma", (["VOLUME", "CLOSE"],), {}, ["VOLUME", "CLOSE"], {"offset": 0}),
    ("trima", (), {"offset": 3}, ["CLOSE"], {"offset": 3}),
    ("hwma", (), {}, ["CLOSE"], {}),
    ("hwma", (["CLOSE", "CLOSE"],), {}, ["CLOSE", "CLOSE"], {}),
    ("midprice", (), {}, ["HIGH", "LOW"], {}),
    ("ohlc4", ([],), {}, [], {}),
    ("hl2", (), {}, ["HIGH", "LOW"], {}),
    ("hlc3", (["CLOSE", "LOW", "HIGH"],), {}, ["CLOSE", "LOW", "HIGH"], {}),
    ("ha", (), {}, ["OPEN", "HIGH", "LOW", "CLOSE"], {}),
    ("sma", (), {}, ["CLOSE"], {"length": 10}),
    # a renamed keyword, and optional floats handed on as given
    ("hwc", (), {}, ["CLOSE"], {"na": None, "nb": None, "nc": None, "nd": None, "scalar": None}),
    ("hwc", (), {"na": 0.2, "scaler": 1.0}, ["CLOSE"], {"na": 0.2, "nb": None, "nc": None, "nd": None, "scalar": 1.0}),
    # every setting reaches the library, `lensig` as its signal length
    ("donchian", (), {}, ["HIGH", "LOW"], {"lower_length": 20, "upper_length": 20, "offset": 0}),
    ("donchian", (["HIGH", "LOW"], 10, 30, 3), {}, ["HIGH", "LOW"],
     {"lower_length": 10, "upper_length": 30, "offset": 3}),
    ("adx", (), {}, ["HIGH", "LOW", "CLOSE"], {"length": 14, "signal_length": 14, "scalar": 100.0, "drift": 1}),
    ("adx", (["HIGH", "LOW", "CLOSE"], 20, 9, 100, 1, False), {}, ["HIGH", "LOW", "CLOSE"],
     {"length": 20, "signal_length": 9, "scalar": 100.0, "drift": 1}),
    ("decay", (), {}, ["CLOSE"], {"length": 5, "mode": "lin"}),
    ("decay", ("CLOSE", 3, "exp", True), {}, ["CLOSE"], {"length": 3, "mode": "exp"}),
    # keywords in an order other than the parameters'
    ("chop", (), {}, ["HIGH", "LOW", "CLOSE"], {"atr_length": 14, "scalar": 100.0, "drift": 1}),
    ("psar", (), {"af": 1}, ["HIGH", "LOW", "CLOSE"], {"af0": 0.0, "af": 1.0, "max_af": 0.0}),
    ("psar", (), {"max_af": True}, ["HIGH", "LOW", "CLOSE"], {"af0": 0.0, "af": 0.0, "max_af": 1.0}),
    ("thermo", (), {"long": 3, "short": 1}, ["HIGH", "LOW"], {"length": 20, "drift": 1, "long": 3.0, "short": 1.0}),
    ("bbands", ("OPEN", 20, 3), {}, ["OPEN"], {"length": 20, "lower_std": 3.0, "upper_std": 3.0}),
    ("qstick", (), {}, ["OPEN", "CLOSE"], {"length": 10, "mamode": "sma"}),
    ("accbands", (), {"c": 2}, ["HIGH", "LOW", "CLOSE"], {"length": 10, "c": 2, "drift": 1}),
    ("rvi", (), {"columns": ["CLOSE"], "scalar": 100}, ["CLOSE"], {"length": 14, "scalar": 100.0}),
    ("aroon", (), {}, ["HIGH", "LOW"], {"length": 10, "scalar": 100}),
    ("kc", (), {"scalar": 3}, ["HIGH", "LOW", "CLOSE"], {"length": 20, "scalar": 3.0}),
    ("cksp", (), {"x": 2}, ["HIGH", "LOW", "CLOSE"], {"p": 10, "x": 2.0, "q": 9.0}),
    ("pdist", (["HIGH", "LOW", "CLOSE"],), {}, ["HIGH", "LOW", "CLOSE"], {"drift": 1}),
    ("massi", (["LOW", "HIGH", "LOW"],), {}, ["LOW", "HIGH", "LOW"], {"fast": 9, "slow": 25}),
    ("ttm_trend", (), {}, ["HIGH", "LOW", "CLOSE"], {"length": 6}),
    ("dpo", (), {}, ["CLOSE"], {"length": 20, "centered": True}),
    ("vhf", (), {}, ["CLOSE"], {"length": 28}),
    ("amat", (), {"lookback": 3}, ["CLOSE"], {"fast": 8, "slow": 21, "lookback": 3}),
    ("increasing", (), {}, ["CLOSE"], {"length": 1, "strict": False, "asint": True}),
    ("true_range", (["HIGH", "LOW", "CLOSE"], 2), {}, ["HIGH", "LOW", "CLOSE"], {"drift": 2}),
])
def test_series_and_keywords_passed(prices, monkeypatch, recorder, name, args, kwargs, series, keywords):
    fn = getattr(hv, name)
    rec = recorder(pd.Series(dtype=float, name="OUT"))
    monkeypatch.setattr(importlib.import_module(fn.__module__), "ta", rec)
    fn(prices, *args, **kwargs)
    called, got_args, got_kwargs = rec.call
    assert called == name
    assert [s.name for s in got_args] == series
    for s in got_args:
        pd.testing.assert_series_equal(s, prices[s.name])
    assert got_kwargs == keywords and list(got_kwargs) == list(keywords)
    for key, value in got_kwargs.items():
        assert type(value) is type(keywords[key])
