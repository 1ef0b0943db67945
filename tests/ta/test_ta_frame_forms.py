"""The frame's forms that the shipped indicator groups do not use yet, checked
on test-only modules: optional floats, renamed, reordered, constant and
unpassed keywords, untested values, typing imports, three required
parameters with a value passed by position, the column stored under a given
name or under the result's own name, and a module that computes its result
with the data-frame library alone."""
import inspect

import pandas as pd
import pytest


@pytest.fixture
def probes(monkeypatch, recorder):
    import halvik._testing._ta_probe_hook as hook
    import halvik._testing._ta_probe_named as named
    import halvik._testing._ta_probe_opt as opt
    import halvik._testing._ta_probe_store as store

    def install(mod, result=None):
        rec = recorder(result)
        monkeypatch.setattr(mod, "ta", rec)
        return rec

    return opt, store, named, hook, install


def incorrect(name, expected, got):
    return f"Argument '{name}' has incorrect type (expected {expected}, got {got})"


def test_module_bodies(probes):
    opt, store, named, hook, _ = probes
    body = lambda m: [k for k in vars(m) if not k.startswith("__") or k == "__all__"]
    assert body(opt) == ["__all__", "Literal", "Optional", "pd", "ta", "probe_opt"]
    assert body(hook) == ["__all__", "pd", "probe_cross"]
    assert opt.__doc__ == "probe_opt 지표\n\n"
    assert named.__doc__ == "Named probe 지표\n\n"
    assert store.probe_store.__doc__ is None
    assert str(inspect.signature(opt.probe_opt)) == (
        "(df: 'pd.DataFrame', column: 'str' = 'CLOSE', na: 'Optional[float]' = None, "
        "scaler: 'Optional[float]' = None, offset: 'int' = 0, mode: \"Literal['exp', 'lin']\" = 'lin', "
        "strict: 'bool' = False, long: 'float' = 2.0, inplace: 'bool' = False) -> 'pd.DataFrame'")
    assert store.probe_store.__defaults__ == ("ABOVE", False)
    assert hook.probe_cross.__module__ == "halvik._testing._ta_probe_hook"


def test_keywords_renamed_reordered_unpassed_and_untested(prices, probes):
    opt, *_, install = probes
    rec = install(opt, pd.Series(0.0, index=prices.index, name="HW"))
    flag, mode, na = object(), object(), 0.25
    got = opt.probe_opt(prices, na=na, scaler=None, offset=3, mode=mode, strict=flag, long=3)
    name, args, kwargs = rec.call
    assert name == "hwc" and [s.name for s in args] == ["CLOSE"]
    assert list(kwargs) == ["long", "scalar", "na", "strict"]
    assert kwargs["long"] == 3.0 and type(kwargs["long"]) is float
    assert kwargs["scalar"] is None and kwargs["na"] is na and kwargs["strict"] is flag
    assert list(got.columns)[-1] == "HW"


@pytest.mark.parametrize("kwargs, message", [
    ({"na": 1}, incorrect("na", "float", "int")),
    ({"scaler": True}, incorrect("scaler", "float", "bool")),
    ({"na": "0.2"}, incorrect("na", "float", "str")),
    ({"column": None, "na": 1}, incorrect("column", "str", "NoneType")),
    ({"offset": 3.0}, incorrect("offset", "int", "float")),
    ({"scalar": 1.0}, "probe_opt() got an unexpected keyword argument 'scalar'"),
    ({"long": None, "column": 5}, "must be real number, not NoneType"),
])
def test_optional_float_and_other_refusals(prices, probes, kwargs, message):
    opt, *_, install = probes
    rec = install(opt)
    with pytest.raises(TypeError) as e:
        opt.probe_opt(prices, **kwargs)
    assert str(e.value) == message and rec.calls == []


@pytest.mark.parametrize("args, kwargs, message", [
    ((), {}, "probe_store() takes at least 3 positional arguments (1 given)"),
    (("A",), {}, "probe_store() takes at least 3 positional arguments (2 given)"),
    # the count given is that of the parameters before the first missing one
    ((), {"column": "A"}, "probe_store() takes at least 3 positional arguments (2 given)"),
    ((), {"value": 1.0}, "probe_store() takes at least 3 positional arguments (1 given)"),
    (("A", 1, "UP", False, 0), {}, "probe_store() takes at most 5 positional arguments (6 given)"),
    ((5, "x"), {}, "must be real number, not str"),
    ((5, 1), {}, incorrect("column", "str", "int")),
    (("A", 1), {"out_column": None}, incorrect("out_column", "str", "NoneType")),
])
def test_three_required_parameters(probes, args, kwargs, message):
    _, store, *_, install = probes
    install(store)
    df = pd.DataFrame({"A": [0, 1, 2]})
    with pytest.raises(TypeError) as e:
        store.probe_store(df, *args, **kwargs)
    assert str(e.value) == message


def test_column_stored_under_the_given_name(probes):
    _, store, *_, install = probes
    df = pd.DataFrame({"A": [0, 1, 2, 3], "B": [9, 9, 9, 9]})
    rec = install(store, pd.Series([False, False, True, True]))
    got = store.probe_store(df, "A", 1)
    name, args, kwargs = rec.call
    assert name == "above_value" and args[0].name == "A"
    assert args[1] == 1.0 and type(args[1]) is float and kwargs == {"asint": False}
    assert got is not df and list(df.columns) == ["A", "B"] and list(got.columns) == ["A", "B", "ABOVE"]
    same = store.probe_store(df, "A", True, "A", inplace=True)
    assert same is df and list(df.columns) == ["A", "B"]
    assert df["A"].tolist() == [False, False, True, True]


def test_column_stored_under_the_results_own_name(prices, probes):
    *_, named, _, install = probes
    result = pd.Series(1.0, index=prices.index, name="QTL_30_0.5")
    rec = install(named, result)
    got = named.probe_named(prices, "OPEN", 30, q=1, inplace=True)
    assert got is prices and list(prices.columns)[-1] == "QTL_30_0.5"
    assert rec.call[2] == {"length": 30, "q": 1.0}
    named.probe_named(prices, inplace=True)
    assert list(prices.columns).count("QTL_30_0.5") == 1
    install(named, None)
    before = prices.copy()
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'name'"):
        named.probe_named(prices, inplace=True)
    pd.testing.assert_frame_equal(prices, before)


def test_module_computing_its_own_result(probes):
    *_, hook, _ = probes
    df = pd.DataFrame({"A": [0, 1, 2, 3, 2, 1, 0, 0], "B": [1] * 8})
    got = hook.probe_cross(df, "A", "B")
    assert got is not df and list(df.columns) == ["A", "B"]
    assert got["CROSS_UP"].tolist() == [False, False, True, False, False, False, False, False]
    assert got["CROSS_DOWN"].tolist() == [False, False, False, False, False, False, True, False]
    same = hook.probe_cross(df, "A", "B", "X", "X", True)
    assert same is df and list(df.columns) == ["A", "B", "X"]
    assert df["X"].tolist() == got["CROSS_DOWN"].tolist()
