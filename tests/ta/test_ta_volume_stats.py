"""The volume indicators, the return and drawdown measures and the rolling
statistics: module objects, argument handling, what reaches the library, and
each result against a direct call of the indicator library."""
import importlib
import inspect

import numpy as np
import pandas as pd
import pandas_ta as ta
import pytest

import halvik as hv
from pandas_major import PANDAS_MAJOR

TA = "halvik.analysis.stock.ta."

# pandas-ta's volume profile fails inside the library under pandas 3; ours
# then fails exactly as a direct call does
VP_FAILS_IN_THE_LIBRARY = PANDAS_MAJOR >= 3


def assert_fails_as_the_library(ours, direct):
    with pytest.raises(Exception) as want:
        direct()
    with pytest.raises(Exception) as got:
        ours()
    assert type(got.value) is type(want.value) and str(got.value) == str(want.value)
MODULES = {
    "kvo": "volume.ta_volume_01", "mfi": "volume.ta_volume_02", "adosc": "volume.ta_volume_03",
    "eom": "volume.ta_volume_04", "nvi": "volume.ta_volume_05", "pvi": "volume.ta_volume_06",
    "efi": "volume.ta_volume_07", "vp": "volume.ta_volume_08", "cmf": "volume.ta_volume_09",
    "ad": "volume.ta_volume_10", "pvr": "volume.ta_volume_11", "pvt": "volume.ta_volume_12",
    "pvol": "volume.ta_volume_13", "obv": "volume.ta_volume_14",
    "percent_return": "performance.ta_performance_01", "log_return": "performance.ta_performance_02",
    "drawdown": "performance.ta_performance_03",
    "quantile": "statistics.ta_statistics_01", "skew": "statistics.ta_statistics_02",
    "stdev": "statistics.ta_statistics_03", "median": "statistics.ta_statistics_04",
    "mad": "statistics.ta_statistics_05", "variance": "statistics.ta_statistics_06",
    "kurtosis": "statistics.ta_statistics_07", "zscore": "statistics.ta_statistics_08",
    "entropy": "statistics.ta_statistics_09",
}
STATS = ["quantile", "skew", "stdev", "median", "mad", "variance", "kurtosis", "zscore", "entropy"]
HLCV, HLCVO, CV = ["HIGH", "LOW", "CLOSE", "VOLUME"], ["HIGH", "LOW", "CLOSE", "VOLUME", "OPEN"], ["CLOSE", "VOLUME"]


def module_of(name):
    return importlib.import_module(TA + MODULES[name])


def incorrect(name, expected, got):
    return f"Argument '{name}' has incorrect type (expected {expected}, got {got})"


@pytest.fixture
def fake_ta(monkeypatch, recorder):
    def install(name, result=None):
        rec = recorder(result)
        monkeypatch.setattr(module_of(name), "ta", rec)
        return rec, getattr(module_of(name), name)
    return install


# --- module and function objects ----------------------------------------------

DEFAULTS = {
    "kvo": (HLCV, 34, 55, 13, False), "mfi": (HLCV, 14, 1, False), "adosc": (HLCVO, 12, 26, False),
    "eom": (HLCV, 14, 100000000, False), "nvi": (CV, 13, 1000, False), "pvi": (CV, 13, 1000, False),
    "efi": (CV, 13, 1, False), "vp": (CV, 10, False), "cmf": (HLCVO, 20, False), "ad": (HLCVO, False),
    "pvr": (CV, False), "pvt": (CV, False), "pvol": (CV, False), "obv": (CV, False),
    "percent_return": ("CLOSE", 1, False, False), "log_return": ("CLOSE", 1, False, False),
    "drawdown": ("CLOSE", False), "quantile": ("CLOSE", 30, 0.0, False), "entropy": ("CLOSE", 10, False),
    **{n: ("CLOSE", 30, False) for n in ["skew", "stdev", "median", "mad", "variance", "kurtosis", "zscore"]},
}

TITLES = {
    "kvo": "클린저 거래량 오실레이터 (Klinger Volume Oscillator)",
    "mfi": "자금 흐름 지수 (Money Flow Index)",
    "adosc": "매집/분산 오실레이터 (Accumulation/Distribution Oscillator) 또는 Chaikin 오실레이터",
    "eom": "Ease of Movement 지표",
    "nvi": "음수 거래량 지수 (Negative Volume Index)",
    "pvi": "양수 거래량 지수 (Positive Volume Index)",
    "efi": "엘더 포스 지수 (Elder's Force Index)",
    "vp": "거래량 분포 (Volume Profile)",
    "cmf": "Chaikin 자금흐름 (Money Flow) 지표",
    "ad": "매집/분산 지표 (Accumulation/Distribution)",
    "pvr": "가격 거래량 순위 (Price Volume Rank) 지표",
    "pvt": "가격-거래량 추세 (Price-Volume Trend) 지표",
    "pvol": "가격-거래량 곱 지표 (Price-Volume)",
    "obv": "잔고 거래량 (On Balance Volume: OBV) 지표",
    "percent_return": "퍼센트 수익률 (Percent Return)",
    "log_return": "로그 수익률 (Log Return)",
    "drawdown": "고점대비 하락 (Draw Down)",
    "quantile": "이동 분위수 (Rolling Quantile)",
    "median": "이동 중앙값 (Rolling Median)",
    "mad": "이동 평균절대편차 (Rolling Mean Absolute Deviation)",
    "stdev": "이동 표준편차 (Rolling Standard Deviation)",
    "variance": "이동 분산 (Rolling Variance)",
    "skew": "이동 왜도 (Rolling Skew)",
    "kurtosis": "이동 첨도 (Rolling Kurtosis)",
    "zscore": "이동 Z-스코어 (Rolling Z Score)",
    "entropy": "이동 엔트로피(Entropy)",
}


@pytest.mark.parametrize("name", list(MODULES))
def test_module_and_function_object(name):
    mod = module_of(name)
    fn = getattr(hv, name)
    assert fn is getattr(mod, name)
    assert importlib.import_module(TA + MODULES[name]) is mod
    assert mod.__doc__ == ("Draw Down 지표\n\n" if name == "drawdown" else f"{name} 지표\n\n")
    assert mod.__all__ == [name]
    assert [k for k in vars(mod) if not k.startswith("__")] == ["pd", "ta", name]
    assert mod.pd is pd and mod.ta is ta
    assert fn.__name__ == fn.__qualname__ == name and fn.__module__ == mod.__name__
    assert fn.__defaults__ == DEFAULTS[name] and fn.__kwdefaults__ is None
    ann = fn.__annotations__
    assert list(ann)[0] == "df" and ann["df"] == "pd.DataFrame" and list(ann)[-1] == "return"
    assert ann["return"] == "pd.DataFrame" and ann["inplace"] == "bool"
    params = list(inspect.signature(fn).parameters.values())
    assert all(p.kind is p.POSITIONAL_OR_KEYWORD for p in params) and params[-1].name == "inplace"


def test_signatures_of_each_shape():
    assert str(inspect.signature(hv.kvo)) == (
        "(df: 'pd.DataFrame', columns: 'list[str]' = ['HIGH', 'LOW', 'CLOSE', 'VOLUME'], fast: 'int' = 34, "
        "long: 'int' = 55, length_sig: 'int' = 13, inplace: 'bool' = False) -> 'pd.DataFrame'")
    assert str(inspect.signature(hv.percent_return)) == (
        "(df: 'pd.DataFrame', column: 'str' = 'CLOSE', length: 'int' = 1, cumulative: 'bool' = False, "
        "inplace: 'bool' = False) -> 'pd.DataFrame'")
    assert str(inspect.signature(hv.quantile)) == (
        "(df: 'pd.DataFrame', column: 'str' = 'CLOSE', length: 'int' = 30, q: 'float' = 0.0, "
        "inplace: 'bool' = False) -> 'pd.DataFrame'")
    assert str(inspect.signature(hv.vp)) == (
        "(df: 'pd.DataFrame', columns: 'list[str]' = ['CLOSE', 'VOLUME'], width: 'int' = 10, "
        "inplace: 'bool' = False) -> 'pd.DataFrame'")


@pytest.mark.parametrize("name", list(MODULES))
def test_help_text_layout(name):
    doc = getattr(hv, name).__doc__
    lines = doc.split("\n")
    if name in STATS:
        # the rolling statistics open with the title itself, unindented
        assert lines[0] == TITLES[name]
    else:
        assert lines[0] == "" and lines[1] == "    " + TITLES[name]
    assert doc.endswith("\n    ")
    assert all(line.startswith("    ") or line == "" for line in lines[1:])
    stripped = [line.strip() for line in lines]
    assert ":param pd.DataFrame df: 가격 데이터를 포함한 pandas 데이터프레임" in stripped
    assert ":return pd.DataFrame: 계산된 데이터 컬럼이 포함된 pandas 데이터프레임" in stripped
    at = stripped.index("##### 예제 코드")
    assert stripped[at - 2:at] == ["", ""] and stripped[at + 1] == "" and stripped[at + 2].startswith(">>> ")
    inplace = [i for i, s in enumerate(stripped) if s.startswith(":param bool inplace:")]
    assert len(inplace) == 1 and lines[inplace[0] + 1].startswith("      ")
    assert stripped[inplace[0] + 1].endswith("디폴트는 False.")
    # one entry per parameter, in signature order
    documented = [s.split(":")[1].split()[-1] for s in stripped if s.startswith(":param ")]
    assert documented == list(inspect.signature(getattr(hv, name)).parameters)


def test_help_text_fragments_quoted_verbatim():
    assert "    :param int fast: fast 인수. 디폴트 34.\n" in hv.kvo.__doc__
    assert "    :param int divisor: 거래량을 나누는 수. 디폴트 100000000.\n" in hv.eom.__doc__
    assert '>>> print(df2[["KVO_34_55_13", "KVOs_34_55_13"]])' in hv.kvo.__doc__
    assert '>>> df = hv.daily_stock("005930", "20230101", "20230630")' in hv.drawdown.__doc__
    assert ">>> from halvik.analysis.stock.ta import *" in hv.pvt.__doc__
    assert "hv.pvt(" not in hv.pvt.__doc__
    for name in ["zscore", "entropy"]:  # the two statistics with a description line
        lines = getattr(hv, name).__doc__.split("\n")
        assert lines[1] == "" and lines[2].startswith("    ") and lines[3] == ""
    for name in ["skew", "kurtosis", "median"]:
        assert getattr(hv, name).__doc__.split("\n")[2].startswith("    :param pd.DataFrame df:")


# --- results against the library ----------------------------------------------

# (function, positional args after df, keyword args, the library call it stands for)
CONCAT_CASES = [
    ("kvo", (), {}, lambda d: ta.kvo(d.HIGH, d.LOW, d.CLOSE, d.VOLUME, fast=34, slow=55, signal=13)),
    # the slow and signal windows take effect under the library's names
    ("kvo", (), {"fast": 10, "long": 20, "length_sig": 5},
     lambda d: ta.kvo(d.HIGH, d.LOW, d.CLOSE, d.VOLUME, fast=10, slow=20, signal=5)),
    ("mfi", (), {}, lambda d: ta.mfi(d.HIGH, d.LOW, d.CLOSE, d.VOLUME, length=14, drift=1)),
    ("mfi", (HLCV, 7, 2), {}, lambda d: ta.mfi(d.HIGH, d.LOW, d.CLOSE, d.VOLUME, length=7, drift=2)),
    ("adosc", (), {}, lambda d: ta.adosc(d.HIGH, d.LOW, d.CLOSE, d.VOLUME, d.OPEN, fast=12, slow=26)),
    ("adosc", (HLCV, 3, 10), {}, lambda d: ta.adosc(d.HIGH, d.LOW, d.CLOSE, d.VOLUME, fast=3, slow=10)),
    ("eom", (), {}, lambda d: ta.eom(d.HIGH, d.LOW, d.CLOSE, d.VOLUME, length=14, divisor=100000000)),
    ("eom", (), {"length": 5, "divisor": 1000}, lambda d: ta.eom(d.HIGH, d.LOW, d.CLOSE, d.VOLUME, length=5, divisor=1000)),
    ("nvi", (), {}, lambda d: ta.nvi(d.CLOSE, d.VOLUME, length=13, initial=1000)),
    ("pvi", (), {}, lambda d: ta.pvi(d.CLOSE, d.VOLUME, length=13, initial=1000)),
    ("pvi", (CV, 5, 100), {}, lambda d: ta.pvi(d.CLOSE, d.VOLUME, length=5, initial=100)),
    ("efi", (), {}, lambda d: ta.efi(d.CLOSE, d.VOLUME, length=13, drift=1)),
    ("efi", (["OPEN", "VOLUME"], 4), {}, lambda d: ta.efi(d.OPEN, d.VOLUME, length=4, drift=1)),
    ("cmf", (), {}, lambda d: ta.cmf(d.HIGH, d.LOW, d.CLOSE, d.VOLUME, d.OPEN, length=20)),
    ("ad", (), {}, lambda d: ta.ad(d.HIGH, d.LOW, d.CLOSE, d.VOLUME, d.OPEN)),
    ("ad", (HLCV,), {}, lambda d: ta.ad(d.HIGH, d.LOW, d.CLOSE, d.VOLUME)),
    ("pvr", (), {}, lambda d: ta.pvr(d.CLOSE, d.VOLUME)),
    ("pvt", (), {}, lambda d: ta.pvt(d.CLOSE, d.VOLUME)),
    ("pvol", (), {}, lambda d: ta.pvol(d.CLOSE, d.VOLUME)),
    ("obv", (), {}, lambda d: ta.obv(d.CLOSE, d.VOLUME)),
    ("obv", (), {"inplace": True}, lambda d: ta.obv(d.CLOSE, d.VOLUME)),
    ("vp", (), {}, lambda d: ta.vp(d.CLOSE, d.VOLUME, width=10)),
    ("vp", (["OPEN", "VOLUME"], 4), {}, lambda d: ta.vp(d.OPEN, d.VOLUME, width=4)),
    ("percent_return", (), {}, lambda d: ta.percent_return(d.CLOSE, length=1, cumulative=False)),
    ("percent_return", ("OPEN", 5, True), {}, lambda d: ta.percent_return(d.OPEN, length=5, cumulative=True)),
    ("log_return", (), {}, lambda d: ta.log_return(d.CLOSE, length=1, cumulative=False)),
    ("log_return", (), {"length": 3, "cumulative": True, "inplace": True},
     lambda d: ta.log_return(d.CLOSE, length=3, cumulative=True)),
    ("drawdown", (), {}, lambda d: ta.drawdown(d.CLOSE)),
    ("drawdown", ("HIGH", True), {}, lambda d: ta.drawdown(d.HIGH)),
]


@pytest.mark.parametrize("name, args, kwargs, direct", CONCAT_CASES,
                         ids=[f"{c[0]}-{i}" for i, c in enumerate(CONCAT_CASES)])
def test_joined_result_equals_direct_library_call(prices, name, args, kwargs, direct):
    before = prices.copy()
    if name == "vp" and VP_FAILS_IN_THE_LIBRARY:
        assert_fails_as_the_library(lambda: getattr(hv, name)(prices, *args, **kwargs), lambda: direct(prices))
        pd.testing.assert_frame_equal(prices, before)
        return
    got = getattr(hv, name)(prices, *args, **kwargs)
    out = direct(prices)
    assert out is not None
    pd.testing.assert_frame_equal(got, pd.concat([prices, out], axis=1))
    added = [out.name] if isinstance(out, pd.Series) else list(out.columns)
    assert list(got.columns) == list(prices.columns) + added
    # a new table, whatever inplace says; the caller's stays as it was
    assert got is not prices
    pd.testing.assert_frame_equal(prices, before)


STORE_CASES = [
    ("quantile", (), {}, lambda d: ta.quantile(d.CLOSE, length=30, q=0.0)),
    ("quantile", ("OPEN", 10, 0.25), {}, lambda d: ta.quantile(d.OPEN, length=10, q=0.25)),
    ("quantile", (), {"q": 1}, lambda d: ta.quantile(d.CLOSE, length=30, q=1.0)),
    ("skew", (), {}, lambda d: ta.skew(d.CLOSE, length=30)),
    ("stdev", (), {}, lambda d: ta.stdev(d.CLOSE, length=30)),
    ("stdev", ("VOLUME", 5), {}, lambda d: ta.stdev(d.VOLUME, length=5)),
    ("median", (), {}, lambda d: ta.median(d.CLOSE, length=30)),
    ("mad", (), {"length": 7}, lambda d: ta.mad(d.CLOSE, length=7)),
    ("variance", (), {}, lambda d: ta.variance(d.CLOSE, length=30)),
    ("kurtosis", (), {}, lambda d: ta.kurtosis(d.CLOSE, length=30)),
    ("zscore", (), {}, lambda d: ta.zscore(d.CLOSE, length=30)),
    ("zscore", ("VOLUME", 20), {}, lambda d: ta.zscore(d.VOLUME, length=20)),
    ("entropy", (), {}, lambda d: ta.entropy(d.CLOSE, length=10)),
]


@pytest.mark.parametrize("name, args, kwargs, direct", STORE_CASES,
                         ids=[f"{c[0]}-{i}" for i, c in enumerate(STORE_CASES)])
def test_stored_result_equals_direct_library_call(prices, name, args, kwargs, direct):
    before = prices.copy()
    got = getattr(hv, name)(prices, *args, **kwargs)
    out = direct(prices)
    expected = prices.copy()
    expected[out.name] = out
    pd.testing.assert_frame_equal(got, expected)
    assert got is not prices
    pd.testing.assert_frame_equal(prices, before)


@pytest.mark.parametrize("name", STATS)
def test_statistics_inplace_store_into_the_callers_table(prices, name):
    fn = getattr(hv, name)
    n = len(prices.columns)
    same = fn(prices, inplace=True)
    assert same is prices and len(prices.columns) == n + 1
    label = prices.columns[-1]
    first = prices[label].copy()
    # the same label again: overwritten in place, no second column
    assert fn(prices, inplace=1) is prices and len(prices.columns) == n + 1
    pd.testing.assert_series_equal(prices[label], first)
    # None and 0 read as false: a new table, the caller's unchanged
    for flag in (None, 0):
        other = fn(prices, "OPEN", inplace=flag)
        assert other is not prices and len(prices.columns) == n + 1


def test_statistics_result_label_equal_to_a_column_replaces_it_in_place(prices):
    prices.insert(1, "STDEV_30", 0.0)
    cols = list(prices.columns)
    hv.stdev(prices, inplace=True)
    assert list(prices.columns) == cols
    pd.testing.assert_series_equal(prices["STDEV_30"], ta.stdev(prices.CLOSE, length=30))


def test_statistics_library_returning_nothing_leaves_the_table(prices, fake_ta):
    rec, fn = fake_ta("median", None)
    before = prices.copy()
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'name'"):
        fn(prices, inplace=True)
    pd.testing.assert_frame_equal(prices, before)


def test_concatenating_twice_keeps_both_columns(prices):
    twice = hv.obv(hv.obv(prices))
    assert list(twice.columns[len(prices.columns):]) == ["OBV", "OBV"]


# --- the volume profile's join by row label -------------------------------------

@pytest.mark.skipif(VP_FAILS_IN_THE_LIBRARY, reason="pandas-ta's vp fails under pandas 3 (tested above)")
def test_volume_profile_fills_the_first_rows(prices):
    got = hv.vp(prices)
    prof = ta.vp(prices.CLOSE, prices.VOLUME, width=10)
    assert len(prof) == 10 < len(prices)
    assert list(got.index) == list(prices.index)
    pd.testing.assert_frame_equal(got.loc[:9, prof.columns], prof.astype(got[prof.columns].dtypes))
    assert got.loc[10:, prof.columns].isna().all().all()
    pd.testing.assert_frame_equal(got[prices.columns], prices)


def test_volume_profile_joins_other_row_labels_by_label_alone(prices):
    dated = prices.set_index("DATE")
    if VP_FAILS_IN_THE_LIBRARY:
        assert_fails_as_the_library(lambda: hv.vp(dated, width=5), lambda: ta.vp(dated.CLOSE, dated.VOLUME, width=5))
        return
    got = hv.vp(dated, width=5)
    prof = ta.vp(dated.CLOSE, dated.VOLUME, width=5)
    # every label of either table gets a row
    assert len(got) == len(dated) + len(prof)
    assert set(got.index) == set(dated.index) | set(prof.index)
    assert got.loc[dated.index, prof.columns].isna().all().all()
    assert got.loc[prof.index, list(dated.columns)].isna().all().all()


# --- what reaches the library ----------------------------------------------------

@pytest.mark.parametrize("name, args, kwargs, series, keywords", [
    ("kvo", (), {}, HLCV, {"fast": 34, "slow": 55, "signal": 13}),
    ("kvo", (), {"fast": 10}, HLCV, {"fast": 10, "slow": 55, "signal": 13}),
    ("kvo", (CV,), {}, CV, {"fast": 34, "slow": 55, "signal": 13}),
    ("mfi", (), {"drift": 0, "length": -5}, HLCV, {"length": -5, "drift": 0}),
    ("adosc", (), {}, HLCVO, {"fast": 12, "slow": 26}),
    ("cmf", (["CLOSE", "CLOSE"],), {}, ["CLOSE", "CLOSE"], {"length": 20}),
    ("eom", (), {}, HLCV, {"length": 14, "divisor": 100000000}),
    ("nvi", (), {}, CV, {"length": 13, "initial": 1000}),
    ("pvi", (), {}, CV, {"length": 13, "initial": 1000}),
    ("efi", (), {}, CV, {"length": 13, "drift": 1}),
    ("vp", (["VOLUME", "CLOSE"],), {}, ["VOLUME", "CLOSE"], {"width": 10}),
    ("ad", (), {}, HLCVO, {}),
    ("pvol", ([],), {}, [], {}),
    ("pvt", (["CLOSE", "VOLUME", "OPEN"],), {}, ["CLOSE", "VOLUME", "OPEN"], {}),
    ("drawdown", (), {}, ["CLOSE"], {}),
    ("percent_return", (), {"length": 0}, ["CLOSE"], {"length": 0, "cumulative": False}),
    ("skew", (), {}, ["CLOSE"], {"length": 30}),
    ("entropy", ("OPEN",), {}, ["OPEN"], {"length": 10}),
    ("quantile", (), {}, ["CLOSE"], {"length": 30, "q": 0.0}),
    ("quantile", (), {"q": True}, ["CLOSE"], {"length": 30, "q": 1.0}),
])
def test_series_and_keywords_passed(prices, fake_ta, name, args, kwargs, series, keywords):
    out = pd.Series(0.0, index=prices.index, name="OUT")
    rec, fn = fake_ta(name, out)
    fn(prices, *args, **kwargs)
    lib, got_args, got_kwargs = rec.call
    assert lib == name
    assert [s.name for s in got_args] == series
    assert all(isinstance(s, pd.Series) for s in got_args)
    assert got_kwargs == keywords and list(got_kwargs) == list(keywords)
    if name == "quantile":
        assert type(got_kwargs["q"]) is float


def test_cumulative_reaches_the_library_as_the_very_object(prices, fake_ta):
    rec, fn = fake_ta("log_return", pd.Series(0.0, index=prices.index, name="X"))
    flag = object()
    fn(prices, cumulative=flag)
    assert rec.call[2]["cumulative"] is flag
    fn(prices, "CLOSE", 2, "yes")
    assert rec.calls[-1][2] == {"length": 2, "cumulative": "yes"}


def test_default_column_list_is_one_shared_object(prices, fake_ta):
    rec, fn = fake_ta("obv", pd.Series(0.0, index=prices.index, name="X"))
    default = fn.__defaults__[0]
    fn(prices)
    default.append("OPEN")
    try:
        fn(prices)
    finally:
        default.pop()
    assert [[s.name for s in c[1]] for c in rec.calls] == [CV, CV + ["OPEN"]]
    assert fn.__defaults__[0] is default == CV


# --- argument errors --------------------------------------------------------------

@pytest.mark.parametrize("call, message", [
    (lambda df: hv.kvo(), "kvo() takes at least 1 positional argument (0 given)"),
    (lambda df: hv.kvo(df, HLCV, 34, 55, 13, False, 1), "kvo() takes at most 6 positional arguments (7 given)"),
    (lambda df: hv.mfi(df, HLCV, 14, 1, False, 1), "mfi() takes at most 5 positional arguments (6 given)"),
    (lambda df: hv.cmf(df, HLCVO, 20, False, 1), "cmf() takes at most 4 positional arguments (5 given)"),
    (lambda df: hv.ad(df, HLCVO, True, 1), "ad() takes at most 3 positional arguments (4 given)"),
    (lambda df: hv.drawdown(df, "CLOSE", False, 1), "drawdown() takes at most 3 positional arguments (4 given)"),
    (lambda df: hv.zscore(df, "CLOSE", 30, False, 1), "zscore() takes at most 4 positional arguments (5 given)"),
    (lambda df: hv.kvo(df, df=df), "kvo() got multiple values for keyword argument 'df'"),
    (lambda df: hv.kvo(df, slow=5), "kvo() got an unexpected keyword argument 'slow'"),
    (lambda df: hv.drawdown(df, length=5), "drawdown() got an unexpected keyword argument 'length'"),
    (lambda df: hv.skew(df, q=0.5), "skew() got an unexpected keyword argument 'q'"),
    (lambda df: hv.entropy(df, base=2), "entropy() got an unexpected keyword argument 'base'"),
])
def test_binding_errors(prices, call, message):
    with pytest.raises(TypeError) as e:
        call(prices)
    assert str(e.value) == message


@pytest.mark.parametrize("name, kwargs, message", [
    ("kvo", {"fast": 34.0}, incorrect("fast", "int", "float")),
    ("kvo", {"fast": True}, incorrect("fast", "int", "bool")),
    ("kvo", {"columns": None}, incorrect("columns", "list", "NoneType")),
    ("mfi", {"columns": tuple(HLCV)}, incorrect("columns", "list", "tuple")),
    ("nvi", {"initial": 1000.0}, incorrect("initial", "int", "float")),
    ("pvi", {"length": True}, incorrect("length", "int", "bool")),
    ("pvi", {"length": np.int64(13)}, incorrect("length", "int", "numpy.int64")),
    ("eom", {"divisor": 1e8}, incorrect("divisor", "int", "float")),
    ("adosc", {"columns": pd.Index(HLCVO)}, incorrect("columns", "list", "Index")),
    # the earlier argument in signature order is reported
    ("efi", {"drift": 1.0, "columns": ("CLOSE",)}, incorrect("columns", "list", "tuple")),
    ("vp", {"width": 10.0}, incorrect("width", "int", "float")),
    ("vp", {"width": True}, incorrect("width", "int", "bool")),
    ("pvr", {"columns": ("CLOSE", "VOLUME")}, incorrect("columns", "list", "tuple")),
    ("percent_return", {"length": True}, incorrect("length", "int", "bool")),
    ("log_return", {"length": 2.0}, incorrect("length", "int", "float")),
    ("percent_return", {"column": 5, "length": True}, incorrect("column", "str", "int")),
    ("drawdown", {"column": None}, incorrect("column", "str", "NoneType")),
    ("median", {"length": 30.0}, incorrect("length", "int", "float")),
    ("kurtosis", {"length": np.int32(30)}, incorrect("length", "int", "numpy.int32")),
    ("entropy", {"column": None, "length": True}, incorrect("column", "str", "NoneType")),
    # a float parameter that does not convert is reported before everything else
    ("quantile", {"q": "0.5", "column": None}, "must be real number, not str"),
    ("quantile", {"q": None}, "must be real number, not NoneType"),
])
def test_type_errors_come_before_anything_is_copied_or_called(prices, fake_ta, monkeypatch, name, kwargs, message):
    rec, fn = fake_ta(name)
    monkeypatch.setattr(pd.DataFrame, "copy", lambda self, *a, **k: pytest.fail("copied"))
    with pytest.raises(TypeError) as e:
        fn(prices, **kwargs)
    assert str(e.value) == message
    assert rec.lookups == [] and rec.calls == []


def test_missing_column_raises_the_key_error_and_the_library_is_not_called(prices, fake_ta):
    rec, fn = fake_ta("adosc")
    with pytest.raises(KeyError, match="OPEN"):
        fn(prices.drop(columns="OPEN"))
    assert rec.calls == []
    rec, fn = fake_ta("stdev")
    before = prices.copy()
    with pytest.raises(KeyError, match="NOPE"):
        fn(prices, "NOPE", inplace=True)
    assert rec.calls == []
    pd.testing.assert_frame_equal(prices, before)


def test_library_errors_pass_through_unchanged(prices, fake_ta):
    boom = ValueError("boom")
    rec, fn = fake_ta("eom", boom)
    with pytest.raises(ValueError) as e:
        fn(prices)
    assert e.value is boom


def test_inplace_whose_truth_fails_raises_before_the_copy(prices):
    class Bad:
        def __bool__(self):
            raise RuntimeError("no truth")
    with pytest.raises(RuntimeError, match="no truth"):
        hv.pvol(prices, inplace=Bad())
    with pytest.raises(RuntimeError, match="no truth"):
        hv.variance(prices, inplace=Bad())


# --- on the daily stock table, through the local stand-in --------------------------

@pytest.fixture(scope="module")
def daily(orbit):
    pytest.importorskip("halvik.data.stock.daily")
    return hv.daily_stock("005930", "20220101", "20221231")


@pytest.mark.parametrize("name, direct", [
    ("kvo", lambda d: ta.kvo(d.HIGH, d.LOW, d.CLOSE, d.VOLUME)),
    ("mfi", lambda d: ta.mfi(d.HIGH, d.LOW, d.CLOSE, d.VOLUME, length=14, drift=1)),
    ("adosc", lambda d: ta.adosc(d.HIGH, d.LOW, d.CLOSE, d.VOLUME, d.OPEN, fast=12, slow=26)),
    ("obv", lambda d: ta.obv(d.CLOSE, d.VOLUME)),
    ("vp", lambda d: ta.vp(d.CLOSE, d.VOLUME, width=10)),
    ("drawdown", lambda d: ta.drawdown(d.CLOSE)),
    ("percent_return", lambda d: ta.percent_return(d.CLOSE, length=1, cumulative=False)),
])
def test_daily_stock_table(daily, name, direct):
    if name == "vp" and VP_FAILS_IN_THE_LIBRARY:
        assert_fails_as_the_library(lambda: getattr(hv, name)(daily), lambda: direct(daily))
        return
    got = getattr(hv, name)(daily)
    pd.testing.assert_frame_equal(got, pd.concat([daily, direct(daily)], axis=1))


def test_daily_stock_table_statistics(daily):
    got = hv.stdev(daily)
    expected = daily.copy()
    expected["STDEV_30"] = ta.stdev(daily.CLOSE, length=30)
    pd.testing.assert_frame_equal(got, expected)
