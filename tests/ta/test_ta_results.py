"""Each indicator's result against a direct call of the indicator library on
the same table with the same arguments."""
import pandas as pd
import pandas_ta as ta
import pytest

import halvik as hv

# (function, positional args after df, keyword args, the library call it stands for)
CASES = [
    ("stoch", (), {}, lambda d: ta.stoch(d.HIGH, d.LOW, d.CLOSE, k=14, d=3, smooth_k=3)),
    ("stoch", (["HIGH", "LOW", "CLOSE"], 9, 5, 2), {}, lambda d: ta.stoch(d.HIGH, d.LOW, d.CLOSE, k=9, d=5, smooth_k=2)),
    ("cci", (), {}, lambda d: ta.cci(d.HIGH, d.LOW, d.CLOSE, length=14, c=0.015)),
    ("cci", (["HIGH", "LOW", "CLOSE"], 20, 1), {}, lambda d: ta.cci(d.HIGH, d.LOW, d.CLOSE, length=20, c=1.0)),
    ("rsi", (), {}, lambda d: ta.rsi(d.CLOSE, length=14, scalar=100.0, drift=1)),
    ("rsi", (), {"column": "OPEN", "length": 7, "scalar": 50, "drift": 2},
     lambda d: ta.rsi(d.OPEN, length=7, scalar=50.0, drift=2)),
    ("macd", (), {}, lambda d: ta.macd(d.CLOSE, fast=12, slow=26, signal=9)),
    ("macd", (), {"column": "OPEN", "fast": 5, "slow": 10, "signal": 3},
     lambda d: ta.macd(d.OPEN, fast=5, slow=10, signal=3)),
    ("vwma", (), {}, lambda d: ta.vwma(d.CLOSE, d.VOLUME, offset=0)),
    ("vwma", (["CLOSE", "VOLUME"], 2), {}, lambda d: ta.vwma(d.CLOSE, d.VOLUME, offset=2)),
    ("trima", (), {}, lambda d: ta.trima(d.CLOSE, offset=0)),
    ("trima", (), {"columns": ["OPEN"], "offset": 3}, lambda d: ta.trima(d.OPEN, offset=3)),
    ("hwma", (), {}, lambda d: ta.hwma(d.CLOSE)),
    ("midprice", (), {}, lambda d: ta.midprice(d.HIGH, d.LOW)),
    ("midprice", (["CLOSE", "OPEN"],), {}, lambda d: ta.midprice(d.CLOSE, d.OPEN)),
    ("ohlc4", (), {}, lambda d: ta.ohlc4(d.OPEN, d.HIGH, d.LOW, d.CLOSE)),
    ("hl2", (), {}, lambda d: ta.hl2(d.HIGH, d.LOW)),
    ("hlc3", (), {}, lambda d: ta.hlc3(d.HIGH, d.LOW, d.CLOSE)),
    ("hlc3", (["CLOSE", "LOW", "HIGH"],), {}, lambda d: ta.hlc3(d.CLOSE, d.LOW, d.HIGH)),
    ("ha", (), {}, lambda d: ta.ha(d.OPEN, d.HIGH, d.LOW, d.CLOSE)),
    ("ha", (), {"inplace": True}, lambda d: ta.ha(d.OPEN, d.HIGH, d.LOW, d.CLOSE)),
]


def _concat_expected(df, out):
    return pd.concat([df, out], axis=1)


@pytest.mark.parametrize("name, args, kwargs, direct", CASES,
                         ids=[f"{c[0]}-{i}" for i, c in enumerate(CASES)])
def test_result_equals_direct_library_call(prices, name, args, kwargs, direct):
    before = prices.copy()
    got = getattr(hv, name)(prices, *args, **kwargs)
    out = direct(prices)
    assert out is not None
    pd.testing.assert_frame_equal(got, _concat_expected(prices, out))
    # the library's columns follow the table's own, which stay untouched
    added = [out.name] if isinstance(out, pd.Series) else list(out.columns)
    assert list(got.columns) == list(prices.columns) + added
    pd.testing.assert_frame_equal(prices, before)
    assert got is not prices


@pytest.mark.parametrize("args, kwargs, label, length, column", [
    ((), {}, "SMA_10", 10, "CLOSE"),
    ((20,), {}, "SMA_20", 20, "CLOSE"),
    ((5, "OPEN", "MA5"), {}, "MA5", 5, "OPEN"),
])
def test_sma_column_equals_direct_library_call(prices, args, kwargs, label, length, column):
    got = hv.sma(prices, *args, **kwargs)
    expected = prices.copy()
    expected[label] = ta.sma(prices[column], length=length)
    pd.testing.assert_frame_equal(got, expected)
    assert label not in prices


def test_library_result_none_is_dropped_by_the_concatenation(prices):
    small = prices.head(20)
    assert ta.rsi(small.CLOSE, length=500) is None
    got = hv.rsi(small, length=500)
    assert got is not small
    pd.testing.assert_frame_equal(got, small)


def test_calling_on_own_output_adds_the_columns_again(prices):
    twice = hv.macd(hv.macd(prices))
    names = list(twice.columns[len(prices.columns):])
    assert names == ["MACD_12_26_9", "MACDh_12_26_9", "MACDs_12_26_9"] * 2


def test_row_labels_other_than_0_to_n_are_kept(prices):
    shifted = prices.set_index(prices.index + 1000)
    got = hv.stoch(shifted)
    assert list(got.index) == list(shifted.index)
    pd.testing.assert_frame_equal(got, _concat_expected(shifted, ta.stoch(shifted.HIGH, shifted.LOW, shifted.CLOSE)))


# The default column lists that used to pass no series (or the closing prices
# twice) now name the series that each library function takes.
@pytest.mark.parametrize("name, default, direct", [
    ("midprice", ["HIGH", "LOW"], lambda d: ta.midprice(d.HIGH, d.LOW)),
    ("hl2", ["HIGH", "LOW"], lambda d: ta.hl2(d.HIGH, d.LOW)),
    ("hlc3", ["HIGH", "LOW", "CLOSE"], lambda d: ta.hlc3(d.HIGH, d.LOW, d.CLOSE)),
    ("ohlc4", ["OPEN", "HIGH", "LOW", "CLOSE"], lambda d: ta.ohlc4(d.OPEN, d.HIGH, d.LOW, d.CLOSE)),
    ("hwma", ["CLOSE"], lambda d: ta.hwma(d.CLOSE)),
])
def test_mended_default_columns(prices, name, default, direct):
    fn = getattr(hv, name)
    assert fn.__defaults__ == (default, False)
    pd.testing.assert_frame_equal(fn(prices), _concat_expected(prices, direct(prices)))
    assert fn.__defaults__ == (default, False)


def test_empty_column_list_reaches_the_library_as_no_series(prices):
    with pytest.raises(TypeError, match=r"hl2\(\) missing 2 required positional arguments"):
        hv.hl2(prices, [])


# --- on the daily stock table, through the local stand-in --------------------

@pytest.fixture(scope="module")
def daily(orbit):
    pytest.importorskip("halvik.data.stock.daily")
    return hv.daily_stock("005930", "20220101", "20221231")


@pytest.mark.parametrize("name, direct", [
    ("stoch", lambda d: ta.stoch(d.HIGH, d.LOW, d.CLOSE, k=14, d=3, smooth_k=3)),
    ("rsi", lambda d: ta.rsi(d.CLOSE, length=14, scalar=100.0, drift=1)),
    ("macd", lambda d: ta.macd(d.CLOSE, fast=12, slow=26, signal=9)),
    ("vwma", lambda d: ta.vwma(d.CLOSE, d.VOLUME, offset=0)),
    ("ohlc4", lambda d: ta.ohlc4(d.OPEN, d.HIGH, d.LOW, d.CLOSE)),
    ("ha", lambda d: ta.ha(d.OPEN, d.HIGH, d.LOW, d.CLOSE)),
])
def test_daily_stock_table(daily, name, direct):
    got = getattr(hv, name)(daily)
    pd.testing.assert_frame_equal(got, _concat_expected(daily, direct(daily)))


def test_daily_stock_table_sma(daily):
    got = hv.sma(daily)
    assert list(got.columns) == list(daily.columns) + ["SMA_10"]
    pd.testing.assert_series_equal(got["SMA_10"], ta.sma(daily.CLOSE, length=10), check_names=False)
