"""The symbol directory's listings and their caching, against the stand-in."""
import inspect

import numpy as np
import pandas as pd
import pytest

import halvik as hv
import halvik.data.stock.symbol as symbol
from data_support import paths
from pandas_major import PANDAS_MAJOR

STOCK_COLUMNS = ["ISIN", "SYMBOL", "NAME", "NAME_EN", "SEC_TYPE", "ADMIN_ISSUE", "MARKET"]
KOSPI_INDEX = "/stock/m002/code_info"


@pytest.fixture
def srv(fresh_directory):
    return fresh_directory



def test_module_surface():
    assert symbol.__module_order__ == 1
    assert symbol.__all__ == [
        "symbol_stock", "symbol_kospi_stock", "symbol_kosdaq_stock", "get_stock_market",
        "get_stock_type", "symbol_search_stock", "symbol_index", "symbol_kospi_index",
        "symbol_kosdaq_index", "symbol_search_index", "symbol_fund"]
    assert symbol.__doc__ == "halvik.data.stock.symbol 모듈은 주식 및 지수의 심볼(코드) 정보를 제공합니다.\n\n"
    names = [k for k in vars(symbol) if not k.startswith("__")]
    assert names == ["cache", "np", "pd", "call_api",
                     "symbol_kospi_stock", "symbol_kosdaq_stock", "symbol_stock",
                     "symbol_kospi_index", "symbol_kosdaq_index", "symbol_index",
                     "get_stock_market", "get_stock_type", "symbol_search_stock",
                     "symbol_search_index", "symbol_fund"]
    for name in symbol.__all__:
        f = getattr(symbol, name)
        assert getattr(hv, name) is f
        assert f.__name__ == name and f.__wrapped__.__name__ == name
        assert hasattr(f, "cache_info") and hasattr(f, "cache_clear")
    assert str(inspect.signature(symbol.symbol_stock)) == "() -> 'pd.DataFrame'"
    assert str(inspect.signature(symbol.get_stock_market)) == "(symbol: 'str') -> 'str'"
    assert str(inspect.signature(symbol.symbol_search_index)) == "(*keyword_list: 'str') -> 'pd.DataFrame'"
    assert symbol.symbol_kospi_stock.__doc__.startswith("유가증권시장 종목 목록을 반환하는 함수\n")
    assert "`/stock/m001/code_info`" in symbol.symbol_stock.__doc__
    assert "`/stock/m003/code_info`" in symbol.symbol_stock.__doc__


@pytest.mark.parametrize("name, path, market", [
    ("symbol_kospi_stock", "/stock/m001/code_info", "유가증권"),
    ("symbol_kosdaq_stock", "/stock/m003/code_info", "코스닥"),
])
def test_stock_listing(srv, name, path, market):
    df = getattr(hv, name)()
    assert srv.requests == [{"path": path, "fields": [("cust_id", "test-user"), ("auth_key", "***")],
                             "content_type": "application/x-www-form-urlencoded"}]
    assert list(df.columns) == STOCK_COLUMNS
    assert df["ADMIN_ISSUE"].dtype == np.int64
    for col in STOCK_COLUMNS[:5] + ["MARKET"]:
        assert df[col].dtype == "string", col
    assert (df["MARKET"] == market).all()
    assert not df.isna().any().any()
    # the service sends them in its own order: the listing is in ISIN order
    assert df["ISIN"].is_monotonic_increasing
    assert df.index.equals(pd.RangeIndex(len(df)))
    assert not df["NAME"].str.contains(" ").any()
    assert df["NAME_EN"].str.contains(" ").any()


def test_index_and_fund_listings_keep_the_service_order(srv):
    srv.set_records(KOSPI_INDEX, [
        {"F16013": "9", "F16002": "가\u00a0나 다", "F16004": "A B"},
        {"F16013": "10", "F16002": "\t라 ", "F16004": "C"},
        {"F16013": "1", "F16002": " 마", "F16004": "D", "F99999": 1},
    ])
    df = hv.symbol_kospi_index()
    assert list(df.columns) == ["SYMBOL", "NAME", "NAME_EN"]
    assert df["SYMBOL"].tolist() == ["9", "10", "1"]
    # only the blank U+0020 goes; other spaces stay, NAME_EN is untouched
    assert df["NAME"].tolist() == ["가\u00a0나다", "\t라", "마"]
    assert df["NAME_EN"].tolist() == ["A B", "C", "D"]
    assert df.index.equals(pd.RangeIndex(3))

    fund = hv.symbol_fund()
    assert list(fund.columns) == ["ISIN", "SYMBOL", "NAME", "NAME_EN"]
    assert (fund.dtypes == "string").all()
    assert fund["SYMBOL"].tolist() == ["74401777", "72301108", "73601331", "75200412"]
    assert fund["NAME"].tolist()[0] == "맥쿼리인프라부동산1호"
    assert paths(srv) == [KOSPI_INDEX, "/stock/m008/code_info"]


def test_one_request_per_listing_and_the_same_object(srv):
    kospi = hv.symbol_kospi_stock()
    assert hv.symbol_kospi_stock() is kospi
    assert paths(srv) == ["/stock/m001/code_info"]

    both = hv.symbol_stock()  # only the KOSDAQ listing is still to fetch
    assert paths(srv) == ["/stock/m001/code_info", "/stock/m003/code_info"]
    assert hv.symbol_stock() is both and len(srv.requests) == 2
    kosdaq = hv.symbol_kosdaq_stock()
    assert len(both) == len(kospi) + len(kosdaq)
    assert list(both.columns) == STOCK_COLUMNS and both["MARKET"].dtype == "string"
    assert both["ISIN"].is_monotonic_increasing and both.index.equals(pd.RangeIndex(len(both)))
    assert set(both["MARKET"]) == {"유가증권", "코스닥"}
    assert not both["NAME"].str.contains(" ").any()
    assert hv.symbol_kospi_stock() is kospi and len(kospi.columns) == 7  # the listings are untouched

    # each function keeps its own cache
    hv.symbol_kospi_stock.cache_clear()
    assert hv.symbol_kospi_stock() is not kospi and len(srv.requests) == 3
    assert hv.symbol_stock() is both and len(srv.requests) == 3


def test_symbol_index_adds_market_to_the_cached_listings(srv):
    kospi = hv.symbol_kospi_index()
    assert list(kospi.columns) == ["SYMBOL", "NAME", "NAME_EN"]
    both = hv.symbol_index()
    assert hv.symbol_kospi_index() is kospi
    assert list(kospi.columns) == ["SYMBOL", "NAME", "NAME_EN", "MARKET"]
    assert list(hv.symbol_kosdaq_index().columns) == ["SYMBOL", "NAME", "NAME_EN", "MARKET"]
    assert paths(srv) == [KOSPI_INDEX, "/stock/m004/code_info"]

    assert list(both.columns) == ["SYMBOL", "NAME", "NAME_EN", "MARKET"]
    assert both["MARKET"].dtype == (object if PANDAS_MAJOR < 3 else "str")  # a text set on every row
    n = len(kospi)
    assert both["MARKET"].tolist() == ["유가증권"] * n + ["코스닥"] * (len(both) - n)
    # not sorted: each market's part in the service's order
    assert both["SYMBOL"].tolist() == kospi["SYMBOL"].tolist() + hv.symbol_kosdaq_index()["SYMBOL"].tolist()
    assert both["SYMBOL"].tolist()[:6] == ["1", "2", "3", "4", "5", "13"]
    assert both.index.equals(pd.RangeIndex(len(both)))
    assert hv.symbol_index() is both


# the fault, the requests that the failure sends (a kept connection closed
# without an answer is tried once more, on a new connection)
@pytest.mark.parametrize("fault, sent", [("fail_message", 1), ("results_empty", 1), ("drop", 2)])
def test_a_failed_listing_is_not_cached(srv, fault, sent):
    srv.set_fault("/stock/m003/code_info", fault, count=sent)
    with pytest.raises(Exception):
        hv.symbol_stock()
    # the KOSPI listing stayed cached; only the KOSDAQ one is asked again
    df = hv.symbol_stock()
    assert paths(srv) == ["/stock/m001/code_info"] + ["/stock/m003/code_info"] * (sent + 1)
    assert hv.symbol_stock() is df and len(srv.requests) == sent + 2


def test_listing_errors(srv):
    with pytest.raises(TypeError, match=r"symbol_fund\(\) takes no arguments \(1 given\)"):
        hv.symbol_fund(1)
    with pytest.raises(TypeError):
        hv.symbol_kospi_index(x=1)
    assert srv.requests == []
    assert len(hv.symbol_fund()) == 4 and len(srv.requests) == 1

    # ADMIN_ISSUE is a 64-bit integer: a record without it fails the typing
    srv.set_records("/stock/m001/code_info", [
        {"F16012": "KR7005930003", "F16013": "005930", "F16002": "삼성전자", "F16004": "Samsung",
         "F34501": "ST"}])
    with pytest.raises((TypeError, ValueError)):
        hv.symbol_kospi_stock()
    srv.set_records("/stock/m001/code_info", [])
    with pytest.raises(ValueError, match="데이터 없음"):
        hv.symbol_kospi_stock()
    assert hv.symbol_kospi_stock.cache_info().currsize == 0


def test_listings_call_api_through_the_module_namespace(srv, monkeypatch):
    seen = []
    real = symbol.call_api

    def spy(*args, **kwargs):
        seen.append((args, kwargs))
        return real(*args, **kwargs)

    monkeypatch.setattr(symbol, "call_api", spy)
    hv.symbol_kospi_stock()
    hv.symbol_kospi_stock()
    hv.symbol_kosdaq_stock()
    hv.symbol_fund()
    assert [(a, sorted(k)) for a, k in seen] == [
        (("/stock/m001/code_info",), ["column_info", "sort_key"]),
        (("/stock/m003/code_info",), ["column_info", "sort_key"]),
        (("/stock/m008/code_info",), ["column_info"]),
    ]
    kospi_info, kosdaq_info = seen[0][1]["column_info"], seen[1][1]["column_info"]
    assert seen[0][1]["sort_key"] == "ISIN"
    assert kospi_info == [("F16012", "ISIN", "string"), ("F16013", "SYMBOL", "string"),
                          ("F16002", "NAME", "string"), ("F16004", "NAME_EN", "string"),
                          ("F34501", "SEC_TYPE", "string"), ("F18070", "ADMIN_ISSUE", np.int64),
                          ("", "MARKET", "string")]
    # the fixed entries are made once and shared; ADMIN_ISSUE and the list are new
    assert kospi_info is not kosdaq_info
    assert all(a is b for a, b in zip(kospi_info[:5], kosdaq_info[:5]))
    assert kospi_info[5] is not kosdaq_info[5] and kospi_info[6] is kosdaq_info[6]
    assert all(a is b for a, b in zip(seen[2][1]["column_info"], kospi_info[:4]))
