"""Every fault the stand-in can play, against one query of each data module:
the caller gets a Python error with a clear message within a bounded time,
nothing is cached from the failure, and the same query answers once the fault
is cleared.  Redirects never carry the credentials anywhere."""
import socket
import time

import pytest
import requests

import halvik as hv
import halvik.data._core_ as core
from halvik.data.stock import symbol


def kospi_listing():
    symbol.symbol_kospi_stock.cache_clear()
    return symbol.symbol_kospi_stock()


QUERIES = {
    "symbol": kospi_listing,
    "daily": lambda: hv.daily_stock("005930", "20230102", "20230110"),
    "intra": lambda: hv.intra_stock("005930", "20230601"),
    "period": lambda: hv.period_stock("005930", "W", "20230101", "20230331"),
    "sum": lambda: hv.sum_short_stocks("20230601", "20230609", "유가증권"),
}

LISTENER = object()  # stands for the plain-HTTP listener's address

# kind, options, error, words the message holds (None: the library's own words)
FAULTS = [
    ("drop", {}, requests.ConnectionError, None),
    ("delay", {"seconds": 2}, requests.Timeout, None),
    ("http500", {}, requests.exceptions.JSONDecodeError, None),
    ("not_json", {}, requests.exceptions.JSONDecodeError, None),
    ("truncated_json", {}, requests.exceptions.JSONDecodeError, None),
    ("fail_message", {"message": "서비스 점검 중"}, Exception, "서비스 점검 중"),
    ("fail_no_message", {}, Exception, "None"),
    ("no_success", {}, KeyError, "'success'"),
    ("no_results", {}, KeyError, "'results'"),
    ("results_empty", {}, ValueError, "데이터 없음"),
    ("results_null", {}, ValueError, "데이터 없음"),
    ("results_empty_record", {}, ValueError, "데이터 없음"),
] + [
    ("redirect", {"status": status, "location": LISTENER}, requests.HTTPError, f"HTTP {status}")
    for status in (301, 302, 303, 307, 308)
]


@pytest.mark.parametrize("module", list(QUERIES))
@pytest.mark.parametrize("kind, opts, error, words", FAULTS,
                         ids=[f"{f[0]}{f[1].get('status', '')}" for f in FAULTS])
def test_fault_is_a_clear_error_and_leaves_nothing_behind(service, listener, module, kind, opts,
                                                          error, words):
    query = QUERIES[module]
    opts = {k: (listener.url + "/stock/m001/code_info" if v is LISTENER else v) for k, v in opts.items()}
    service.set_fault("*", kind, **opts)
    t0 = time.monotonic()
    with pytest.raises(error) as info:
        query()
    assert time.monotonic() - t0 < 5
    message = str(info.value)
    assert message
    if words is not None:
        assert words in message
    if error is Exception:  # the service's own failure, as a general error
        assert type(info.value) is Exception
    assert listener.received == []
    assert str(listener.port) not in message
    assert symbol.symbol_kospi_stock.cache_info().currsize == (0 if module == "symbol" else 1)

    service.clear_faults()
    df = query()
    assert len(df) > 0 and df["SYMBOL"].notna().all()


@pytest.mark.parametrize("status", [307, 308])
def test_redirect_is_not_followed_by_a_rebound_requests_post(service, listener, monkeypatch, status):
    # a caller's own post built on requests gets redirects switched off too
    monkeypatch.setattr(core, "post", lambda *args, **kw: requests.post(*args, **kw))
    service.set_fault("*", "redirect", status=status, location=listener.url + "/stock/m001/hist_info")
    with pytest.raises(requests.HTTPError, match=f"HTTP {status}"):
        core.call_api("/stock/m001/hist_info", {"jcode": "005930"})
    assert listener.received == []
    assert [r["path"] for r in service.requests] == ["/stock/m001/hist_info"]


# ------------------------------------------------------------------ listings without codes

@pytest.mark.parametrize("module", ["daily", "intra", "period", "sum"])
def test_a_missing_field_is_an_empty_column_outside_the_directory(service, module):
    service.set_fault("*", "missing_fields", fields=["F16013"])
    df = QUERIES[module]()
    assert len(df) > 0 and df["SYMBOL"].isna().all() and df["SYMBOL"].dtype == "string"


LISTINGS = [
    ("symbol_kospi_stock", "/stock/m001/code_info", "유가증권시장 종목 목록"),
    ("symbol_kosdaq_stock", "/stock/m003/code_info", "코스닥시장 종목 목록"),
    ("symbol_kospi_index", "/stock/m002/code_info", "유가증권시장 지수 목록"),
    ("symbol_kosdaq_index", "/stock/m004/code_info", "코스닥시장 지수 목록"),
    ("symbol_fund", "/stock/m008/code_info", "상장 펀드 목록"),
]


@pytest.mark.parametrize("name, path, listing", LISTINGS)
def test_a_listing_without_codes_is_refused_and_asked_again(service, name, path, listing):
    fetch = getattr(symbol, name)
    fetch.cache_clear()
    good = fetch()
    records = [{"F16012": isin, "F16013": code, "F16002": "이름", "F16004": "NAME", "F34501": "ST",
                "F18070": 0} for isin, code in [("KR0000000001", "000001"), ("KR0000000002", "000002")]]
    for broken in ([{k: v for k, v in r.items() if k != "F16013"} for r in records],  # field left out
                   [dict(records[0], F16013=""), records[1]],                        # one empty code
                   [records[0], dict(records[1], F16013=None)]):                     # one null code
        fetch.cache_clear()
        service.set_records(path, broken)
        with pytest.raises(ValueError) as info:
            fetch()
        assert listing in str(info.value) and "SYMBOL" in str(info.value)
        assert fetch.cache_info().currsize == 0
    service.clear_records()
    again = fetch()
    assert list(again["SYMBOL"]) == list(good["SYMBOL"])


def test_a_corrupt_listing_no_longer_poisons_later_lookups(service):
    # The failure that used to stay for the life of the process: a listing
    # answer without codes, then "unknown code" for every real stock.
    for lookup in (symbol.symbol_kospi_stock, symbol.get_stock_market):
        lookup.cache_clear()
    service.set_fault("/stock/m001/code_info", "missing_fields", fields=["F16013"], count=1)
    with pytest.raises(ValueError, match="유가증권시장 종목 목록"):
        hv.get_stock_market("005930")
    assert hv.get_stock_market("005930") == "유가증권"
    assert len(hv.daily_stock("005930", "20230102", "20230110")) == 7


# ------------------------------------------------------------------ the unset address

@pytest.mark.parametrize("base, url", [
    ("https://orbit.invalid", "/stock/m001/hist_info"),          # the built-in default
    ("https://Orbit.INVALID.:8443", "/stock/m001/hist_info"),
    (None, "https://orbit.invalid/stock/m001/hist_info"),        # a whole address as the path
    # spellings that the web client turns into the same host: escapes of
    # plain characters undone, closing dots dropped
    ("https://orbit.invalid%2e", "/stock/m001/hist_info"),
    ("https://orbit.invalid%2E.", "/stock/m001/hist_info"),
    ("https://orbit%2Einv%61lid", "/stock/m001/hist_info"),
    ("https://user:pw@orbit.invalid:443", "stock/m001/hist_info"),
    (None, "https://ORBIT.invalid%2e/stock/m001/hist_info"),
])
def test_the_unset_address_fails_at_once_saying_how_to_set_it(service, monkeypatch, base, url):
    looked_up = []
    monkeypatch.setattr(socket, "getaddrinfo", lambda *args, **kw: looked_up.append(args[0]) or [])
    if base is not None:
        monkeypatch.setattr(core, "API_URL", base)
    with pytest.raises(requests.ConnectionError) as info:
        core.call_api(url, {"jcode": "005930"})
    assert type(info.value) is requests.exceptions.ConnectionError
    assert str(info.value) == (
        "ORBIT API 주소가 설정되지 않음 (host='orbit.invalid'): halvik을 불러오기 전에 "
        "환경 변수 HALVIK_API_URL에 https://<서비스 주소>를 지정하거나, 설치할 때 "
        "-Ccmake.define.HALVIK_API_URL=https://<서비스 주소> 로 빌드하거나, "
        "halvik.data._core_.API_URL에 서비스 주소를 지정해야 함")
    assert info.value.request is None
    assert looked_up == [] and service.requests == []
