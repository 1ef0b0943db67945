"""splitmerge: a position table adjusted for a split and for a reverse split."""

import numpy as np
import pandas as pd
import pytest

COLUMNS = ["DATE", "SYMBOL", "QTY", "TRADE_PRICE", "HIST_VALUE", "FEE", "NOT_DELETE"]


@pytest.fixture(scope="module")
def sm():
    from halvik.analysis.stock.backtest import splitmerge

    return splitmerge


def lots(*rows, index=None):
    """A position table from (day of January 2023, QTY, TRADE_PRICE, FEE[, HIST_VALUE])."""
    from halvik.analysis.stock.backtest.fixvals import EMPTY_DF_POSITION

    data = [{"DATE": pd.Timestamp(2023, 1, r[0]), "SYMBOL": f"S{r[0]}", "QTY": r[1], "TRADE_PRICE": r[2],
             "HIST_VALUE": r[4] if len(r) > 4 else r[1] * r[2], "FEE": r[3], "NOT_DELETE": True} for r in rows]
    if not data:
        return EMPTY_DF_POSITION.copy()
    return pd.DataFrame(data, index=index).astype(EMPTY_DF_POSITION.dtypes.to_dict())


def test_wildcard_names(sm):
    namespace = {}
    exec("from halvik.analysis.stock.backtest.splitmerge import *", namespace)
    namespace.pop("__builtins__")
    assert list(namespace) == ["pd", "np", "BACKTEST_BROKER_FEE_PERCENT", "BACKTEST_EXCHANGE_FEE_PERCENT",
                               "BACKTEST_TRADE_TAX_PERCENT", "BACKTEST_SLIPPAGE_TICK", "DF_RESULT_INFO",
                               "DF_POSITION_INFO", "EMPTY_DF_RESULT", "EMPTY_DF_POSITION", "handle_stock_split",
                               "handle_stock_merge"]
    assert sm.handle_stock_split.__doc__.startswith("액면분할을 처리하는 함수")
    assert ":return tuple[pd.DataFrame, float]: 변환 후 포지션 정보 데이터프레임과\n" in sm.handle_stock_merge.__doc__
    assert sm.handle_stock_merge.__annotations__ == {"ratio": "int", "df_position": "pd.DataFrame",
                                                     "return": "tuple[pd.DataFrame, float]"}


def test_split_scales_quantity_and_truncates_price(sm):
    given = lots((3, 3, 10_003, 15, 30_009), (4, 7, 9_999, 2), index=[5, 9])
    before = given.copy()
    out = sm.handle_stock_split(5, given)
    pd.testing.assert_frame_equal(given, before)
    assert out.QTY.tolist() == [15, 35] and out.TRADE_PRICE.tolist() == [2_000, 1_999]
    assert out.HIST_VALUE.tolist() == [30_009, 69_993] and out.FEE.tolist() == [15, 2]
    pd.testing.assert_frame_equal(out.drop(columns=["QTY", "TRADE_PRICE"]), given.drop(columns=["QTY", "TRADE_PRICE"]))
    assert out.QTY.dtype == "int64" and out.TRADE_PRICE.dtype == "int64"
    pd.testing.assert_frame_equal(sm.handle_stock_split(1, given), given)
    empty = sm.handle_stock_split(5, lots())
    assert len(empty) == 0 and empty.QTY.dtype == "int64" and empty.TRADE_PRICE.dtype == "int64"


MERGE_CASES = [
    # ratio, parcels (day, QTY, TRADE_PRICE, FEE) -> merged (day, QTY, TRADE_PRICE, HIST_VALUE, FEE), remainder
    (10, [(1, 7, 100, 1), (2, 8, 120, 2), (3, 4, 130, 3)], [(2, 1, 1_200, 1_200, 3)], 0.9),
    (3, [(1, 10, 50, 4), (2, 2, 60, 1)], [(1, 3, 150, 450, 4), (2, 1, 180, 180, 1)], 0.0),
    (10, [(1, 3, 100, 1), (2, 4, 100, 1)], [], 0.7),
    (10, [], [], 0.0),
    (1, [(1, 3, 100, 1), (2, 4, 110, 2)], [(1, 3, 100, 300, 1), (2, 4, 110, 440, 2)], 0.0),
]


@pytest.mark.parametrize("ratio,parcels,merged,remainder", MERGE_CASES)
def test_merge_regroups_parcels(sm, ratio, parcels, merged, remainder):
    given = lots(*parcels, index=[10 + i for i in range(len(parcels))] if parcels else None)
    before = given.copy()
    out, rest = sm.handle_stock_merge(ratio, given)
    pd.testing.assert_frame_equal(given, before)
    assert type(rest) is float and rest == remainder
    assert list(out.columns) == COLUMNS and list(out.index) == list(range(len(merged)))
    assert out.dtypes.to_dict() == sm.EMPTY_DF_POSITION.dtypes.to_dict()
    got = [(d.day, q, p, h, f) for d, q, p, h, f in zip(out.DATE, out.QTY, out.TRADE_PRICE, out.HIST_VALUE, out.FEE)]
    assert got == merged
    assert out.SYMBOL.tolist() == [f"S{m[0]}" for m in merged] and out.NOT_DELETE.all()


@pytest.mark.parametrize("fn", ["handle_stock_split", "handle_stock_merge"])
def test_ratio_must_be_an_int_of_at_least_one(sm, fn):
    f = getattr(sm, fn)
    for bad, given in [(True, "bool"), (2.0, "float"), (np.int64(2), "numpy.int64"), (None, "NoneType")]:
        with pytest.raises(TypeError) as info:
            f(bad, lots((1, 1, 1, 0)))
        assert str(info.value) == f"Argument 'ratio' has incorrect type (expected int, got {given})"
    for bad in (0, -1, -(2**70)):
        with pytest.raises(ValueError, match=r"^ratio 인수 오류"):
            f(bad, lots((1, 1, 1, 0)))


def test_bad_tables(sm):
    with pytest.raises(AttributeError, match="QTY"):
        sm.handle_stock_split(2, lots().drop(columns="QTY"))
    with pytest.raises(AttributeError, match="TRADE_PRICE"):
        sm.handle_stock_merge(2, lots((1, 1, 1, 0)).drop(columns="TRADE_PRICE"))
    for fn in (sm.handle_stock_split, sm.handle_stock_merge):  # not a table at all
        with pytest.raises(AttributeError):
            fn(2, None)
    with pytest.raises(OverflowError):
        sm.handle_stock_split(2**40, lots((1, 2**30, 1, 0)))  # never wraps around
