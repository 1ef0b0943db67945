"""Market and security-group lookups and the keyword searches of the symbol directory."""
import re

import pandas as pd
import pytest

import halvik as hv
import halvik.data.stock.symbol as symbol
from data_support import paths

KOSPI, KOSDAQ = "/stock/m001/code_info", "/stock/m003/code_info"


class Code(str):
    pass


@pytest.fixture
def srv(fresh_directory):
    return fresh_directory



def listing_record(code, sec_type="ST", name="이름"):
    rec = {"F16012": f"KR7{code}000", "F16013": code, "F16002": name, "F16004": "N", "F18070": 0}
    if sec_type is not None:
        rec["F34501"] = sec_type
    return rec


@pytest.mark.parametrize("code, market, requests", [
    ("005930", "유가증권", [KOSPI]),          # found in KOSPI: the KOSDAQ listing is never asked
    ("000250", "코스닥", [KOSPI, KOSDAQ]),
])
def test_get_stock_market(srv, code, market, requests):
    assert hv.get_stock_market(code) == market
    assert paths(srv) == requests
    assert hv.get_stock_market(code) == market and paths(srv) == requests


@pytest.mark.parametrize("code", [
    "5930", " 005930", "005930 ", "1",    # the match is exact; an index code is no stock
    "74401777",                            # nor is a listed fund
    "",
])
def test_unknown_codes(srv, code):
    message = f'symbol="{code}" : 알 수 없는 종목코드입니다'
    for lookup in (hv.get_stock_market, hv.get_stock_type):
        with pytest.raises(ValueError) as info:
            lookup(code)
        assert str(info.value) == message
    # not cached, and asked again from the cached listings only
    with pytest.raises(ValueError):
        hv.get_stock_market(code)
    assert sorted(paths(srv)) == [KOSPI, KOSDAQ]
    assert hv.get_stock_market.cache_info().currsize == 0


@pytest.mark.parametrize("value, error", [
    (5930, "Argument 'symbol' has incorrect type (expected str, got int)"),
    (None, "Argument 'symbol' has incorrect type (expected str, got NoneType)"),
    (Code("005930"), "Argument 'symbol' has incorrect type (expected str, got Code)"),
    (b"005930", "Argument 'symbol' has incorrect type (expected str, got bytes)"),
    (["005930"], "unhashable type: 'list'"),   # the cache refuses it first
])
def test_lookup_type_errors(srv, value, error):
    for lookup in (hv.get_stock_market, hv.get_stock_type):
        with pytest.raises(TypeError, match=re.escape(error)):
            lookup(value)
    with pytest.raises(TypeError):
        hv.get_stock_market()
    with pytest.raises(TypeError):
        hv.get_stock_market("005930", "000250")
    with pytest.raises(TypeError):
        hv.get_stock_market(code="005930")
    assert srv.requests == []


def test_lookup_cache_keys(srv):
    assert hv.get_stock_market("005930") == hv.get_stock_market(symbol="005930") == "유가증권"
    assert hv.get_stock_market.cache_info().currsize == 2


@pytest.mark.parametrize("code, sec_type", [("005930", "ST"), ("069500", "EF"), ("950130", "DR"),
                                            ("900140", "FS")])
def test_get_stock_type(srv, code, sec_type):
    assert hv.get_stock_type(code) == sec_type
    # the combined listing needs both markets, whichever holds the code
    assert paths(srv) == [KOSPI, KOSDAQ]


def test_get_stock_type_odd_listings(srv):
    srv.set_records(KOSPI, [listing_record("111111"), listing_record("111111", "EF"),
                            listing_record("222222", None), listing_record("333333", "RT")])
    srv.set_records(KOSDAQ, [listing_record("444444")])
    with pytest.raises(ValueError, match='symbol="111111" : 알 수 없는 종목코드입니다'):
        hv.get_stock_type("111111")   # two rows hold it
    with pytest.raises(TypeError, match="Expected str, got NAType"):
        hv.get_stock_type("222222")   # a stock without SEC_TYPE
    assert hv.get_stock_type("333333") == "RT"
    assert hv.get_stock_market("111111") == "유가증권"


def names(df):
    return df["NAME"].tolist()


@pytest.mark.parametrize("search, keywords, expected", [
    ("stock", ("한국", "금융"), ["한국금융지주"]),
    ("stock", ("금융", "한국"), ["한국금융지주"]),
    ("stock", ("한국 금융",), []),                                   # names hold no blanks
    ("stock", ("한국",), ["한국전력", "한국가스공사", "한국금융지주"]),  # in the listing's (ISIN) order
    ("stock", ("한국|금융",), ["한국전력", "한국가스공사", "한국금융지주"]),  # "KB금융" does not begin with 금융
    ("stock", ("^KODEX",), ["KODEX200", "KODEX코스닥150"]),
    ("stock", (200,), ["KODEX200", "TIGER200"]),
    ("stock", ("200",), ["KODEX200", "TIGER200"]),
    ("stock", ("kodex",), []),                                       # case-sensitive
    ("stock", ("삼성", "전자$"), ["삼성전자"]),
    ("stock", ("없는이름",), []),
    ("stock", ("없는이름", "삼성"), []),
    ("index", ("동일가중",), ["코스피200동일가중", "코스닥150동일가중"]),
    ("index", ("코스닥", "1"), ["코스닥100", "코스닥150", "코스닥150동일가중"]),
])
def test_keyword_search(srv, search, keywords, expected):
    func = getattr(hv, f"symbol_search_{search}")
    listing = (hv.symbol_stock if search == "stock" else hv.symbol_index)()
    before = listing.copy()
    df = func(*keywords)
    assert names(df) == expected
    assert list(df.columns) == list(listing.columns)
    assert df.index.equals(pd.RangeIndex(len(df)))
    assert func(*keywords) is df
    pd.testing.assert_frame_equal(listing, before)


def test_search_edges(srv):
    assert hv.symbol_search_stock() is hv.symbol_stock()
    assert hv.symbol_search_index() is hv.symbol_index()
    everything = hv.symbol_search_stock(".")
    assert len(everything) == len(hv.symbol_stock())
    # the two orders are two entries of the cache, as are 200 and "200"
    hv.symbol_search_stock("한국", "금융")
    hv.symbol_search_stock("금융", "한국")
    hv.symbol_search_stock(200)
    hv.symbol_search_stock("200")
    assert hv.symbol_search_stock.cache_info().currsize == 6
    with pytest.raises(re.error):
        hv.symbol_search_stock("(")
    with pytest.raises(TypeError, match="unhashable"):
        hv.symbol_search_stock(["삼성"])


def test_search_refuses_keyword_arguments_before_fetching(srv):
    with pytest.raises(TypeError, match=r"symbol_search_stock\(\) got an unexpected keyword argument 'keyword'"):
        hv.symbol_search_stock(keyword="삼성")
    with pytest.raises(TypeError, match="unexpected keyword argument 'keyword_list'"):
        hv.symbol_search_index(keyword_list="코스피")
    assert srv.requests == []


def test_search_skips_rows_without_a_name(srv):
    srv.set_records(KOSPI, [listing_record("111111", name="가나"), listing_record("222222", name=""),
                            {**listing_record("333333"), "F16002": None}])
    srv.set_records(KOSDAQ, [listing_record("444444", name="다 라")])
    assert names(hv.symbol_search_stock(".")) == ["가나", "다라"]
    assert names(hv.symbol_search_stock("")) == ["가나", "", "다라"]


def test_lookups_go_through_the_module_namespace(srv, monkeypatch):
    fake = pd.DataFrame({"SYMBOL": pd.array(["999999"], dtype="string")})
    monkeypatch.setattr(symbol, "symbol_kospi_stock", lambda: fake)
    assert hv.get_stock_market("999999") == "유가증권"
    assert srv.requests == []
