"""The signal tests: the crossing tests, computed with the data-frame library
alone, and the above/below tests, stored under the caller's column name."""
import importlib
import inspect

import numpy as np
import pandas as pd
import pandas_ta as ta
import pytest
from pandas_major import TEXT_BY_PYARROW

import halvik as hv

UTIL = "halvik.analysis.stock.ta.utility."
MODULES = {"cross_value": "ta_utility_01", "cross": "ta_utility_02", "above_value": "ta_utility_03",
           "below_value": "ta_utility_04", "below": "ta_utility_05", "above": "ta_utility_06"}

A = [0, 1, 2, 3, 2, 1, 0, 0]
UP = [False, False, True, False, False, False, False, False]
DOWN = [False, False, False, False, False, False, True, False]


def module_of(name):
    return importlib.import_module(UTIL + MODULES[name])


def incorrect(name, expected, got):
    return f"Argument '{name}' has incorrect type (expected {expected}, got {got})"


@pytest.fixture
def ab():
    return pd.DataFrame({"A": A, "B": [1] * 8})


# --- module and function objects -------------------------------------------------

SIGNATURES = {
    "cross": "(df: 'pd.DataFrame', column_a: 'str', column_b: 'str', out_column_up: 'str' = 'CROSS_UP', "
             "out_column_down: 'str' = 'CROSS_DOWN', inplace: 'bool' = False) -> 'pd.DataFrame'",
    "cross_value": "(df: 'pd.DataFrame', column: 'str', value: 'float', out_column_up: 'str' = 'CROSS_UP', "
                   "out_column_down: 'str' = 'CROSS_DOWN', inplace: 'bool' = False) -> 'pd.DataFrame'",
    "above_value": "(df: 'pd.DataFrame', column: 'str', value: 'float', out_column: 'str' = 'ABOVE', "
                   "inplace: 'bool' = False) -> 'pd.DataFrame'",
    "below_value": "(df: 'pd.DataFrame', column: 'str', value: 'float', out_column: 'str' = 'BELOW', "
                   "inplace: 'bool' = False) -> 'pd.DataFrame'",
    "above": "(df: 'pd.DataFrame', column_a: 'str', column_b: 'str', out_column: 'str' = 'ABOVE', "
             "inplace: 'bool' = False) -> 'pd.DataFrame'",
    "below": "(df: 'pd.DataFrame', column_a: 'str', column_b: 'str', out_column: 'str' = 'BELOW', "
             "inplace: 'bool' = False) -> 'pd.DataFrame'",
}
TITLES = {
    "cross": "두 시그널이 교차하는 지점을 찾아내는 함수",
    "cross_value": "시그널이 설정값을 교차하는 지점을 찾아내는 함수",
    "above_value": "시계열 값이 기준 설정값 이상이면 True, 미만이면 False를 반환하는 함수",
    "below_value": "시계열 값이 기준 설정값 이하이면 True, 초과면 False를 반환하는 함수",
    "above": "A 시계열 값이 B 시계열 값 이상이면 True, 미만이면 False를 반환하는 함수",
    "below": "A 시계열 값이 B 시계열 값 이하이면 True, 초과면 False를 반환하는 함수",
}


@pytest.mark.parametrize("name", list(MODULES))
def test_module_and_function_object(name):
    mod = module_of(name)
    fn = getattr(hv, name)
    assert fn is getattr(mod, name)
    assert mod.__doc__ == f"{name} 지표\n\n" and mod.__all__ == [name]
    crossing = name.startswith("cross")
    # the crossing tests import the data-frame library alone
    assert [k for k in vars(mod) if not k.startswith("__")] == (["pd", name] if crossing else ["pd", "ta", name])
    assert fn.__module__ == mod.__name__ and fn.__qualname__ == name
    assert str(inspect.signature(fn)) == SIGNATURES[name]
    assert fn.__kwdefaults__ is None


@pytest.mark.parametrize("name", list(MODULES))
def test_help_text_layout(name):
    doc = getattr(hv, name).__doc__
    lines = doc.split("\n")
    stripped = [line.strip() for line in lines]
    assert lines[0] == "" and lines[1] == "    " + TITLES[name] and lines[2] == ""
    assert lines[3].startswith("    :param pd.DataFrame df:")
    assert doc.endswith("\n    ")
    at = stripped.index("##### 예제 코드")
    blanks = 1 if name.startswith("cross") else 2
    assert stripped[at - blanks - 1] != "" and stripped[at - blanks:at] == [""] * blanks
    inplace = [i for i, s in enumerate(stripped) if s.startswith(":param bool inplace:")]
    assert len(inplace) == 1 and stripped[inplace[0] + 1].endswith("디폴트는 False.")
    assert ">>> import pandas as pd" in stripped and ">>> import halvik as hv" in stripped
    call = {"cross": 'hv.cross(df, "A", "B")', "cross_value": 'hv.cross_value(df, "A", 1)',
            "above_value": 'hv.above_value(df, "A", 1)', "below_value": 'hv.below_value(df, "A", 1)',
            "above": 'hv.above(df, "A", "B")', "below": 'hv.below(df, "A", "B")'}[name]
    assert call in doc
    documented = [s.split(":")[1].split()[-1] for s in stripped if s.startswith(":param ")]
    assert documented == list(inspect.signature(getattr(hv, name)).parameters)
    if name in ("above_value", "below_value"):
        assert ":param pd.DataFrame df: 가격 데이터를 포함한 pandas 데이터프레임" in stripped
    if not name.startswith("cross"):
        assert ":return pd.DataFrame: 계산된 데이터 컬럼이 포함된 pandas 데이터프레임" in stripped


# --- crossing tests --------------------------------------------------------------------

def test_worked_example_of_both_crossing_tests(ab):
    got = hv.cross(ab, "A", "B")
    assert list(got.columns) == ["A", "B", "CROSS_UP", "CROSS_DOWN"]
    assert got["CROSS_UP"].tolist() == UP and got["CROSS_DOWN"].tolist() == DOWN
    assert got["CROSS_UP"].dtype == bool and got["CROSS_DOWN"].dtype == bool
    single = pd.DataFrame({"A": A})
    byval = hv.cross_value(single, "A", 1)
    pd.testing.assert_frame_equal(byval[["CROSS_UP", "CROSS_DOWN"]], got[["CROSS_UP", "CROSS_DOWN"]])
    # an integer value acts as the same float
    pd.testing.assert_frame_equal(hv.cross_value(single, "A", 1.0), byval)
    pd.testing.assert_frame_equal(hv.cross_value(single, "A", True), byval)


@pytest.mark.parametrize("a, b, up, down", [
    # equality on the row before counts as at-or-below (up) and at-or-above (down);
    # a row where the two are equal is flagged in neither column
    ([1, 2, 2, 1], [1, 1, 2, 2], [False, True, False, False], [False, False, False, True]),
    # a missing value among the four involved flags nothing
    ([0.0, np.nan, 2.0, 0.0], [1.0] * 4, [False] * 4, [False, False, False, True]),
    ([0.0, 2.0, 0.0, 2.0], [1.0, np.nan, 1.0, 1.0], [False, False, False, True], [False] * 4),
    # the first row is never flagged, whatever it holds
    ([5], [0], [False], [False]),
    ([3, 0, 3, 0], [1, 1, 1, 1], [False, False, True, False], [False, True, False, True]),
])
def test_crossing_rows(a, b, up, down):
    got = hv.cross(pd.DataFrame({"A": a, "B": b}), "A", "B")
    assert got["CROSS_UP"].tolist() == up and got["CROSS_DOWN"].tolist() == down


@pytest.mark.parametrize("dtype", ["uint8", "uint64", "int64", "float32"])
def test_crossing_flags_do_not_depend_on_the_column_type(dtype):
    # a negated unsigned column wraps around: its down-crossings must not be lost
    df = pd.DataFrame({"A": A, "B": [1] * 8}).astype(dtype)
    got = hv.cross(df, "A", "B")
    assert got["CROSS_UP"].tolist() == UP and got["CROSS_DOWN"].tolist() == DOWN
    got = hv.cross_value(df[["A"]], "A", 1)
    assert got["CROSS_UP"].tolist() == UP and got["CROSS_DOWN"].tolist() == DOWN
    assert got["CROSS_DOWN"].dtype == bool


def test_crossing_keeps_the_row_labels():
    df = pd.DataFrame({"A": A, "B": [1] * 8}, index=list("abcdefgh"))
    got = hv.cross(df, "A", "B")
    assert list(got.index) == list("abcdefgh")
    assert got.loc["c", "CROSS_UP"] and got.loc["g", "CROSS_DOWN"]
    assert hv.cross_value(df, "A", 1)["CROSS_UP"].tolist() == UP


def test_same_column_nan_value_and_empty_table_flag_nothing(ab):
    same = hv.cross(ab, "A", "A")
    assert not same["CROSS_UP"].any() and not same["CROSS_DOWN"].any()
    nan = hv.cross_value(ab, "A", float("nan"))
    assert not nan["CROSS_UP"].any() and not nan["CROSS_DOWN"].any()
    empty = hv.cross(pd.DataFrame({"A": pd.Series([], dtype=float), "B": pd.Series([], dtype=float)}), "A", "B")
    assert len(empty) == 0 and list(empty.columns) == ["A", "B", "CROSS_UP", "CROSS_DOWN"]
    assert empty["CROSS_UP"].dtype == bool and empty["CROSS_DOWN"].dtype == bool


def test_crossing_copy_or_callers_table(ab):
    before = ab.copy()
    got = hv.cross(ab, "A", "B")
    assert got is not ab
    pd.testing.assert_frame_equal(ab, before)
    same = hv.cross(ab, "A", "B", "U", "D", True)
    assert same is ab and list(ab.columns) == ["A", "B", "U", "D"]
    assert ab["U"].tolist() == UP and ab["D"].tolist() == DOWN
    single = pd.DataFrame({"A": A})
    assert hv.cross_value(single, "A", 1, inplace="yes") is single
    assert list(single.columns) == ["A", "CROSS_UP", "CROSS_DOWN"]


def test_output_names_equal_to_each_other_or_to_an_input(ab):
    got = hv.cross(ab, "A", "B", "X", "X")
    assert list(got.columns) == ["A", "B", "X"] and got["X"].tolist() == DOWN
    # the flags are computed from the values read at the start
    got = hv.cross(ab, "A", "B", "A", "B")
    assert list(got.columns) == ["A", "B"]
    assert got["A"].tolist() == UP and got["B"].tolist() == DOWN
    got = hv.cross_value(pd.DataFrame({"A": A}), "A", 1, out_column_down="A")
    assert got.columns.tolist() == ["A", "CROSS_UP"] and got["A"].tolist() == DOWN


class Level:
    """Compares with numbers, cannot be negated."""

    def __init__(self, v):
        self.v = v

    def __gt__(self, other):
        return self.v > other

    def __le__(self, other):
        return self.v <= other


# pandas' error for negating text: Python's, or pyarrow's where pandas holds
# the text there
NEGATED_TEXT = "unary '-' not supported for dtype 'str'" if TEXT_BY_PYARROW else "bad operand type for unary -"


# Both flag columns are computed before either is written: a signal that
# compares but cannot be negated fails in the down step with the table as it was.
@pytest.mark.parametrize("table, call, message", [
    ({"A": ["a", "c", "b"], "B": ["b", "b", "b"]}, lambda df, **kw: hv.cross(df, "A", "B", **kw), NEGATED_TEXT),
    ({"A": ["a", "c", "b"], "B": ["b", "b", "b"]}, lambda df, **kw: hv.cross(df, "A", "B", "B", "A", **kw),
     NEGATED_TEXT),
    ({"A": [Level(0), Level(2), Level(0)]}, lambda df, **kw: hv.cross_value(df, "A", 1, **kw),
     "bad operand type for unary -"),
    ({"A": [Level(0), Level(2), Level(0)]}, lambda df, **kw: hv.cross_value(df, "A", 1, "A", **kw),
     "bad operand type for unary -"),
], ids=["cross", "cross-into-inputs", "cross_value", "cross_value-into-input"])
@pytest.mark.parametrize("inplace", [True, False])
def test_down_step_failure_leaves_the_table(table, call, message, inplace):
    df = pd.DataFrame(table)
    before = df.copy()
    with pytest.raises(TypeError, match=message):
        call(df, inplace=inplace)
    assert list(df.columns) == list(before.columns)
    pd.testing.assert_frame_equal(df, before)


def test_missing_column_writes_nothing(ab):
    before = ab.copy()
    with pytest.raises(KeyError, match="C"):
        hv.cross(ab, "A", "C", inplace=True)
    with pytest.raises(KeyError, match="Z"):
        hv.cross_value(ab, "Z", 1, inplace=True)
    pd.testing.assert_frame_equal(ab, before)


@pytest.mark.parametrize("call, exc, message", [
    (lambda df: hv.cross(df), TypeError, "cross() takes at least 3 positional arguments (1 given)"),
    (lambda df: hv.cross(df, "A"), TypeError, "cross() takes at least 3 positional arguments (2 given)"),
    (lambda df: hv.cross(df, "A", "B", "U", "D", False, 1), TypeError,
     "cross() takes at most 6 positional arguments (7 given)"),
    (lambda df: hv.cross(df, 0, "B"), TypeError, incorrect("column_a", "str", "int")),
    (lambda df: hv.cross(df, "A", None), TypeError, incorrect("column_b", "str", "NoneType")),
    (lambda df: hv.cross(df, "A", "B", out_column_down=None), TypeError, incorrect("out_column_down", "str", "NoneType")),
    (lambda df: hv.cross(df, "A", "B", 1, None), TypeError, incorrect("out_column_up", "str", "int")),
    (lambda df: hv.cross_value(df, "A"), TypeError, "cross_value() takes at least 3 positional arguments (2 given)"),
    # the value is converted before any other test
    (lambda df: hv.cross_value(df, 5, "1"), TypeError, "must be real number, not str"),
    (lambda df: hv.cross_value(df, "A", None), TypeError, "must be real number, not NoneType"),
    (lambda df: hv.cross_value(df, 5, 1), TypeError, incorrect("column", "str", "int")),
    (lambda df: hv.cross_value(df, "A", 1, out_column_up=b"U"), TypeError, incorrect("out_column_up", "str", "bytes")),
    (lambda df: hv.cross_value(df, "A", 1, value=1), TypeError,
     "cross_value() got multiple values for keyword argument 'value'"),
])
def test_crossing_argument_errors(ab, monkeypatch, call, exc, message):
    monkeypatch.setattr(pd.DataFrame, "copy", lambda self, *a, **k: pytest.fail("copied"))
    with pytest.raises(exc) as e:
        call(ab)
    assert str(e.value) == message


def test_crossing_looks_up_pd_at_call_time(ab, monkeypatch):
    mod = module_of("cross_value")
    made = []

    class PdSpy:
        def Series(self, *args, **kwargs):
            made.append((args, kwargs))
            return pd.Series(*args, **kwargs)

    monkeypatch.setattr(mod, "pd", PdSpy())
    hv.cross_value(ab, "A", 2)
    ((args, kwargs),) = made
    assert args == (2.0,) and type(args[0]) is float
    assert list(kwargs) == ["index"] and kwargs["index"].equals(ab.index)
    monkeypatch.delattr(mod, "pd")
    with pytest.raises(NameError, match="name 'pd' is not defined"):
        hv.cross_value(ab, "A", 2)


# --- above and below tests ---------------------------------------------------------------

@pytest.mark.parametrize("name, args, out, direct", [
    ("above_value", ("A", 1), "ABOVE", lambda d: ta.above_value(d.A, 1.0, asint=False)),
    ("below_value", ("A", 1), "BELOW", lambda d: ta.below_value(d.A, 1.0, asint=False)),
    ("above_value", ("A", 2.5, "HI"), "HI", lambda d: ta.above_value(d.A, 2.5, asint=False)),
    ("above", ("A", "B"), "ABOVE", lambda d: ta.above(d.A, d.B, asint=False)),
    ("below", ("A", "B"), "BELOW", lambda d: ta.below(d.A, d.B, asint=False)),
    ("below", ("B", "A", "LO"), "LO", lambda d: ta.below(d.B, d.A, asint=False)),
])
def test_above_below_equal_the_library(ab, name, args, out, direct):
    before = ab.copy()
    got = getattr(hv, name)(ab, *args)
    expected = ab.copy()
    expected[out] = direct(ab)
    pd.testing.assert_frame_equal(got, expected)
    assert got is not ab
    pd.testing.assert_frame_equal(ab, before)


def test_above_below_flags_on_the_example_table(ab):
    assert hv.above_value(ab, "A", 1)["ABOVE"].tolist() == [False, True, True, True, True, True, False, False]
    assert hv.below(ab, "A", "B")["BELOW"].tolist() == [True, True, False, False, False, True, True, True]


@pytest.mark.parametrize("name, args, kwargs, series, value", [
    ("above_value", ("A", 1), {}, ["A"], 1.0),
    ("below_value", ("A", True), {}, ["A"], 1.0),
    ("above_value", ("A",), {"value": np.float32(0.5)}, ["A"], 0.5),
    ("above", ("A", "B"), {}, ["A", "B"], None),
    ("below", ("A", "A"), {}, ["A", "A"], None),
])
def test_above_below_pass_the_series_and_a_new_float(ab, monkeypatch, recorder, name, args, kwargs, series, value):
    rec = recorder(pd.Series(True, index=ab.index))
    monkeypatch.setattr(module_of(name), "ta", rec)
    getattr(hv, name)(ab, *args, **kwargs)
    lib, got, kw = rec.call
    assert lib == name and kw == {"asint": False}
    assert [s.name for s in got if isinstance(s, pd.Series)] == series
    if value is not None:
        assert got[1] == value and type(got[1]) is float


def test_above_below_inplace_and_replacement(ab):
    assert hv.above_value(ab, "A", 1, inplace=True) is ab
    assert list(ab.columns) == ["A", "B", "ABOVE"]
    # the column tests share the default name: the later result replaces the earlier in place
    hv.above(ab, "B", "A", inplace=True)
    assert list(ab.columns) == ["A", "B", "ABOVE"]
    assert ab["ABOVE"].tolist() == [True, True, False, False, False, True, True, True]
    # an output name equal to an input column replaces it with the flags
    assert hv.below_value(ab, "A", 1, "A", True) is ab
    assert list(ab.columns) == ["A", "B", "ABOVE"]
    assert ab["A"].tolist() == [True, True, False, False, False, True, True, True]


@pytest.mark.parametrize("call, message", [
    (lambda df: hv.above_value(df, 5, "x"), "must be real number, not str"),
    (lambda df: hv.below_value(df, "A", [1]), "must be real number, not list"),
    (lambda df: hv.above_value(df, 0, 1), incorrect("column", "str", "int")),
    (lambda df: hv.below_value(df, "A", 1, None), incorrect("out_column", "str", "NoneType")),
    (lambda df: hv.above(df, "A", 1), incorrect("column_b", "str", "int")),
    (lambda df: hv.below(df, "A", "B", out_column=None), incorrect("out_column", "str", "NoneType")),
    (lambda df: hv.above(df, "A"), "above() takes at least 3 positional arguments (2 given)"),
    (lambda df: hv.below(df, "A", "B", "X", False, 0), "below() takes at most 5 positional arguments (6 given)"),
])
def test_above_below_argument_errors(ab, monkeypatch, call, message):
    monkeypatch.setattr(pd.DataFrame, "copy", lambda self, *a, **k: pytest.fail("copied"))
    with pytest.raises(TypeError) as e:
        call(ab)
    assert str(e.value) == message


def test_above_below_failures_write_nothing(ab, monkeypatch, recorder):
    before = ab.copy()
    with pytest.raises(KeyError, match="C"):
        hv.above(ab, "A", "C", inplace=True)
    boom = ValueError("boom")
    monkeypatch.setattr(module_of("below_value"), "ta", recorder(boom))
    with pytest.raises(ValueError) as e:
        hv.below_value(ab, "A", 1, inplace=True)
    assert e.value is boom
    pd.testing.assert_frame_equal(ab, before)


def test_storing_into_the_callers_table_raises_no_warning(ab):
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        hv.cross(ab, "A", "B", inplace=True)
        hv.cross_value(ab, "A", 1, "U", "D", inplace=True)
        hv.above(ab, "A", "B", inplace=True)
    assert list(ab.columns) == ["A", "B", "CROSS_UP", "CROSS_DOWN", "U", "D", "ABOVE"]
