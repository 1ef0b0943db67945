"""fixvals: the cost defaults, the two layouts and their empty templates."""

import numpy as np
import pandas as pd
import pytest

from pandas_major import PANDAS_MAJOR

RESULT_COLUMNS = ["DATE", "SYMBOL", "PRICE", "ORDER", "QTY", "TRADE_PRICE", "POSITION", "AVG_PRICE", "FEE",
                  "TRADE_TAX", "SLIPPAGE", "CASHFLOW", "CASH", "HIST_VALUE", "STOCK_VALUE", "TOTAL_VALUE",
                  "REAL_PROFIT", "UNREAL_PROFIT", "PROFIT", "HIGHWATERMARK", "DRAWDOWN"]
POSITION_COLUMNS = ["DATE", "SYMBOL", "QTY", "TRADE_PRICE", "HIST_VALUE", "FEE", "NOT_DELETE"]
PUBLIC = ["np", "pd", "BACKTEST_BROKER_FEE_PERCENT", "BACKTEST_EXCHANGE_FEE_PERCENT", "BACKTEST_TRADE_TAX_PERCENT",
          "BACKTEST_SLIPPAGE_TICK", "DF_RESULT_INFO", "DF_POSITION_INFO", "EMPTY_DF_RESULT", "EMPTY_DF_POSITION"]


@pytest.fixture(scope="module")
def fv():
    from halvik.analysis.stock.backtest import fixvals

    return fixvals


def test_a_wildcard_import_brings_exactly_the_public_names(fv):
    namespace = {}
    exec("from halvik.analysis.stock.backtest.fixvals import *", namespace)
    namespace.pop("__builtins__")
    assert list(namespace) == PUBLIC
    assert namespace["np"] is np and namespace["pd"] is pd
    assert not hasattr(fv, "__all__") and fv.__doc__ is None


def test_cost_defaults(fv):
    for name in ("BACKTEST_BROKER_FEE_PERCENT", "BACKTEST_EXCHANGE_FEE_PERCENT", "BACKTEST_TRADE_TAX_PERCENT"):
        value = getattr(fv, name)
        assert type(value) is float and value == 0.0
    assert type(fv.BACKTEST_SLIPPAGE_TICK) is int and fv.BACKTEST_SLIPPAGE_TICK == 0


@pytest.mark.parametrize("layout,template,columns,special", [
    ("DF_RESULT_INFO", "EMPTY_DF_RESULT", RESULT_COLUMNS, {"AVG_PRICE": np.float64}),
    ("DF_POSITION_INFO", "EMPTY_DF_POSITION", POSITION_COLUMNS, {"NOT_DELETE": bool}),
])
def test_layouts_and_templates(fv, layout, template, columns, special):
    info, empty = getattr(fv, layout), getattr(fv, template)
    assert type(info) is list and all(type(pair) is tuple and len(pair) == 2 for pair in info)
    assert [name for name, _ in info] == columns
    types = dict(info)
    assert types["DATE"] == np.dtype("datetime64[ns]") and isinstance(types["DATE"], np.dtype)
    assert types["SYMBOL"] is str
    for name in columns[2:]:
        assert types[name] is special.get(name, np.int64)
    assert list(np.dtype(info).names) == columns

    assert len(empty) == 0 and list(empty.columns) == columns
    assert isinstance(empty.index, pd.RangeIndex) and len(empty.index) == 0
    dtypes = empty.dtypes
    # (pandas 3 makes the text field str, as it makes any text)
    assert dtypes["DATE"] == "datetime64[ns]" and dtypes["SYMBOL"] == (object if PANDAS_MAJOR < 3 else "str")
    for name in columns[2:]:
        assert dtypes[name] == np.dtype(special.get(name, np.int64))


def test_modules_share_the_same_objects(fv):
    from halvik.analysis.stock.backtest import solobook, splitmerge

    for name in PUBLIC[2:]:
        assert getattr(splitmerge, name) is getattr(fv, name) is getattr(solobook, name)
