"""The investor totals of halvik.data.stock.sum (period and current day),
against the stand-in."""
import datetime

import numpy as np
import pandas as pd
import pytest

import halvik as hv
import halvik.data.stock.sum as m
from data_support import paths, record_call_api

CREDENTIALS = [("cust_id", "test-user"), ("auth_key", "***")]
CRITERIA = [("criteria_code", "F06508_08"), ("sort_code", "0")]
SPAN = [("sdate", "20240102"), ("edate", "20240105")]
MARKET_ERROR = "market 인수는 '유가증권', '코스닥' 또는 None 값이어야 함"

CLASSES = ["ALL", "INS", "IND", "FOR", "ETC", "INS_SEC", "INS_INS", "INS_ASM", "INS_BNK", "INS_OTH",
           "INS_PNS", "INS_PEF", "INS_ETC", "FOR_REG", "FOR_ETC"]
SUFFIXES = ["12", "08", "10", "11", "09", "01", "02", "03", "04", "05", "06", "13", "07", "14", "15"]
GROUPS = [("VOLUME_BUY", "F06507"), ("VOLUME_SELL", "F06505"), ("VOLUME_NET", "F06508"),
          ("AMOUNT_BUY", "F06510"), ("AMOUNT_SELL", "F06509"), ("AMOUNT_NET", "F06511")]
# the investor entries, written out from the two tables rather than by the module's own rule
INVESTOR = [(f"{stem}_{sfx}", f"{group}_{cls}")
            for group, stem in GROUPS for cls, sfx in zip(CLASSES, SUFFIXES)
            if not (group.endswith("NET") and cls == "ALL")]
PERIOD_COLS = ["SYMBOL", "START_DATE", "END_DATE"] + [name for _, name in INVESTOR]
TODAY_COLS = ["SYMBOL"] + [name for _, name in INVESTOR]


@pytest.fixture
def srv(orbit_clean):
    return orbit_clean


@pytest.fixture
def spy(monkeypatch):
    """call_api as the module reaches it, with every call and answer recorded."""
    return record_call_api(monkeypatch, m)


def test_investor_entries_table():
    assert len(INVESTOR) == 88
    names = [n for _, n in INVESTOR]
    # positions 31 and 75 of the current-day table (SYMBOL first)
    assert names[29:31] == ["VOLUME_SELL_FOR_ETC", "VOLUME_NET_INS"]
    assert names[73:75] == ["AMOUNT_SELL_FOR_ETC", "AMOUNT_NET_INS"]
    assert INVESTOR[30][0] == "F06508_08" and INVESTOR[0] == ("F06507_12", "VOLUME_BUY_ALL")
    assert INVESTOR[-1] == ("F06511_15", "AMOUNT_NET_FOR_ETC")


@pytest.mark.parametrize("market,path", [("유가증권", "/stock/m001/rank_invest_date"),
                                         ("코스닥", "/stock/m003/rank_invest_date")])
def test_period_one_market(srv, spy, market, path):
    df = hv.sum_investor_stocks("2024-01-02", "2024-01-05", market)
    assert srv.requests == [{"path": path, "fields": CREDENTIALS + CRITERIA + SPAN,
                             "content_type": srv.requests[0]["content_type"]}]
    (args, kwargs, answer), = spy
    assert df is answer                         # call_api's table, unchanged
    assert args[0] == path and list(args[1].items()) == CRITERIA + SPAN and list(kwargs) == ["column_info", "sort_key"]
    assert kwargs["sort_key"] == "SYMBOL"
    info = kwargs["column_info"]
    assert info[:3] == [("F16013", "SYMBOL", "string"), ("SDATE", "START_DATE", "string"),
                        ("EDATE", "END_DATE", "string")]
    assert info[3:] == [(code, name, np.int64) for code, name in INVESTOR]
    assert list(df.columns) == PERIOD_COLS
    assert list(df.SYMBOL) == sorted(df.SYMBOL) and list(df.index) == list(range(len(df)))
    assert (df.START_DATE == "20240102").all() and (df.END_DATE == "20240105").all()


def test_period_both_markets_and_the_figures_land_in_their_columns(srv):
    df = hv.sum_investor_stocks("2024-01-02", "2024-01-05")
    assert paths(srv) == ["/stock/m001/rank_invest_date", "/stock/m003/rank_invest_date"]
    assert all(r["fields"] == CREDENTIALS + CRITERIA + SPAN for r in srv.requests)
    assert list(df.columns) == PERIOD_COLS
    assert [str(t) for t in df.dtypes[:3]] == ["string"] * 3
    assert all(t == np.int64 for t in df.dtypes[3:])
    assert list(df.SYMBOL) == sorted(df.SYMBOL) and df.index.equals(pd.RangeIndex(len(df)))
    kospi = hv.sum_investor_stocks("2024-01-02", "2024-01-05", "유가증권")
    kosdaq = hv.sum_investor_stocks("2024-01-02", "2024-01-05", "코스닥")
    assert len(df) == len(kospi) + len(kosdaq)
    assert {"005930", "000250"} <= set(df.SYMBOL)
    # a code or column swapped in the table shows up here: the stand-in's
    # figures obey buy - sell = net, the class totals and buy = sell for all
    for kind in ("VOLUME", "AMOUNT"):
        for cls in CLASSES[1:]:
            assert (df[f"{kind}_BUY_{cls}"] - df[f"{kind}_SELL_{cls}"] == df[f"{kind}_NET_{cls}"]).all()
        for side in ("BUY", "SELL"):
            parts = df[[f"{kind}_{side}_{c}" for c in ("INS", "IND", "FOR", "ETC")]].sum(axis=1)
            assert (parts == df[f"{kind}_{side}_ALL"]).all()
            assert (df[[f"{kind}_{side}_{c}" for c in CLASSES[5:13]]].sum(axis=1) == df[f"{kind}_{side}_INS"]).all()
            assert (df[f"{kind}_{side}_FOR_REG"] + df[f"{kind}_{side}_FOR_ETC"] == df[f"{kind}_{side}_FOR"]).all()
        assert (df[f"{kind}_BUY_ALL"] == df[f"{kind}_SELL_ALL"]).all()
    # and the all-investors volume is the stock's traded volume of the period
    daily = hv.daily_stock("005930", "2024-01-02", "2024-01-05")
    assert df.set_index("SYMBOL").loc["005930", "VOLUME_BUY_ALL"] == daily.VOLUME.sum()


def test_no_dates_is_the_current_day(srv, spy):
    df = hv.sum_investor_stocks()
    assert paths(srv) == ["/stock/m001/rank_invest", "/stock/m003/rank_invest"]
    assert all(r["fields"] == CREDENTIALS + CRITERIA for r in srv.requests)
    assert list(df.columns) == TODAY_COLS and len(df.columns) == 89
    assert all(t == np.int64 for t in df.dtypes[1:])
    assert list(df.SYMBOL) == sorted(df.SYMBOL) and df.index.equals(pd.RangeIndex(len(df)))
    assert spy[0][1]["column_info"] == [("F16013", "SYMBOL", "string")] + [
        (code, name, np.int64) for code, name in INVESTOR]
    assert spy[0][1]["column_info"] is spy[1][1]["column_info"]   # one list serves both markets

    srv.clear_requests()
    spy.clear()
    df = hv.sum_investor_stocks(None, None, "코스닥")
    assert paths(srv) == ["/stock/m003/rank_invest"] and df is spy[0][2]
    srv.clear_requests()
    assert m._sum_investor_stocks_today(market="코스닥").equals(df)
    assert paths(srv) == ["/stock/m003/rank_invest"]


def test_no_dates_hands_market_to_the_current_day_function(monkeypatch):
    calls = []
    monkeypatch.setattr(m, "_sum_investor_stocks_today", lambda *a, **k: calls.append((a, k)) or "today")
    monkeypatch.setattr(m, "_date2dt_startend", lambda *a: pytest.fail("dates converted"))
    assert m.sum_investor_stocks(market=1) == "today"
    assert m.sum_investor_stocks() == "today"
    assert calls == [((), {"market": 1}), ((), {"market": None})]


def test_one_date_given(srv):
    end = datetime.date(2024, 1, 5)
    hv.sum_investor_stocks(end_date=end, market="유가증권")
    start = m._date2dt_startend(None, end)[0]
    assert srv.requests[-1]["fields"][-2:] == [("sdate", start.strftime("%Y%m%d")), ("edate", "20240105")]
    hv.sum_investor_stocks("20241202", market="코스닥")
    today = datetime.date.today().strftime("%Y%m%d")
    assert srv.requests[-1]["fields"][-2:] == [("sdate", "20241202"), ("edate", today)]


def test_keywords_in_any_order_bind_as_positions(srv):
    hv.sum_investor_stocks("2024-01-02", "2024-01-05", "코스닥")
    hv.sum_investor_stocks(market="코스닥", end_date="2024-01-05", start_date="2024-01-02")
    hv.sum_investor_stocks("2024-01-02", market="코스닥", end_date="2024-01-05")
    first = srv.requests[0]
    assert all(r == first for r in srv.requests) and len(srv.requests) == 3


@pytest.mark.parametrize("market", ["KOSPI", "", 1, "유가증권 "])
def test_bad_market(srv, market):
    for call in (lambda: hv.sum_investor_stocks("2024-01-02", "2024-01-05", market),
                 lambda: hv.sum_investor_stocks(market=market),
                 lambda: m._sum_investor_stocks_today(market)):
        with pytest.raises(ValueError) as info:
            call()
        assert info.value.args == (MARKET_ERROR,)
    assert srv.requests == []


def test_order_of_checks(srv, monkeypatch):
    # an unreadable date is reported before a bad market
    with pytest.raises(ValueError, match="cannot read a date"):
        hv.sum_investor_stocks("2024-13-45", None, "KOSPI")
    # the column info is built (its marker looked up on np) before the market is tested
    monkeypatch.setattr(m, "np", object())
    with pytest.raises(AttributeError, match="int64"):
        hv.sum_investor_stocks("2024-01-02", "2024-01-05", "KOSPI")
    with pytest.raises(AttributeError, match="int64"):
        m._sum_investor_stocks_today("KOSPI")
    assert srv.requests == []


def test_market_compared_by_its_own_equality():
    class Weird:
        def __eq__(self, other):
            raise RuntimeError("no comparing")

    with pytest.raises(RuntimeError, match="no comparing"):
        m._sum_investor_stocks_today(Weird())


def test_date_function_results(monkeypatch, srv):
    monkeypatch.setattr(m, "_date2dt_startend", lambda s, e: (datetime.date(2024, 1, 2),))
    with pytest.raises(ValueError, match="not enough values to unpack"):
        hv.sum_investor_stocks("x", "y")
    # a start after the end goes out unchanged; the service has nothing for it
    monkeypatch.setattr(m, "_date2dt_startend",
                        lambda s, e: (datetime.date(2024, 1, 5), datetime.date(2024, 1, 2)))
    with pytest.raises(ValueError, match="^데이터 없음$"):
        hv.sum_investor_stocks("x", "y", "유가증권")
    assert srv.requests[-1]["fields"][-2:] == [("sdate", "20240105"), ("edate", "20240102")]


@pytest.mark.parametrize("call,kosdaq", [
    (lambda: hv.sum_investor_stocks("2024-01-02", "2024-01-05"), "/stock/m003/rank_invest_date"),
    (lambda: hv.sum_investor_stocks(), "/stock/m003/rank_invest"),
])
def test_both_markets_fail_as_a_whole(srv, call, kosdaq):
    srv.set_fault(kosdaq, "results_empty")
    with pytest.raises(ValueError, match="^데이터 없음$"):
        call()
    assert len(srv.requests) == 2
    srv.clear_requests()
    kospi = kosdaq.replace("m003", "m001")
    srv.set_fault(kospi, "fail_message", message="점검 중")
    with pytest.raises(Exception, match="점검 중"):
        call()
    assert paths(srv) == [kospi]


def test_a_code_in_both_answers_gives_two_rows(srv):
    rec = {"F16013": "123456", "SDATE": "20240102", "EDATE": "20240105",
           **{code: 1 for code, _ in INVESTOR}}
    srv.set_records("/stock/m001/rank_invest_date", [{**rec, "F06507_12": 10}, {**rec, "F16013": "999999"}])
    srv.set_records("/stock/m003/rank_invest_date", [{**rec, "F06507_12": 20}, {**rec, "F16013": "000001"}])
    df = hv.sum_investor_stocks("2024-01-02", "2024-01-05")
    assert list(df.SYMBOL) == ["000001", "123456", "123456", "999999"]
    assert sorted(df.VOLUME_BUY_ALL[1:3]) == [10, 20]
    assert df.index.equals(pd.RangeIndex(4))


def test_an_answer_without_an_investor_field_fails(srv):
    rec = {"F16013": "123456", **{code: 1 for code, _ in INVESTOR}}
    del rec["F06511_15"]
    srv.set_records("/stock/m001/rank_invest", [rec])
    with pytest.raises(TypeError, match="NoneType"):   # the empty column cannot be typed
        m._sum_investor_stocks_today("유가증권")


def test_module_names_are_looked_up_at_each_call(srv, monkeypatch):
    seen = []
    monkeypatch.setattr(m, "call_api", lambda *a, **k: seen.append(a[0]) or "replaced")
    assert m._sum_investor_stocks_today("코스닥") == "replaced"
    assert hv.sum_investor_stocks("2024-01-02", "2024-01-05", "유가증권") == "replaced"
    assert seen == ["/stock/m003/rank_invest", "/stock/m001/rank_invest_date"]
    assert srv.requests == []
