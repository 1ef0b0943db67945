"""The indicator module frame: loading, function objects, binding, conversion,
type tests, `inplace`, column selection, late binding and error pass-through,
checked on a few of the modules. The argument errors and the series and
keywords that reach the library, over these modules and the volatility and
trend ones, are in test_ta_arguments.py."""
import importlib
import inspect
import sys

import numpy as np
import pandas as pd
import pytest

import halvik as hv

TA = "halvik.analysis.stock.ta."
MODULES = {
    "stoch": "momentum.ta_momentum_01", "cci": "momentum.ta_momentum_02",
    "rsi": "momentum.ta_momentum_03", "macd": "momentum.ta_momentum_04",
    "vwma": "moving_average.ta_moving_average_01", "trima": "moving_average.ta_moving_average_02",
    "hwma": "moving_average.ta_moving_average_03", "midprice": "moving_average.ta_moving_average_04",
    "ohlc4": "moving_average.ta_moving_average_05", "hl2": "moving_average.ta_moving_average_06",
    "hlc3": "moving_average.ta_moving_average_07", "sma": "moving_average.ta_moving_average_08",
    "ha": "candle.ta_candle_01",
}
CONCAT = [n for n in MODULES if n != "sma"]


def module_of(name):
    return importlib.import_module(TA + MODULES[name])


@pytest.fixture
def fake_ta(monkeypatch, recorder):
    """Replace a module's `ta` by a recorder; returns (recorder, function)."""
    def install(name, result=None):
        rec = recorder(result)
        monkeypatch.setattr(module_of(name), "ta", rec)
        return rec, getattr(module_of(name), name)
    return install


# --- loading and the function object ------------------------------------------

SIGNATURES = {
    "stoch": "(df: 'pd.DataFrame', columns: 'list[str]' = ['HIGH', 'LOW', 'CLOSE'], k: 'int' = 14, "
             "d: 'int' = 3, smooth_k: 'int' = 3, inplace: 'bool' = False) -> 'pd.DataFrame'",
    "cci": "(df: 'pd.DataFrame', columns: 'list[str]' = ['HIGH', 'LOW', 'CLOSE'], length: 'int' = 14, "
           "c: 'float' = 0.015, inplace: 'bool' = False) -> 'pd.DataFrame'",
    "rsi": "(df: 'pd.DataFrame', column: 'str' = 'CLOSE', length: 'int' = 14, scalar: 'float' = 100.0, "
           "drift: 'int' = 1, inplace: 'bool' = False) -> 'pd.DataFrame'",
    "macd": "(df: 'pd.DataFrame', column: 'str' = 'CLOSE', fast: 'int' = 12, slow: 'int' = 26, "
            "signal: 'int' = 9, inplace: 'bool' = False) -> 'pd.DataFrame'",
    "vwma": "(df: 'pd.DataFrame', columns: 'list[str]' = ['CLOSE', 'VOLUME'], offset: 'int' = 0, "
            "inplace: 'bool' = False) -> 'pd.DataFrame'",
    "trima": "(df: 'pd.DataFrame', columns: 'list[str]' = ['CLOSE'], offset: 'int' = 0, "
             "inplace: 'bool' = False) -> 'pd.DataFrame'",
    "hwma": "(df: 'pd.DataFrame', columns: 'list[str]' = ['CLOSE'], inplace: 'bool' = False) -> 'pd.DataFrame'",
    "midprice": "(df: 'pd.DataFrame', columns: 'list[str]' = ['HIGH', 'LOW'], inplace: 'bool' = False) "
                "-> 'pd.DataFrame'",
    "ohlc4": "(df: 'pd.DataFrame', columns: 'list[str]' = ['OPEN', 'HIGH', 'LOW', 'CLOSE'], "
             "inplace: 'bool' = False) -> 'pd.DataFrame'",
    "hl2": "(df: 'pd.DataFrame', columns: 'list[str]' = ['HIGH', 'LOW'], inplace: 'bool' = False) -> 'pd.DataFrame'",
    "hlc3": "(df: 'pd.DataFrame', columns: 'list[str]' = ['HIGH', 'LOW', 'CLOSE'], inplace: 'bool' = False) "
            "-> 'pd.DataFrame'",
    "sma": "(df: 'pd.DataFrame', length: 'int' = 10, column: 'str' = 'CLOSE', out_column: 'Optional[str]' = None, "
           "inplace: 'bool' = False) -> 'pd.DataFrame'",
    "ha": "(df: 'pd.DataFrame', columns: 'list[str]' = ['OPEN', 'HIGH', 'LOW', 'CLOSE'], inplace: 'bool' = False) "
          "-> 'pd.DataFrame'",
}


@pytest.mark.parametrize("name", list(MODULES))
def test_module_and_function_object(name):
    mod = module_of(name)
    fn = getattr(hv, name)
    assert fn is getattr(mod, name) is getattr(importlib.import_module(TA + MODULES[name]), name)
    assert mod.__doc__ == f"{name} 지표\n\n"
    body = [k for k in vars(mod) if not k.startswith("__") or k == "__all__"]
    if name == "sma":
        assert body == ["Optional", "pd", "ta", "sma"]
    else:
        assert body == ["__all__", "pd", "ta", name]
        assert mod.__all__ == [name]
    assert mod.pd is sys.modules["pandas"] and mod.ta is sys.modules["pandas_ta"]
    assert fn.__name__ == fn.__qualname__ == name
    assert fn.__module__ == TA + MODULES[name]
    assert fn.__kwdefaults__ is None
    assert str(inspect.signature(fn)) == SIGNATURES[name]
    assert list(fn.__annotations__)[-1] == "return"
    # every help text keeps the layout: a leading line break, indented lines, a closing indent
    doc = fn.__doc__
    assert doc.startswith("\n    ") and doc.endswith("\n    ")
    assert all(line.startswith("    ") for line in doc.split("\n")[1:] if line)


def test_sma_wildcard_import_gives_every_public_attribute():
    ns = {}
    exec("from halvik.analysis.stock.ta.moving_average.ta_moving_average_08 import *", ns)
    assert sorted(k for k in ns if k != "__builtins__") == ["Optional", "pd", "sma", "ta"]


@pytest.mark.parametrize("name, title", [
    ("stoch", "스토케스틱 오실레이터 (Stochastic Oscillator)"),
    ("cci", "CCI (Commodity Channel Index)"),
    ("rsi", "상대강도지수(RSI: Relative Strength Index)"),
    ("macd", "MACD (Moving Average Convergence Divergence)"),
    ("vwma", "Volume Weighted Moving Average (VWMA)"),
    ("trima", "Triangular Moving Average (TRIMA)"),
    ("hwma", "HWMA (Holt-Winter Moving Average)"),
    ("midprice", "Indicator: Midprice"),
    ("ohlc4", "Indicator: OHLC4"),
    ("hl2", "Indicator: HL2"),
    ("hlc3", "Indicator: HLC3"),
    ("sma", "단순이동평균(SMA: Simple Moving Average) 계산 함수"),
    ("ha", "Heikin Ashi Candles (HA)"),
])
def test_help_text_title_and_shared_lines(name, title):
    lines = [line.strip() for line in getattr(hv, name).__doc__.split("\n")]
    assert lines[1] == title
    if name == "sma":
        assert ":param pd.DataFrame df: 가격 데이터를 포함한 데이터프레임" in lines
        assert ":param bool inplace: True면 계산 결과를 입력 데이터프레임에 추가. 디폴트 False" in lines
        assert ":return pd.DataFrame: 출력 데이터프레임" in lines
        assert "##### 예제 코드" not in lines
    else:
        assert ":param pd.DataFrame df: 가격 데이터를 포함한 pandas 데이터프레임" in lines
        assert ":return pd.DataFrame: 계산된 데이터 컬럼이 포함된 pandas 데이터프레임" in lines
        assert lines[lines.index("##### 예제 코드") + 2].startswith(">>> ")
        at = [i for i, line in enumerate(lines) if line.startswith(":param bool inplace:")]
        assert len(at) == 1 and lines[at[0] + 1].endswith("디폴트는 False.")


# --- binding ------------------------------------------------------------------

@pytest.mark.parametrize("call, message", [
    (lambda df: hv.macd(df, "CLOSE", 12, 26, 9, False, 1), "macd() takes at most 6 positional arguments (7 given)"),
    (lambda df: hv.macd(), "macd() takes at least 1 positional argument (0 given)"),
    (lambda df: hv.macd(column="CLOSE"), "macd() takes at least 1 positional argument (0 given)"),
    (lambda df: hv.cci(df, [], 1, 1.0, False, 0), "cci() takes at most 5 positional arguments (6 given)"),
    (lambda df: hv.macd(df, "CLOSE", fast=12, column="CLOSE"), "macd() got multiple values for keyword argument 'column'"),
    (lambda df: hv.macd(df, length=12), "macd() got an unexpected keyword argument 'length'"),
    (lambda df: hv.trima(df, length=10), "trima() got an unexpected keyword argument 'length'"),
    (lambda df: hv.hwma(df, offset=0), "hwma() got an unexpected keyword argument 'offset'"),
    (lambda df: hv.hl2(df, offset=0), "hl2() got an unexpected keyword argument 'offset'"),
    (lambda df: hv.ha(df, ["OPEN"], False, 1), "ha() takes at most 3 positional arguments (4 given)"),
    # binding errors come first, before conversions and type tests
    (lambda df: hv.rsi(df, None, scalar="x", foo=1), "rsi() got an unexpected keyword argument 'foo'"),
])
def test_binding_errors(prices, call, message):
    with pytest.raises(TypeError) as e:
        call(prices)
    assert str(e.value) == message


# --- conversion and exact type tests ------------------------------------------

def incorrect(name, expected, got):
    return f"Argument '{name}' has incorrect type (expected {expected}, got {got})"


def test_float_parameters_reach_the_library_as_new_floats(prices, fake_ta):
    rec, rsi = fake_ta("rsi")
    for given, expected in [(50, 50.0), (True, 1.0), (np.float32(2.5), 2.5), (np.int64(7), 7.0)]:
        rsi(prices, scalar=given)
        value = rec.calls[-1][2]["scalar"]
        assert type(value) is float and value == expected
    rec, cci = fake_ta("cci")
    cci(prices, ["HIGH", "LOW", "CLOSE"], 20, 1)
    assert rec.call[2] == {"length": 20, "c": 1.0} and type(rec.call[2]["c"]) is float


def test_integer_parameters_reach_the_library_as_the_very_object(prices, fake_ta):
    rec, macd = fake_ta("macd")
    fast, slow, signal = 10**20, 10**20 + 1, -(10**20)
    macd(prices, "OPEN", fast, slow=slow, signal=signal)
    name, args, kwargs = rec.call
    assert list(kwargs) == ["fast", "slow", "signal"]
    assert kwargs["fast"] is fast and kwargs["slow"] is slow and kwargs["signal"] is signal
    assert len(args) == 1 and args[0].equals(prices["OPEN"])


# --- what reaches the library --------------------------------------------------

def test_default_column_list_is_one_shared_object(prices, fake_ta):
    rec, stoch = fake_ta("stoch")
    default = stoch.__defaults__[0]
    stoch(prices)
    stoch(prices)
    assert stoch.__defaults__[0] is default == ["HIGH", "LOW", "CLOSE"]
    default.append("OPEN")  # reading the default through introspection reaches the very list
    try:
        stoch(prices)
        assert [s.name for s in rec.calls[-1][1]] == ["HIGH", "LOW", "CLOSE", "OPEN"]
    finally:
        default.pop()


@pytest.mark.parametrize("name, args, lookups", [
    ("stoch", (["HIGH", "NOPE"],), []),   # column lists are read before the library is looked up
    ("ha", (), []),
    ("rsi", ("NOPE",), ["rsi"]),          # a single column after it
    ("sma", (10, "NOPE"), ["sma"]),
])
def test_missing_column_raises_the_key_error_and_the_library_is_not_called(prices, fake_ta, name, args, lookups):
    rec, fn = fake_ta(name)
    table = prices.drop(columns=["OPEN"])
    before = table.copy()
    with pytest.raises(KeyError):
        fn(table, *args)
    assert rec.lookups == lookups and rec.calls == []
    pd.testing.assert_frame_equal(table, before)


def test_library_errors_pass_through_unchanged(prices, fake_ta):
    boom = ValueError("library says no")
    rec, macd = fake_ta("macd", boom)
    before = prices.copy()
    with pytest.raises(ValueError) as e:
        macd(prices, inplace=True)
    assert e.value is boom
    pd.testing.assert_frame_equal(prices, before)
    rec, ha = fake_ta("ha", boom)
    with pytest.raises(ValueError) as e:
        ha(prices)
    assert e.value is boom


def test_concatenation_error_passes_through(prices, fake_ta):
    _, rsi = fake_ta("rsi", 42)
    with pytest.raises(TypeError, match="cannot concatenate object of type"):
        rsi(prices)


# --- the working table and inplace ---------------------------------------------

class Table(pd.DataFrame):
    """A table that counts its copies."""
    copies = []

    def copy(self, *args, **kwargs):
        Table.copies.append((args, kwargs))
        return super().copy(*args, **kwargs)


@pytest.mark.parametrize("inplace, copied", [
    (False, True), (None, True), (0, True), ("", True), ([], True),
    (True, False), (1, False), ("no", False), ([0], False),
])
def test_inplace_is_read_for_truth_and_decides_the_copy_only(prices, inplace, copied):
    table = Table(prices)
    before = prices.copy()
    for name in CONCAT:
        Table.copies = []
        got = getattr(hv, name)(table, inplace=inplace)
        assert Table.copies == ([((), {})] if copied else [])
        assert got is not table
        assert list(table.columns) == list(before.columns)
    pd.testing.assert_frame_equal(pd.DataFrame(table), before)


def test_inplace_whose_truth_fails_raises_before_the_copy(prices, fake_ta):
    class Undecided:
        def __bool__(self):
            raise RuntimeError("no truth")

    rec, vwma = fake_ta("vwma")
    table = Table(prices)
    Table.copies = []
    with pytest.raises(RuntimeError, match="no truth"):
        vwma(table, inplace=Undecided())
    assert Table.copies == [] and rec.calls == []


def test_without_copy_the_library_reads_the_callers_columns(prices, fake_ta):
    rec, rsi = fake_ta("rsi")
    rsi(prices, inplace=True)
    rsi(prices)
    same, copied = rec.calls[0][1][0], rec.calls[1][1][0]
    assert np.shares_memory(same.to_numpy(), prices["CLOSE"].to_numpy())
    assert not np.shares_memory(copied.to_numpy(), prices["CLOSE"].to_numpy())


def test_table_is_not_tested(fake_ta):
    _, rsi = fake_ta("rsi")
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'copy'"):
        rsi(None)
    with pytest.raises(TypeError, match="not subscriptable"):
        rsi(None, inplace=True)


# --- late binding of pd and ta ---------------------------------------------------

def test_pd_and_ta_are_looked_up_at_every_call(prices, monkeypatch, recorder):
    mod = module_of("ohlc4")
    rec = recorder(pd.Series(0.0, index=prices.index, name="X"))
    monkeypatch.setattr(mod, "ta", rec)
    joined = []

    class FakePd:
        @staticmethod
        def concat(objs, **kwargs):
            joined.append((objs, kwargs))
            return "joined"

    monkeypatch.setattr(mod, "pd", FakePd)
    assert hv.ohlc4(prices) == "joined"
    (objs, kwargs), = joined
    assert type(objs) is list and len(objs) == 2 and objs[1] is rec.result
    assert kwargs == {"axis": 1} and type(kwargs["axis"]) is int
    monkeypatch.delattr(mod, "ta")
    with pytest.raises(NameError, match="name 'ta' is not defined"):
        hv.ohlc4(prices)


def test_a_builtin_of_the_name_serves_when_the_module_has_none(prices, monkeypatch, recorder):
    import builtins
    mod = module_of("hl2")
    rec = recorder(pd.Series(1.0, index=prices.index, name="HL"))
    monkeypatch.delattr(mod, "ta")
    monkeypatch.setattr(builtins, "ta", rec, raising=False)
    got = hv.hl2(prices)
    assert rec.lookups == ["hl2"] and list(got.columns)[-1] == "HL"


# --- the column write of sma ----------------------------------------------------

def test_sma_copy_or_callers_table(prices):
    got = hv.sma(prices)
    assert got is not prices and "SMA_10" not in prices and list(got.columns)[-1] == "SMA_10"
    same = hv.sma(prices, 5, "CLOSE", "MA5", True)
    assert same is prices and list(prices.columns)[-1] == "MA5"


def test_sma_replaces_a_column_in_its_place(prices):
    table = prices.copy()
    expected = table["CLOSE"].rolling(10).mean()
    position = list(table.columns).index("CLOSE")
    assert hv.sma(table, out_column="CLOSE", inplace=True) is table
    assert list(table.columns).index("CLOSE") == position
    pd.testing.assert_series_equal(table["CLOSE"], expected, check_names=False)
    hv.sma(table, inplace=True)
    hv.sma(table, inplace=True)
    assert list(table.columns).count("SMA_10") == 1


@pytest.mark.parametrize("length, label", [(10, "SMA_10"), (-3, "SMA_-3"), (10**20, f"SMA_{10**20}")])
def test_sma_default_label_is_the_length_as_given(prices, fake_ta, length, label):
    rec, sma = fake_ta("sma", pd.Series(1.0, index=prices.index))
    got = sma(prices, length)
    assert rec.call[2]["length"] is length
    assert list(got.columns)[-1] == label


def test_sma_label_is_settled_before_the_library_is_looked_up(prices, fake_ta):
    rec, sma = fake_ta("sma", pd.Series(1.0, index=prices.index))
    with pytest.raises(ValueError, match="integer string conversion"):
        sma(prices, 10**5000)  # too many digits to write out
    assert rec.lookups == [] and rec.calls == []


@pytest.mark.parametrize("call, message", [
    (lambda df: hv.sma(df, "CLOSE"), incorrect("length", "int", "str")),
    (lambda df: hv.sma(df, length=10.0), incorrect("length", "int", "float")),
    (lambda df: hv.sma(df, length=True), incorrect("length", "int", "bool")),
    (lambda df: hv.sma(df, column=None), incorrect("column", "str", "NoneType")),
    (lambda df: hv.sma(df, out_column=5), incorrect("out_column", "str", "int")),
    (lambda df: hv.sma(df, 1.5, None, 5), incorrect("length", "int", "float")),
])
def test_sma_type_errors(prices, call, message):
    before = prices.copy()
    with pytest.raises(TypeError) as e:
        call(prices)
    assert str(e.value) == message
    pd.testing.assert_frame_equal(prices, before)


def test_sma_library_failure_leaves_the_callers_table(prices, fake_ta):
    boom = RuntimeError("x")
    _, sma = fake_ta("sma", boom)
    before = prices.copy()
    with pytest.raises(RuntimeError):
        sma(prices, inplace=True)
    pd.testing.assert_frame_equal(prices, before)


def test_sma_assignment_raises_no_chained_assignment_warning(prices):
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        hv.sma(prices)
        hv.sma(prices.copy(), inplace=True)


def test_traceback_names_the_function_and_its_module(prices):
    import traceback
    with pytest.raises(KeyError) as e:
        hv.rsi(prices, "NOPE")
    frames = [f for f in traceback.extract_tb(e.value.__traceback__) if f.name.endswith("rsi")]
    assert frames and frames[0].filename == "halvik/analysis/stock/ta/momentum/ta_momentum_03"
