"""The volatility and trend indicators: each result against a direct call of
the indicator library on the same table with the same arguments, then the
forms in which these modules differ from one another (keywords renamed, taken
but not passed, or handed on untested; optional floats; typing imports;
module help texts), every parameter by position, missing columns, library
errors and their help texts. Their argument errors and the series and
keywords that reach the library are in test_ta_arguments.py, with those of
the momentum, moving-average and candle modules."""
import importlib
import inspect
import sys
import warnings

import numpy as np
import pandas as pd
import pandas_ta as ta
import pytest

import halvik as hv

TA = "halvik.analysis.stock.ta."
MODULES = {
    "thermo": "volatility.ta_volatility_01", "accbands": "volatility.ta_volatility_02",
    "donchian": "volatility.ta_volatility_03", "aberration": "volatility.ta_volatility_04",
    "natr": "volatility.ta_volatility_05", "atr": "volatility.ta_volatility_06",
    "kc": "volatility.ta_volatility_07", "rvi": "volatility.ta_volatility_08",
    "massi": "volatility.ta_volatility_09", "hwc": "volatility.ta_volatility_10",
    "pdist": "volatility.ta_volatility_11", "true_range": "volatility.ta_volatility_12",
    "bbands": "volatility.ta_volatility_13",
    "psar": "trend.ta_trend_01", "adx": "trend.ta_trend_02", "chop": "trend.ta_trend_03",
    "cksp": "trend.ta_trend_04", "qstick": "trend.ta_trend_05", "vortex": "trend.ta_trend_06",
    "aroon": "trend.ta_trend_07", "ttm_trend": "trend.ta_trend_08", "amat": "trend.ta_trend_09",
    "decreasing": "trend.ta_trend_10", "increasing": "trend.ta_trend_11", "decay": "trend.ta_trend_12",
    "dpo": "trend.ta_trend_13", "vhf": "trend.ta_trend_14",
}


def module_of(name):
    return importlib.import_module(TA + MODULES[name])


@pytest.fixture(autouse=True)
def quiet():
    # the indicator library warns on some inputs; the results are what count here
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        yield


@pytest.fixture
def fake_ta(monkeypatch, recorder):
    """Replace a module's `ta` by a recorder; returns (recorder, function)."""
    def install(name, result=None):
        rec = recorder(pd.Series(dtype=float, name="OUT") if result is None else result)
        monkeypatch.setattr(module_of(name), "ta", rec)
        return rec, getattr(module_of(name), name)
    return install


# --- results against the library -------------------------------------------

HLC = lambda d: (d.HIGH, d.LOW, d.CLOSE)  # noqa: E731

# (function, positional args after df, keyword args, the library call it stands for)
CASES = [
    ("thermo", (), {}, lambda d: ta.thermo(d.HIGH, d.LOW, length=20, drift=1, long=2.0, short=0.5)),
    ("thermo", (["HIGH", "LOW"], 10, 2, 3, 1), {}, lambda d: ta.thermo(d.HIGH, d.LOW, length=10, drift=2, long=3.0, short=1.0)),
    ("accbands", (), {}, lambda d: ta.accbands(*HLC(d), length=10, c=4, drift=1)),
    ("accbands", (), {"length": 20, "c": 2}, lambda d: ta.accbands(*HLC(d), length=20, c=2, drift=1)),
    ("donchian", (), {}, lambda d: ta.donchian(d.HIGH, d.LOW, lower_length=20, upper_length=20)),
    ("donchian", (["HIGH", "LOW"], 10, 30, 3), {},
     lambda d: ta.donchian(d.HIGH, d.LOW, lower_length=10, upper_length=30, offset=3)),
    ("donchian", (), {"offset": -2}, lambda d: ta.donchian(d.HIGH, d.LOW, lower_length=20, upper_length=20, offset=-2)),
    ("aberration", (), {}, lambda d: ta.aberration(*HLC(d), length=5, atr_length=15)),
    ("aberration", (), {"length": 8, "atr_length": 10}, lambda d: ta.aberration(*HLC(d), length=8, atr_length=10)),
    ("natr", (), {}, lambda d: ta.natr(*HLC(d), length=20, drift=1)),
    ("natr", (), {"length": 7, "drift": 2}, lambda d: ta.natr(*HLC(d), length=7, drift=2)),
    ("atr", (), {}, lambda d: ta.atr(*HLC(d), length=14, drift=1)),
    ("atr", (["HIGH", "LOW", "CLOSE"], 5, 2), {}, lambda d: ta.atr(*HLC(d), length=5, drift=2)),
    ("kc", (), {}, lambda d: ta.kc(*HLC(d), length=20, scalar=2.0)),
    ("kc", (), {"length": 10, "scalar": 3}, lambda d: ta.kc(*HLC(d), length=10, scalar=3.0)),
    # the RVI of the closes: the library reads the high and the low only in its other modes
    ("rvi", (), {}, lambda d: ta.rvi(d.CLOSE, length=14, scalar=100.0)),
    ("rvi", (["OPEN", "LOW", "HIGH"], 7), {}, lambda d: ta.rvi(d.HIGH, length=7, scalar=100.0)),
    ("rvi", (["CLOSE"],), {"scalar": 50}, lambda d: ta.rvi(d.CLOSE, length=14, scalar=50.0)),
    ("massi", (), {}, lambda d: ta.massi(d.HIGH, d.LOW, fast=9, slow=25)),
    ("massi", (), {"fast": 5, "slow": 20}, lambda d: ta.massi(d.HIGH, d.LOW, fast=5, slow=20)),
    ("hwc", (), {}, lambda d: ta.hwc(d.CLOSE, na=None, nb=None, nc=None, nd=None, scalar=None)),
    ("hwc", ("OPEN", 0.3, None, 0.2), {"scaler": 2.0},
     lambda d: ta.hwc(d.OPEN, na=0.3, nb=None, nc=0.2, nd=None, scalar=2.0)),
    ("pdist", (), {}, lambda d: ta.pdist(d.OPEN, d.HIGH, d.LOW, d.CLOSE, drift=1)),
    ("pdist", (), {"drift": 3}, lambda d: ta.pdist(d.OPEN, d.HIGH, d.LOW, d.CLOSE, drift=3)),
    ("true_range", (), {}, lambda d: ta.true_range(*HLC(d), drift=1)),
    ("true_range", (["HIGH", "LOW", "CLOSE"], 2), {}, lambda d: ta.true_range(*HLC(d), drift=2)),
    ("bbands", (), {}, lambda d: ta.bbands(d.CLOSE, length=5, lower_std=2.0, upper_std=2.0)),
    ("bbands", ("OPEN", 20, 3), {}, lambda d: ta.bbands(d.OPEN, length=20, lower_std=3.0, upper_std=3.0)),
    ("psar", (), {}, lambda d: ta.psar(*HLC(d), af0=0.0, af=0.0, max_af=0.0)),
    ("psar", (), {"af0": 0.03, "af": 0.01, "max_af": 0.3}, lambda d: ta.psar(*HLC(d), af0=0.03, af=0.01, max_af=0.3)),
    ("adx", (), {}, lambda d: ta.adx(*HLC(d), scalar=100.0, drift=1)),
    ("adx", (["HIGH", "LOW", "CLOSE"], 20, 9, 50, 2), {},
     lambda d: ta.adx(*HLC(d), length=20, signal_length=9, scalar=50.0, drift=2)),
    ("adx", (), {"length": 5}, lambda d: ta.adx(*HLC(d), length=5, signal_length=14, scalar=100.0, drift=1)),
    ("chop", (), {}, lambda d: ta.chop(*HLC(d), atr_length=14, scalar=100.0, drift=1)),
    ("chop", (), {"atr_length": 5, "scalar": 10}, lambda d: ta.chop(*HLC(d), atr_length=5, scalar=10.0, drift=1)),
    ("cksp", (), {}, lambda d: ta.cksp(*HLC(d), p=10, x=1.0, q=9.0)),
    ("cksp", (), {"p": 5, "x": 2, "q": 4}, lambda d: ta.cksp(*HLC(d), p=5, x=2.0, q=4.0)),
    ("qstick", (), {}, lambda d: ta.qstick(d.OPEN, d.CLOSE, length=10, mamode="sma")),
    ("qstick", (), {"length": 5, "ma": "ema"}, lambda d: ta.qstick(d.OPEN, d.CLOSE, length=5, mamode="ema")),
    ("vortex", (), {}, lambda d: ta.vortex(*HLC(d), length=14, drift=1)),
    ("vortex", (), {"length": 7, "drift": 2}, lambda d: ta.vortex(*HLC(d), length=7, drift=2)),
    ("aroon", (), {}, lambda d: ta.aroon(d.HIGH, d.LOW, length=10, scalar=100)),
    ("aroon", (), {"length": 14, "scalar": 50}, lambda d: ta.aroon(d.HIGH, d.LOW, length=14, scalar=50)),
    ("ttm_trend", (), {}, lambda d: ta.ttm_trend(*HLC(d), length=6)),
    ("ttm_trend", (), {"length": 3}, lambda d: ta.ttm_trend(*HLC(d), length=3)),
    ("amat", (), {}, lambda d: ta.amat(d.CLOSE, fast=8, slow=21, lookback=2)),
    ("amat", (), {"lookback": 3}, lambda d: ta.amat(d.CLOSE, fast=8, slow=21, lookback=3)),
    ("decreasing", (), {}, lambda d: ta.decreasing(d.CLOSE, length=1, strict=False, asint=True)),
    ("decreasing", ("OPEN", 3, True, False), {}, lambda d: ta.decreasing(d.OPEN, length=3, strict=True, asint=False)),
    ("increasing", (), {}, lambda d: ta.increasing(d.CLOSE, length=1, strict=False, asint=True)),
    ("increasing", (), {"length": 2, "strict": True}, lambda d: ta.increasing(d.CLOSE, length=2, strict=True, asint=True)),
    ("decay", (), {}, lambda d: ta.decay(d.CLOSE, length=5)),
    ("decay", ("CLOSE", 3, "exp", True), {}, lambda d: ta.decay(d.CLOSE, length=3, mode="exp")),
    ("decay", (), {"mode": "exp"}, lambda d: ta.decay(d.CLOSE, length=5, mode="exp")),
    ("dpo", (), {}, lambda d: ta.dpo(d.CLOSE, length=20, centered=True)),
    ("dpo", (), {"length": 5, "centered": False}, lambda d: ta.dpo(d.CLOSE, length=5, centered=False)),
    ("vhf", (), {}, lambda d: ta.vhf(d.CLOSE, length=28)),
    ("vhf", (), {"column": "OPEN", "length": 10}, lambda d: ta.vhf(d.OPEN, length=10)),
]


@pytest.mark.parametrize("name, args, kwargs, direct", CASES,
                         ids=[f"{c[0]}-{i}" for i, c in enumerate(CASES)])
def test_result_equals_direct_library_call(prices, name, args, kwargs, direct):
    before = prices.copy()
    got = getattr(hv, name)(prices, *args, **kwargs)
    out = direct(prices)
    assert out is not None
    pd.testing.assert_frame_equal(got, pd.concat([prices, out], axis=1))
    added = [out.name] if isinstance(out, pd.Series) else list(out.columns)
    assert added and list(got.columns) == list(prices.columns) + added
    pd.testing.assert_frame_equal(prices, before)
    assert got is not prices


def test_every_module_is_covered_by_the_result_cases():
    assert sorted({c[0] for c in CASES}) == sorted(MODULES)


@pytest.mark.parametrize("name", ["atr", "bbands", "psar", "hwc"])
def test_inplace_gives_the_same_table_and_leaves_the_input(prices, name):
    before = prices.copy()
    fn = getattr(hv, name)
    got = fn(prices, inplace=True)
    pd.testing.assert_frame_equal(got, fn(prices))
    assert got is not prices
    pd.testing.assert_frame_equal(prices, before)


# The band width and the averaging method reach the library under the names it
# reads: a keyword `std` or `ma` would be dropped by it without a word.
def test_bbands_std_sets_both_bands(prices):
    wide, narrow = hv.bbands(prices, std=3.0), hv.bbands(prices)
    assert list(wide.columns)[-5:] == [f"BB{k}_5_3.0_3.0" for k in "LMUBP"]
    mid = prices.CLOSE.rolling(5).mean()
    sd = prices.CLOSE.rolling(5).std()
    pd.testing.assert_series_equal(wide["BBU_5_3.0_3.0"], mid + 3 * sd, check_names=False)
    pd.testing.assert_series_equal(narrow["BBL_5_2.0_2.0"], mid - 2 * sd, check_names=False)


# The library reads `q` only as a float and puts 20 in place of an integer:
# the caller's `q` (9 by default) is the one used.
@pytest.mark.parametrize("q", [9, 4])
def test_cksp_q_is_the_one_used(prices, q):
    got = hv.cksp(prices) if q == 9 else hv.cksp(prices, q=q)
    assert list(got.columns)[-2:] == [f"CKSPl_10_1.0_{q}", f"CKSPs_10_1.0_{q}"]
    stops = ta.cksp(*HLC(prices), p=10, x=1.0, q=float(q))
    ignored = ta.cksp(*HLC(prices), p=10, x=1.0, q=q)
    assert list(ignored.columns) == ["CKSPl_10_1.0_20", "CKSPs_10_1.0_20"]
    pd.testing.assert_frame_equal(got[list(stops.columns)], stops)
    assert got[f"CKSPl_10_1.0_{q}"].isna().sum() < ignored["CKSPl_10_1.0_20"].isna().sum()


def test_qstick_ma_chooses_the_average(prices):
    diff = prices.CLOSE - prices.OPEN
    got = hv.qstick(prices, ma="ema")["QS_10"]
    pd.testing.assert_series_equal(got, ta.ema(diff.astype(float), length=10), check_names=False)
    assert not got.equals(hv.qstick(prices)["QS_10"])


# --- module contents and function objects -----------------------------------

HLC_S = "['HIGH', 'LOW', 'CLOSE']"
SIGNATURES = {
    "thermo": "columns: 'list[str]' = ['HIGH', 'LOW'], length: 'int' = 20, drift: 'int' = 1, "
              "long: 'float' = 2.0, short: 'float' = 0.5",
    "accbands": f"columns: 'list[str]' = {HLC_S}, length: 'int' = 10, c: 'int' = 4, drift: 'int' = 1",
    "donchian": "columns: 'list[str]' = ['HIGH', 'LOW'], lower_length: 'int' = 20, upper_length: 'int' = 20, "
                "offset: 'int' = 0",
    "aberration": f"columns: 'list[str]' = {HLC_S}, length: 'int' = 5, atr_length: 'int' = 15",
    "natr": f"columns: 'list[str]' = {HLC_S}, length: 'int' = 20, drift: 'int' = 1",
    "atr": f"columns: 'list[str]' = {HLC_S}, length: 'int' = 14, drift: 'int' = 1",
    "kc": f"columns: 'list[str]' = {HLC_S}, length: 'int' = 20, scalar: 'float' = 2.0",
    "rvi": f"columns: 'list[str]' = {HLC_S}, length: 'int' = 14, scalar: 'float' = 100.0",
    "massi": "columns: 'list[str]' = ['HIGH', 'LOW'], fast: 'int' = 9, slow: 'int' = 25",
    "hwc": "column: 'str' = 'CLOSE', na: 'Optional[float]' = None, nb: 'Optional[float]' = None, "
           "nc: 'Optional[float]' = None, nd: 'Optional[float]' = None, scaler: 'Optional[float]' = None",
    "pdist": "columns: 'list[str]' = ['OPEN', 'HIGH', 'LOW', 'CLOSE'], drift: 'int' = 1",
    "true_range": f"columns: 'list[str]' = {HLC_S}, drift: 'int' = 1",
    "bbands": "column: 'str' = 'CLOSE', length: 'int' = 5, std: 'float' = 2.0",
    "psar": f"columns: 'list[str]' = {HLC_S}, af0: 'float' = 0.0, af: 'float' = 0.0, max_af: 'float' = 0.0",
    "adx": f"columns: 'list[str]' = {HLC_S}, length: 'int' = 14, lensig: 'int' = 14, scalar: 'float' = 100.0, "
           "drift: 'int' = 1",
    "chop": f"columns: 'list[str]' = {HLC_S}, atr_length: 'int' = 14, drift: 'int' = 1, scalar: 'float' = 100.0",
    "cksp": f"columns: 'list[str]' = {HLC_S}, p: 'int' = 10, x: 'float' = 1.0, q: 'int' = 9",
    "qstick": "columns: 'list[str]' = ['OPEN', 'CLOSE'], length: 'int' = 10, "
              "ma: \"Literal['sma', 'dema', 'ema', 'hma', 'rma']\" = 'sma'",
    "vortex": f"columns: 'list[str]' = {HLC_S}, length: 'int' = 14, drift: 'int' = 1",
    "aroon": "columns: 'list[str]' = ['HIGH', 'LOW'], length: 'int' = 10, scalar: 'int' = 100",
    "ttm_trend": f"columns: 'list[str]' = {HLC_S}, length: 'int' = 6",
    "amat": "column: 'str' = 'CLOSE', fast: 'int' = 8, slow: 'int' = 21, lookback: 'int' = 2",
    "decreasing": "column: 'str' = 'CLOSE', length: 'int' = 1, strict: 'bool' = False, asint: 'bool' = True",
    "increasing": "column: 'str' = 'CLOSE', length: 'int' = 1, strict: 'bool' = False, asint: 'bool' = True",
    "decay": "column: 'str' = 'CLOSE', length: 'int' = 5, mode: \"Literal['exp', 'lin']\" = 'lin'",
    "dpo": "column: 'str' = 'CLOSE', length: 'int' = 20, centered: 'bool' = True",
    "vhf": "column: 'str' = 'CLOSE', length: 'int' = 28",
}
TYPING = {"hwc": "Optional", "qstick": "Literal", "decay": "Literal"}


@pytest.mark.parametrize("name", list(MODULES))
def test_module_and_function_object(name):
    mod = module_of(name)
    fn = getattr(hv, name)
    assert fn is getattr(mod, name)
    assert mod.__doc__ == ("볼린저 밴드 지표\n\n" if name == "bbands" else f"{name} 지표\n\n")
    body = [k for k in vars(mod) if not k.startswith("__") or k == "__all__"]
    imported = [TYPING[name]] if name in TYPING else []
    assert body == ["__all__", *imported, "pd", "ta", name]
    assert mod.__all__ == [name]
    assert mod.pd is sys.modules["pandas"] and mod.ta is sys.modules["pandas_ta"]
    if imported:
        import typing
        assert getattr(mod, imported[0]) is getattr(typing, imported[0])
    assert fn.__name__ == fn.__qualname__ == name
    assert fn.__module__ == TA + MODULES[name]
    assert str(inspect.signature(fn)) == (
        f"(df: 'pd.DataFrame', {SIGNATURES[name]}, inplace: 'bool' = False) -> 'pd.DataFrame'")


def test_defaults_are_made_once(prices, fake_ta):
    rec, psar = fake_ta("psar")
    default = psar.__defaults__[0]
    assert psar.__defaults__ == (["HIGH", "LOW", "CLOSE"], 0.0, 0.0, 0.0, False)
    psar(prices)
    psar(prices)
    assert psar.__defaults__[0] is default == ["HIGH", "LOW", "CLOSE"]
    assert hv.cksp.__defaults__ == (["HIGH", "LOW", "CLOSE"], 10, 1.0, 9, False)
    assert hv.decay.__defaults__ == ("CLOSE", 5, "lin", False)
    assert hv.increasing.__defaults__ == ("CLOSE", 1, False, True, False)
    assert hv.atr.__defaults__ == (["HIGH", "LOW", "CLOSE"], 14, 1, False)


# --- what reaches the library -----------------------------------------------

@pytest.mark.parametrize("name, param, key", [
    ("dpo", "centered", "centered"),
    ("increasing", "strict", "strict"),
    ("increasing", "asint", "asint"),
    ("decreasing", "asint", "asint"),
    ("qstick", "ma", "mamode"),
    ("hwc", "nd", "nd"),
    ("decay", "mode", "mode"),
])
@pytest.mark.parametrize("value", [0, None, "median", object()])
def test_untested_values_reach_the_library_as_the_very_object(prices, fake_ta, name, param, key, value):
    if param == "nd" and value is not None:
        value = float(len(str(value)))  # an optional float takes only None or a float
    rec, fn = fake_ta(name)
    fn(prices, **{param: value})
    assert rec.call[2][key] is value


# The library's first input is the close: three names are handed over as the
# high, the low and the close by name, a single name is the close.
@pytest.mark.parametrize("columns, series, named", [
    (None, [], {"high": "HIGH", "low": "LOW", "close": "CLOSE"}),
    (["OPEN", "LOW", "HIGH"], [], {"high": "OPEN", "low": "LOW", "close": "HIGH"}),
    (["CLOSE"], ["CLOSE"], {}),
    # a list of another length is spread by position, as the library takes it
    (["CLOSE", "HIGH"], ["CLOSE", "HIGH"], {}),
])
def test_rvi_hands_each_series_under_the_librarys_name(prices, fake_ta, columns, series, named):
    rec, rvi = fake_ta("rvi")
    rvi(prices) if columns is None else rvi(prices, columns)
    called, args, kwargs = rec.call
    assert called == "rvi" and [s.name for s in args] == series
    assert list(kwargs) == [*named, "length", "scalar"]
    assert {k: kwargs[k].name for k in named} == named
    for key, name in named.items():
        pd.testing.assert_series_equal(kwargs[key], prices[name])


def test_rvi_is_the_rvi_of_the_closes(prices):
    got = hv.rvi(prices)["RVI_14"]
    pd.testing.assert_series_equal(got, ta.rvi(prices.CLOSE, length=14, scalar=100.0))
    highs = ta.rvi(prices.HIGH, length=14, scalar=100.0)
    assert (got - highs).abs().max() > 1


# --- positions, missing columns, library errors ----------------------------

@pytest.mark.parametrize("call", [
    lambda df: hv.adx(df, ["HIGH", "LOW", "CLOSE"], 14, 14, 100.0, 1, False),
    lambda df: hv.psar(df, ["HIGH", "LOW", "CLOSE"], 0.02, 0.02, 0.2, False),
    lambda df: hv.cksp(df, ["HIGH", "LOW", "CLOSE"], 10, 1.0, 9, False),
    lambda df: hv.donchian(df, ["HIGH", "LOW"], 20, 20, 0, False),
    lambda df: hv.thermo(df, ["HIGH", "LOW"], 20, 1, 2.0, 0.5, False),
    lambda df: hv.decreasing(df, "CLOSE", 1, False, True, False),
])
def test_every_parameter_by_position(prices, fake_ta, call):
    call(prices)


@pytest.mark.parametrize("name, drop, missing", [
    ("qstick", ["OPEN", "CLOSE"], "OPEN"),
    ("psar", ["HIGH", "LOW", "CLOSE"], "HIGH"),
    ("thermo", ["LOW"], "LOW"),
    ("rvi", ["LOW"], "LOW"),
    ("massi", ["LOW"], "LOW"),
    ("kc", ["CLOSE"], "CLOSE"),
    ("accbands", ["CLOSE"], "CLOSE"),
    ("pdist", ["OPEN"], "OPEN"),
    ("bbands", ["CLOSE"], "CLOSE"),
    ("amat", ["CLOSE"], "CLOSE"),
])
def test_missing_column_raises_the_key_error_and_the_library_is_not_called(prices, fake_ta, name, drop, missing):
    rec, fn = fake_ta(name)
    table = prices.drop(columns=drop)
    before = table.copy()
    with pytest.raises(KeyError) as e:
        fn(table)
    assert e.value.args == (missing,)
    assert rec.calls == []
    pd.testing.assert_frame_equal(table, before)


def test_donchian_needs_no_close_column(prices):
    table = prices.drop(columns=["CLOSE"])
    got = hv.donchian(table)
    assert list(got.columns)[-3:] == ["DCL_20_20", "DCM_20_20", "DCU_20_20"]


def test_library_errors_pass_through_and_leave_the_table(prices, fake_ta):
    rec, qstick = fake_ta("qstick", ValueError("no such average"))
    before = prices.copy()
    with pytest.raises(ValueError, match="no such average"):
        qstick(prices, ma="nope")
    assert rec.call[2] == {"length": 10, "mamode": "nope"}
    pd.testing.assert_frame_equal(prices, before)


# --- help texts -------------------------------------------------------------

HELP = {
    "thermo": ("엘더 온도 지표 (Elders Thermometer). 변동성 측정 지표", [
        "- thermo = np.where(thermoH > thermoL, thermoH, thermoL)", ":param int long: 장기인수. 디폴트 2.",
        ":param int short: 단기인수. 디폴트 0.5.", '>>> df2 = hv.thermo(df)']),
    "accbands": ("ACCBANDS (Acceleration Bands)", [
        ':param int c: 승수. 디폴트 4.', '>>> df = hv.daily_stock("005930", "20230101", "20230630")']),
    "donchian": ("Donchian 채널 (DC)", [":param int lower_length: 디폴트 20.", ":param int upper_length: 디폴트 20."]),
    "aberration": ("Keltner Channels과 유사한 변동성 지표", [
        ":param bool inplace: inplace=True면 계산 결과를 입력 데이터프레임에 추가.",
        "inplace=True면 계산 결과를 복사된 데이터프레임에 추가. 디폴트는 False."]),
    "natr": ("NATR (Normailized Average True Range)", ["- NATR = (100 / close) * ATR(high, low, close)",
                                                       ">>> df2.NATR_20"]),
    "atr": ("ATR (Average True Range)", [":param int length: 구간. 디폴트 14.", ":param int drift: 차분구간. 디폴트 1.",
                                         '>>> df = hv.daily_stock("005930", "20230101", "20230630")', ">>> df2.ATRr_14"]),
    "kc": ("켈트너 채널 (Keltner Channels). 볼린저 밴드와 유사한 변동성 지표.", [":param float scalar: 스케일링 인수. 디폴트 2.0."]),
    "rvi": ("RVI (Relative Volatility Index) 지표. RSI와 달리 표준편차를 누적.", [
        "- DOWNSUM = EMA(DOWN, length", ":param list[str] columns: 입력 컬럼들의 이름 문자열 리스트."]),
    "massi": ("Mass Index (MASSI)", [":param int slow: 장기구간 인수. 디폹, 25."]),
    "hwc": ("홀트-윈터 채널 (Holt-Winter Channel)", [
        "- Var[i] = (1-d) * Var[i-1] + nD * (Price[i-1] - HWMA[i-1]) * (Price[i-1] - HWMA[i-1])",
        ":param float scaler: 홀트-윈터 이동평균의 multiplier 계수. 디폴트 1."]),
    "pdist": ("Price Distance (PDIST) 지표", [
        '- PDIST = 2(high - low) - ABS(close - open) + ABS(open - close[drift])',
        ':param list[str] columns: 입력 컬럼들의 이름 문자열 리스트. 디폴트 ["OPEN", "HIGH", "LOW", "CLOSE"].']),
    "true_range": ("True Range. 가장 단순한 변동성 지표.", [
        "- TRUE_RANGE = MAX(ABS([high - low, high - prev_close, low - prev_close]))", ">>> df2.TRUERANGE_1"]),
    "bbands": ("볼린저밴드(Bollinger Bands)", [':param str column: 입력 컬럼의 이름 문자열. 디폴트 "CLOSE"',
                                            "- BBP: PERCENT = (close - LOWER) / (UPPER - LOWER)"]),
    "psar": ("Parabolic SAR (Stop and Reverse)", [":param float max_af: 최대 가속 인수. 디폴트 0.2.",
                                                  "- PSARr: PSAR Reversal"]),
    "adx": ("ADX (Average Directional Movement)", [":param int drift: 차분구간. 디폴트 1",
                                                   '>>> print(df2[["ADX_14", "DMP_14", "DMN_14"]])']),
    "chop": ("Choppiness Index.", ["값이 0에 가까울수록 가격이 추세적임을 의미합니다.", ':param float scalar: 디폴트 100.',
                                   '>>> df2["CHOP_14_1_100.0"]']),
    "cksp": ("Chande Kroll Stop", [":param int q: 2차 stop 구간. 디폴트 9."]),
    "qstick": ("Q Stick 지표", [':param Literal["sma", "dema", "ema", "hma", "rma"] ma: 평균계산방법. 디폴트 "sma".']),
    "vortex": ("Vortex 추세 지표", [":param int drift: 차분구간 인수. 디폴트 1."]),
    "aroon": ("Aroon 오실레이터 (Aroon Oscillator)", [":param int length: length 인수. 디폴트 14."]),
    "ttm_trend": ("TTM 추세", ["가격이 이전 5개 일봉의 평균 가격보다 높거나 낮은지 확인합니다.",
                               ":param length int: 구간 길이. 디폴트 6."]),
    "amat": ("AMAT (Archer Moving Averages Trends)", [":param int lookback: lookback 인수. 디폴트 2."]),
    "decreasing": ("감소 확인", ["kwarg 'strict'가 True인 경우, 기간 동안 지속적으로 감소하는 경우 True를 반환합니다.",
                                 ">>> df2.DEC_1"]),
    "increasing": ("증가 확인", ["일정 기간에 걸쳐 값이 증가하는 경우 True를 반환하고, 그렇지 않으면 False를 반환합니다.",
                                 "kwarg 'asint'를 사용하는 경우 True이면 1을, False이면 0을 반환합니다."]),
    "decay": ("Decay", ['지수함수적 혹은 선형적 감쇄(decay) 신호',
                        ':param Literal["exp", "lin"] mode: 지수("exp") 혹은 선형("lin") 모드. 디폴트 "lin"']),
    "dpo": ("추세제거 가격 오실레이터 (Detrend Price Oscillator)", [
        ":param length int: length 인수. 디폴트 1.", ":param centered bool: centered 인수. 디폴트 True.",
        ">>> df2 = hv.dpo(df, length=5)"]),
    "vhf": ("Vertical Horizontal 필터", [":param int length: 구간 인수. 디폴트 28.", ">>> df2.VHF_28"]),
}
NO_COLUMNS_DEFAULT = {"chop", "vortex", "rvi"}


@pytest.mark.parametrize("name", list(MODULES))
def test_help_text(name):
    doc = getattr(hv, name).__doc__
    assert doc.startswith("\n    ") and doc.endswith("\n    ")
    raw = doc.split("\n")[1:]
    assert all(line.startswith("    ") for line in raw if line)
    lines = [line.strip() for line in raw]
    title, fragments = HELP[name]
    assert lines[0] == title and lines[1] == ""
    for fragment in fragments:
        assert fragment in lines, fragment
    assert ":param pd.DataFrame df: 가격 데이터를 포함한 pandas 데이터프레임" in lines
    assert ":return pd.DataFrame: 계산된 데이터 컬럼이 포함된 pandas 데이터프레임" in lines
    # the input column line: the default as in the signature, or none at all
    default = getattr(hv, name).__defaults__[0]
    if isinstance(default, list):
        line = ":param list[str] columns: 입력 컬럼들의 이름 문자열 리스트."
        if name not in NO_COLUMNS_DEFAULT:
            line += ' 디폴트 [' + ", ".join(f'"{c}"' for c in default) + '].'
        assert line in lines
    elif name != "bbands":
        assert ':param str column: 입력 컬럼의 이름 문자열. 디폴트 "CLOSE".' in lines
    head = lines.index("##### 예제 코드")
    # two empty lines before the example head, one after the result list of psar
    assert lines[head - 2: head] == (["- PSARr: PSAR Reversal", ""] if name == "psar" else ["", ""])
    assert lines[head + 1: head + 3] == ["", ">>> import halvik as hv"]
    assert lines[head + 4] == (f">>> df2 = hv.{name}(df, length=5)" if name == "dpo" else f">>> df2 = hv.{name}(df)")
    assert lines[head + 5].startswith(">>> ") and lines[head + 6:] == [""]
    inplace = [i for i, line in enumerate(lines) if line.startswith(":param bool inplace:")]
    assert len(inplace) == 1 and lines[inplace[0] + 1].endswith("디폴트는 False.")
    assert raw[inplace[0] + 1].startswith("      inplace=True")


def test_result_lists_indented_two_more():
    for name, first in [("bbands", "- BBL: 하단(LOWER)밴드"), ("psar", "- PSARl: PSAR Long")]:
        raw = getattr(hv, name).__doc__.split("\n")
        at = raw.index("      " + first)
        assert raw[at - 1] == "" and raw[at - 2].strip().startswith(":return pd.DataFrame")


# --- on the daily stock table, through the local stand-in --------------------

@pytest.fixture(scope="module")
def daily(orbit):
    pytest.importorskip("halvik.data.stock.daily")
    return hv.daily_stock("005930", "20220101", "20221231")


@pytest.mark.parametrize("name, added", [
    ("true_range", ["TRUERANGE_1"]),
    ("pdist", ["PDIST"]),
    ("donchian", ["DCL_20_20", "DCM_20_20", "DCU_20_20"]),
    ("aroon", ["AROOND_10", "AROONU_10", "AROONOSC_10"]),
    ("vortex", ["VTXP_14", "VTXM_14"]),
    ("amat", ["AMATe_LR_8_21_2", "AMATe_SR_8_21_2"]),
    ("increasing", ["INC_1"]),
    ("decreasing", ["DEC_1"]),
    ("decay", ["LDECAY_5"]),
    ("ttm_trend", ["TTM_TRND_6"]),
    ("cksp", ["CKSPl_10_1.0_9", "CKSPs_10_1.0_9"]),
    ("psar", ["PSARl_0.02_0.2", "PSARs_0.02_0.2", "PSARaf_0.02_0.2", "PSARr_0.02_0.2"]),
])
def test_daily_stock_table(daily, name, added):
    got = getattr(hv, name)(daily)
    assert list(got.columns) == list(daily.columns) + added
    assert len(got) == len(daily)
    pd.testing.assert_frame_equal(got[list(daily.columns)], daily)
    if name in ("increasing", "decreasing", "ttm_trend"):
        assert got[added[0]].dtype == np.int64
