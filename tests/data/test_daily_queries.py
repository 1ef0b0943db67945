"""The daily series of stocks, sector indices and listed funds, against the stand-in."""
import datetime
import inspect
import re
import types

import numpy as np
import pandas as pd
import pytest

import halvik as hv
import halvik.data.stock.daily as daily
import halvik.data.stock.symbol as symbol
from pandas_major import PARSED_DATES

FIELDS = [("cust_id", "test-user"), ("auth_key", "***")]
SPAN = [("sdate", "20230101"), ("edate", "20230131")]

STOCK = ("DATE SYMBOL OPEN HIGH LOW CLOSE VOLUME AMOUNT CHG CHG_PCT CHG_TYPE EX_EVENT OPEN_NOTADJ "
         "HIGH_NOTADJ LOW_NOTADJ CLOSE_NOTADJ CHG_NOTADJ CHG_PCT_NOTADJ CHG_TYPE_NOTADJ MARKETCAP SHARES")
BLOCK = ("DATE SYMBOL CLOSE POSTHOUR_PRICE VOLUME PREHOUR_SUM REGULAR_SUM POSTHOUR_SUM PREHOUR_CLOSING "
         "REGULAR POSTHOUR_CLOSING POSTHOUR_SINGLE PREHOUR_BLOCK REGULAR_BLOCK POSTHOUR_BLOCK")
SHORT = ("DATE SYMBOL VOLUME AMOUNT SHORT_VOLUME SHORT_AMOUNT SHORT_VOLUME_ACC SHORT_AMOUNT_ACC "
         "SHORT_RATIO SHORT_AVG_PRICE")
LEND = ("DATE SYMBOL LEND_VOLUME_NEW LEND_VOLUME_REPAY LEND_VOLUME_CHG LEND_VOLUME_PREV "
        "LEND_VOLUME_ACC LEND_RATIO LEND_AMOUNT_ACC LEND_AMOUNT_CHG")
MARGIN = "DATE SYMBOL " + " ".join(
    f"{p}_{k}" for p in ("MARGIN", "MARGIN_SHORT")
    for k in ("VOLUME_NEW", "AMOUNT_NEW", "VOLUME_REPAY", "AMOUNT_REPAY", "VOLUME", "AMOUNT",
              "VOLUME_ACC", "AMOUNT_ACC", "VOLUME_RATIO", "RATIO"))
INDEX = ("DATE SYMBOL OPEN HIGH LOW CLOSE VOLUME AMOUNT CHG CHG_PCT CHG_TYPE MARKETCAP SHARES "
         "FOREIGN_RATIO FLOAT_MARKETCAP FLOAT_SHARES SHORT_VOLUME SHORT_AMOUNT")
INVESTOR = "DATE SYMBOL " + " ".join(
    f"{p}_NET_{c}" for p in ("VOLUME", "AMOUNT")
    for c in ("INS", "IND", "FOR", "ETC", "INS_SEC", "INS_INS", "INS_ASM", "INS_BNK", "INS_OTH",
              "INS_PNS", "INS_PEF", "INS_ETC", "FOR_REG", "FOR_ETC"))
FUND = "DATE SYMBOL OPEN HIGH LOW CLOSE VOLUME AMOUNT CHG CHG_PCT CHG_TYPE EX_EVENT MARKETCAP SHARES"

# function, arguments before the dates, path, columns, float columns, text columns besides
# SYMBOL, rows sorted by DATE (else in the service's order, which the stand-in gives newest first)
CASES = [
    ("daily_stock", ("005930",), "/stock/m001/hist_info", STOCK,
     "CHG_PCT CHG_PCT_NOTADJ", "EX_EVENT CHG_TYPE_NOTADJ", True),
    ("daily_block_stock", ("005930",), "/stock/m001/mass_hist_info", BLOCK, "", "", True),
    ("daily_short_stock", ("005930",), "/stock/m001/short_hist_info", SHORT, "SHORT_RATIO", "", True),
    ("daily_lend_stock", ("005930",), "/stock/m001/loan_hist_info", LEND, "", "", True),
    ("daily_margin_stock", ("005930",), "/stock/m001/credit_hist_info", MARGIN,
     "MARGIN_VOLUME_RATIO MARGIN_RATIO MARGIN_SHORT_VOLUME_RATIO MARGIN_SHORT_RATIO", "", True),
    ("daily_kospi_index", ("1",), "/stock/m002/hist_info", INDEX,
     "OPEN HIGH LOW CLOSE CHG CHG_PCT FOREIGN_RATIO", "", True),
    ("daily_kosdaq_index", ("1",), "/stock/m004/hist_info", INDEX,
     "OPEN HIGH LOW CLOSE CHG CHG_PCT FOREIGN_RATIO", "", True),
    ("daily_index", ("코스닥", "3"), "/stock/m004/hist_info", INDEX,
     "OPEN HIGH LOW CLOSE CHG CHG_PCT FOREIGN_RATIO", "", True),
    ("daily_investor_index", ("유가증권", "1"), "/stock/m002/invest_hist_info", INVESTOR, "", "", False),
    ("daily_investor_index", ("코스닥", "1"), "/stock/m004/invest_hist_info", INVESTOR, "", "", False),
    ("daily_fund", ("74401777",), "/stock/m008/hist_info", FUND, "CHG_PCT", "EX_EVENT", True),
]
STOCK_QUERIES = [c for c in CASES if c[1] == ("005930",)]




def test_module_surface():
    assert daily.__module_order__ == 5
    assert daily.__all__ == [
        "daily_stock", "daily_block_stock", "daily_short_stock", "daily_lend_stock",
        "daily_margin_stock", "daily_index", "daily_kospi_index", "daily_kosdaq_index",
        "daily_investor_index", "daily_fund"]
    names = [k for k in vars(daily) if not k.startswith("__")]
    assert names == [
        "dt", "np", "pd", "_date2dt_startend", "call_api", "get_stock_market", "DATE_IN",
        "_daily_stock", "daily_stock", "_daily_block_stock", "daily_block_stock",
        "_daily_short_stock", "daily_short_stock", "_daily_lend_stock", "daily_lend_stock",
        "_daily_margin_stock", "daily_margin_stock", "_daily_index", "daily_kospi_index",
        "daily_kosdaq_index", "daily_index", "daily_investor_index", "daily_fund"]
    dates = "start_date: 'DATE_IN' = None, end_date: 'DATE_IN' = None) -> 'pd.DataFrame'"
    for name in names[7:]:
        f = getattr(daily, name)
        head = ("(url: 'str', symbol: 'str', " if name.startswith("_")
                else "(market: 'str', symbol: 'str', " if name in ("daily_index", "daily_investor_index")
                else "(symbol: 'str', ")
        assert str(inspect.signature(f)) == head + dates, name
        assert f.__defaults__ == (None, None)
        if not name.startswith("_"):
            assert getattr(hv, name) is f
    assert daily.get_stock_market is symbol.get_stock_market
    assert daily.daily_stock.__doc__.startswith("주식 종목의 일간정보를 반환하는 함수\n")
    assert daily._daily_margin_stock.__doc__.startswith("주식 종목의 일간 신용잔고 및 대주  정보 출력\n")


@pytest.mark.parametrize("name, head, path, columns, floats, texts, ascending", CASES,
                         ids=[f"{c[0]}-{c[2]}" for c in CASES])
def test_query(srv, name, head, path, columns, floats, texts, ascending):
    df = getattr(hv, name)(*head, "20230101", "2023-01-31")
    assert srv.requests == [{"path": path, "fields": FIELDS + [("jcode", head[-1])] + SPAN,
                             "content_type": "application/x-www-form-urlencoded"}]
    assert list(df.columns) == columns.split()
    floats, texts = set(floats.split()), set(texts.split()) | {"SYMBOL"}
    for col in df.columns:
        expected = (PARSED_DATES if col == "DATE" else "string" if col in texts
                    else np.float64 if col in floats else np.int64)
        assert df[col].dtype == expected, col
    assert len(df) == 20  # the trading days of January 2023
    # every field code of the column info is one the service delivers
    assert not df.isna().any().any()
    assert df["DATE"].iloc[[0, -1]].tolist() == (
        [pd.Timestamp("2023-01-02"), pd.Timestamp("2023-01-31")] if ascending
        else [pd.Timestamp("2023-01-31"), pd.Timestamp("2023-01-02")])
    assert df["DATE"].is_monotonic_increasing if ascending else df["DATE"].is_monotonic_decreasing
    assert df.index.equals(pd.RangeIndex(20))
    assert (df["SYMBOL"] == head[-1]).all()


@pytest.mark.parametrize("name, head, path", [c[:3] for c in STOCK_QUERIES])
def test_a_kosdaq_stock_takes_the_m003_path(srv, name, head, path):
    df = getattr(hv, name)("000250", end_date=datetime.date(2023, 1, 31),
                           start_date=pd.Timestamp("2023-01-01"))
    assert srv.requests[-1]["path"] == path.replace("m001", "m003")
    assert srv.requests[-1]["fields"] == FIELDS + [("jcode", "000250")] + SPAN
    assert len(df) == 20


class Code(str):
    pass


@pytest.mark.parametrize("call, argument, given", [
    (lambda: hv.daily_stock(None), "symbol", "NoneType"),
    (lambda: hv.daily_stock(5930), "symbol", "int"),
    (lambda: hv.daily_block_stock(Code("005930")), "symbol", "Code"),
    (lambda: hv.daily_margin_stock(5930, "nonsense"), "symbol", "int"),
    (lambda: daily._daily_stock(b"/stock/m001/hist_info", 5930), "url", "bytes"),
    (lambda: daily._daily_lend_stock("/stock/m001/loan_hist_info", None), "symbol", "NoneType"),
    (lambda: hv.daily_kospi_index(1), "symbol", "int"),
    (lambda: hv.daily_index(None, 1), "market", "NoneType"),
    (lambda: hv.daily_index("유가증권", 1), "symbol", "int"),
    (lambda: hv.daily_investor_index(None, "1", "nonsense"), "market", "NoneType"),
    (lambda: hv.daily_investor_index("코스닥", 1), "symbol", "int"),
    (lambda: hv.daily_fund(74401777), "symbol", "int"),
])
def test_type_errors_come_first(srv, call, argument, given):
    message = f"Argument '{argument}' has incorrect type (expected str, got {given})"
    with pytest.raises(TypeError, match=re.escape(message)):
        call()
    assert srv.requests == []


def test_order_of_checks(srv):
    # an unknown code: the directory's error, no series request
    with pytest.raises(ValueError, match='symbol="999999" : 알 수 없는 종목코드입니다'):
        hv.daily_short_stock("999999", "nonsense")
    # the market lookup comes before the dates are read
    with pytest.raises(ValueError, match="cannot read a date"):
        hv.daily_stock("005930", "nonsense")
    # daily_index refuses the market before it touches a date ...
    for market in ("KOSPI", " 유가증권", "유가증권 "):
        with pytest.raises(ValueError) as info:
            hv.daily_index(market, "1", "nonsense")
        assert str(info.value) == f'market="{market}" : market 인수는 "유가증권" 또는 "코스닥"이어야 합니다.'
    # ... while daily_investor_index converts the dates first
    with pytest.raises(ValueError, match="cannot read a date"):
        hv.daily_investor_index("KOSPI", "1", "nonsense")
    with pytest.raises(ValueError, match='market="KOSPI"'):
        hv.daily_investor_index("KOSPI", "1")
    with pytest.raises(TypeError):
        hv.daily_stock("005930", "20230101", "20230131", "extra")
    with pytest.raises(TypeError):
        hv.daily_stock(code="005930")
    assert srv.requests == []

    # a fetcher called directly needs no market lookup and takes any path
    for name in symbol.__all__:
        getattr(symbol, name).cache_clear()
    df = daily._daily_stock("/stock/m001/hist_info", "005930", "20230101", "20230131")
    assert [r["path"] for r in srv.requests] == ["/stock/m001/hist_info"] and len(df) == 20


def test_default_dates_and_unchecked_spans(srv):
    today = datetime.date.today()
    year_ago = today.replace(year=today.year - 1) if (today.month, today.day) != (2, 29) \
        else today.replace(year=today.year - 1, day=28)
    hv.daily_stock("005930")
    hv.daily_investor_index("유가증권", "1")
    hv.daily_margin_stock("005930", end_date="2023-01-31")
    spans = [r["fields"][-2:] for r in srv.requests]
    assert spans == [[("sdate", f"{year_ago:%Y%m%d}"), ("edate", f"{today:%Y%m%d}")]] * 2 + [
        [("sdate", "20220131"), ("edate", "20230131")]]

    # a start after the end, or a span without a trading day, goes out as it is
    # and the service's empty answer decides
    for start, end in (("20230131", "20230101"), ("20230107", "20230108")):
        with pytest.raises(ValueError, match="데이터 없음"):
            hv.daily_fund("74401777", start, end)
        assert srv.requests[-1]["fields"][-2:] == [("sdate", start), ("edate", end)]
    # a code that is no fund goes to the fund path unchanged
    with pytest.raises(ValueError, match="데이터 없음"):
        hv.daily_fund("005930", "20230101", "20230131")
    assert srv.requests[-1]["path"] == "/stock/m008/hist_info"


def test_daily_index_is_the_market_function(srv):
    for market, func in (("유가증권", hv.daily_kospi_index), ("코스닥", hv.daily_kosdaq_index)):
        pd.testing.assert_frame_equal(hv.daily_index(market, "1", "20220101", "20220131"),
                                      func("1", "20220101", "20220131"))
    # the same code goes to each market's own path
    assert [r["path"] for r in srv.requests] == ["/stock/m002/hist_info"] * 2 + ["/stock/m004/hist_info"] * 2


LEND_RECORD = {"F12506": "20230102", "F16013": "005930", "F34929": 1, "F34930": 2, "F14214": 3,
               "F31813": 4, "F14212": 5, "F14216": 6, "F14213": 7, "F14215": 8}


def test_dtype_contract(srv):
    path = "/stock/m001/loan_hist_info"
    srv.set_records(path, [dict(LEND_RECORD, F12506="20230103", F14216=7), LEND_RECORD])
    df = hv.daily_lend_stock("005930")
    assert df["LEND_RATIO"].tolist() == [6, 7] and df["LEND_RATIO"].dtype == np.int64
    # an integer field that the answer lacks fails the typing
    srv.set_records(path, [{k: v for k, v in LEND_RECORD.items() if k != "F14216"}])
    with pytest.raises((TypeError, ValueError)):
        hv.daily_lend_stock("005930")
    # a missing float becomes NaN, a missing text <NA>; fields not asked for are dropped
    srv.set_records("/stock/m008/hist_info", [{
        "F12506": 20230102, "F16013": "74401777", "F15009": 1, "F15010": 1, "F15011": 1, "F15001": 1,
        "F15015": 1, "F15023": 1, "F15472": 0, "F15006": 3, "F15028": 1, "F16143": 1, "F99999": "x"}])
    df = hv.daily_fund("74401777")
    assert np.isnan(df.loc[0, "CHG_PCT"]) and df.loc[0, "EX_EVENT"] is pd.NA
    assert list(df.columns) == FUND.split()


def test_requests_and_shared_entries(srv, monkeypatch):
    """The queries reach call_api through the module's namespace, each with a
    fresh column info list of entries that are kept while the markers stay the
    same (the shared ones made once at load)."""
    seen = []
    real = daily.call_api

    def spy(*args, **kwargs):
        seen.append((args, kwargs))
        return real(*args, **kwargs)

    monkeypatch.setattr(daily, "call_api", spy)
    hv.daily_stock("005930", "20230101", "20230131")
    hv.daily_stock("005930", "20230101", "20230131")
    hv.daily_fund("74401777", "20230101", "20230131")
    hv.daily_investor_index("유가증권", "1", "20230101", "20230131")
    hv.daily_lend_stock("005930", "20230101", "20230131")

    for args, kwargs in seen:
        assert len(args) == 2 and type(args[1]) is dict
        assert list(args[1].items()) == [("jcode", args[1]["jcode"])] + SPAN
    assert [sorted(k) for _, k in seen] == [["column_info", "sort_key"]] * 3 + [["column_info"]] + [
        ["column_info", "sort_key"]]
    assert all(k["sort_key"] == "DATE" for _, k in seen if "sort_key" in k)

    infos = [k["column_info"] for _, k in seen]
    stock1, stock2, fund, investor, lend = infos
    assert stock1 is not stock2 and type(stock1) is list
    assert stock1[:2] == [("F12506", "DATE", datetime.datetime), ("F16013", "SYMBOL", "string")]
    assert stock1[9] == ("F15004", "CHG_PCT", np.float64) and stock1[10] == ("F15006", "CHG_TYPE", np.int64)
    assert all(a is b for a, b in zip(stock1, stock2))
    sym = stock1[1]
    assert fund[1] is investor[1] is lend[1] is sym
    assert fund[11] is stock1[11] and fund[11][1] == "EX_EVENT"
    assert [e[1] for e in lend] == LEND.split() and lend[7] == ("F14216", "LEND_RATIO", np.int64)
    assert [e[0] for e in investor[2:4]] == ["F06508_08", "F06508_10"]


def test_markers_are_looked_up_at_each_call(srv, monkeypatch):
    seen = []
    real = daily.call_api
    monkeypatch.setattr(daily, "call_api", lambda *a, **k: seen.append(k["column_info"]) or real(*a, **k))
    hv.daily_stock("005930", "20230101", "20230131")
    with monkeypatch.context() as m:
        m.setattr(daily, "np", types.SimpleNamespace(int64="int64", float64="float64"))
        changed = hv.daily_stock("005930", "20230101", "20230131")
    hv.daily_stock("005930", "20230101", "20230131")
    before, during, after = seen
    assert during[2] == ("F15009", "OPEN", "int64") and during[9] == ("F15004", "CHG_PCT", "float64")
    assert during[1] is before[1]  # the shared entries hold no late-bound marker
    assert after == before and after[2] is not during[2] and after[2][2] is np.int64
    pd.testing.assert_frame_equal(changed, real("/stock/m001/hist_info", {"jcode": "005930", "sdate": "20230101",
                                                                            "edate": "20230131"},
                                                 column_info=before, sort_key="DATE"))


def test_names_are_looked_up_at_each_call(srv, monkeypatch):
    # a market name that no path belongs to is refused, not sent anywhere
    monkeypatch.setattr(daily, "get_stock_market", lambda code: "KOSPI")
    with pytest.raises(ValueError, match='market="KOSPI" : 알 수 없는 시장입니다'):
        hv.daily_stock("005930")
    assert srv.requests == []

    calls = []
    monkeypatch.setattr(daily, "get_stock_market", lambda code: calls.append(code) or "코스닥")
    monkeypatch.setattr(daily, "_daily_block_stock", lambda *a: ("block", a))
    assert hv.daily_block_stock("005930", "20230101") == (
        "block", ("/stock/m003/mass_hist_info", "005930", "20230101", None))
    assert calls == ["005930"]

    monkeypatch.setattr(daily, "daily_kosdaq_index", lambda *a: ("kosdaq", a))
    assert hv.daily_index("코스닥", "1", end_date="20230131") == ("kosdaq", ("1", None, "20230131"))

    monkeypatch.setattr(daily, "_daily_index", lambda *a: ("fetch", a))
    assert hv.daily_kospi_index("1") == ("fetch", ("/stock/m002/hist_info", "1", None, None))

    monkeypatch.setattr(daily, "_date2dt_startend",
                        lambda s, e: (datetime.date(2023, 1, 2), datetime.date(2023, 1, 3)))
    df = hv.daily_fund("74401777", "ignored", "ignored too")
    assert srv.requests[-1]["fields"][-2:] == [("sdate", "20230102"), ("edate", "20230103")]
    assert len(df) == 2
    assert srv.requests and all(r["path"] == "/stock/m008/hist_info" for r in srv.requests)
