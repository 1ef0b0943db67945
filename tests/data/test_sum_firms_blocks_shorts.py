"""Member-firm, block-trade and short-sale period totals of
halvik.data.stock.sum, against the stand-in."""
import datetime

import numpy as np
import pandas as pd
import pytest

import halvik as hv
import halvik.data.stock.sum as m
from data_support import paths, record_call_api

CREDENTIALS = [("cust_id", "test-user"), ("auth_key", "***")]
SPAN = [("sdate", "20240102"), ("edate", "20240105")]
MARKET_ERROR = "market 인수는 '유가증권', '코스닥' 또는 None 값이어야 함"
PERIOD_ERROR = "기간 1년 이하만 조회가능"

BROKER = [("BRKCODE", "BROKER", np.int64), ("SDATE", "START_DATE", "string"),
          ("EDATE", "END_DATE", "string"), ("KORBRKNAME", "BROKER_NAME", "string"),
          ("BRKNAMEE", "BROKER_NAME_EN", "string"), ("BRKBUYVOL", "BROKER_VOLUME_BUY", np.int64),
          ("BRKBUYAMT", "BROKER_AMOUNT_BUY", np.int64), ("BRKSELLVOL", "BROKER_VOLUME_SELL", np.int64),
          ("BRKSELLAMT", "BROKER_AMOUNT_SELL", np.int64)]
LEAD = [("F16013", "SYMBOL", "string"), ("SDATE", "START_DATE", "string"), ("EDATE", "END_DATE", "string")]
BLOCK = LEAD + [(c, n, np.int64) for c, n in [
    ("F33371", "PREHOUR_SUM"), ("F33372", "REGULAR_SUM"), ("F33373", "POSTHOUR_SUM"),
    ("F30600", "PREHOUR_CLOSING"), ("F15292", "REGULAR"), ("F15041", "POSTHOUR_CLOSING"),
    ("F30718", "POSTHOUR_SINGLE"), ("F30601", "PREHOUR_BLOCK"), ("F30696", "REGULAR_BLOCK"),
    ("F15085", "POSTHOUR_BLOCK")]]
SHORT = LEAD + [("F15015", "VOLUME", np.int64), ("F15023", "AMOUNT", np.int64),
                ("F33094", "SHORT_VOLUME", np.int64), ("F33095", "SHORT_AMOUNT", np.int64)]

# function, endpoint, criteria_code, column info, sort key
QUERIES = [
    ("sum_broker_stocks", "member_date", "BRKBUYVOL", BROKER, "BROKER"),
    ("sum_block_stocks", "rank_mass_date", "F33368", BLOCK, "SYMBOL"),
    ("sum_short_stocks", "rank_short_date", "F33094", SHORT, "SYMBOL"),
]


@pytest.fixture
def srv(orbit_clean):
    return orbit_clean


@pytest.fixture
def spy(monkeypatch):
    """call_api as the module reaches it, with every call and answer recorded."""
    return record_call_api(monkeypatch, m)


@pytest.mark.parametrize("name,endpoint,criteria,info,key", QUERIES)
@pytest.mark.parametrize("market,prefix", [("유가증권", "m001"), ("코스닥", "m003")])
def test_one_market_is_call_apis_table(srv, spy, name, endpoint, criteria, info, key, market, prefix):
    df = getattr(hv, name)("2024-01-02", "2024-01-05", market)
    path = f"/stock/{prefix}/{endpoint}"
    assert paths(srv) == [path]
    assert srv.requests[0]["fields"] == CREDENTIALS + [("criteria_code", criteria)] + SPAN
    (args, kwargs, answer), = spy
    assert df is answer and args[0] == path and type(args[1]) is dict
    assert list(kwargs) == ["column_info", "sort_key"] and kwargs["sort_key"] == key
    assert kwargs["column_info"] == info
    assert list(df.columns) == [n for _, n, _ in info]
    assert list(df[key]) == sorted(df[key]) and df.index.equals(pd.RangeIndex(len(df)))


def test_shared_entries_are_reused_and_lists_made_anew(spy):
    hv.sum_short_stocks("2023-01-02", "2023-01-05", "유가증권")
    hv.sum_block_stocks("2023-01-02", "2023-01-05", "유가증권")
    hv.sum_broker_stocks("2023-01-02", "2023-01-05", "유가증권")
    hv.sum_investor_stocks("2023-01-02", "2023-01-05", "유가증권")
    hv.sum_broker_stocks("2023-01-02", "2023-01-05", "코스닥")
    short, block, broker, investor, broker2 = [k["column_info"] for _, k, _ in spy]
    assert short[0] is block[0] is investor[0]
    assert short[1] is block[1] is broker[1] is investor[1] and short[2] is broker[2] is investor[2]
    assert broker is not broker2 and broker[3] is broker2[3] and broker[4] is broker2[4]
    # the other entries are kept as long as the module's markers stay the same
    assert broker[5] is broker2[5]


@pytest.mark.parametrize("name,endpoint,key", [("sum_block_stocks", "rank_mass_date", "SYMBOL"),
                                               ("sum_short_stocks", "rank_short_date", "SYMBOL")])
def test_both_markets_stack(srv, name, endpoint, key):
    fn = getattr(hv, name)
    df = fn("2023-01-02", "2023-03-31")
    assert paths(srv) == [f"/stock/m001/{endpoint}", f"/stock/m003/{endpoint}"]
    assert all(r["fields"] == srv.requests[0]["fields"] for r in srv.requests)
    kospi, kosdaq = fn("2023-01-02", "2023-03-31", "유가증권"), fn("2023-01-02", "2023-03-31", "코스닥")
    expected = pd.concat([kospi, kosdaq]).sort_values(key).reset_index(drop=True)
    pd.testing.assert_frame_equal(df, expected)
    assert df.index.equals(pd.RangeIndex(len(df))) and list(df[key]) == sorted(df[key])
    assert [str(t) for t in df.dtypes[:3]] == ["string"] * 3 and all(t == np.int64 for t in df.dtypes[3:])


def test_block_and_short_figures(srv):
    # the stand-in's block answer lists only stocks with block trades, and the
    # session columns add up; the short totals are the daily short sales summed
    block = hv.sum_block_stocks("2023-01-02", "2023-03-31")
    blocks = block.PREHOUR_BLOCK + block.REGULAR_BLOCK + block.POSTHOUR_BLOCK
    assert (blocks > 0).all()
    assert (block.PREHOUR_CLOSING + block.PREHOUR_BLOCK == block.PREHOUR_SUM).all()
    assert (block.REGULAR + block.REGULAR_BLOCK == block.REGULAR_SUM).all()
    short = hv.sum_short_stocks("2023-01-02", "2023-03-31").set_index("SYMBOL")
    daily = hv.daily_short_stock("005930", "2023-01-02", "2023-03-31")
    assert short.loc["005930", "SHORT_VOLUME"] == daily.SHORT_VOLUME.sum()
    assert short.loc["005930", "VOLUME"] == daily.VOLUME.sum()


def firm(code, name, en, bv, ba, sv, sa, sdate="20240102"):
    return {"BRKCODE": code, "SDATE": sdate, "EDATE": "20240105", "KORBRKNAME": name, "BRKNAMEE": en,
            "BRKBUYVOL": bv, "BRKBUYAMT": ba, "BRKSELLVOL": sv, "BRKSELLAMT": sa}


def test_broker_both_markets_join_firm_by_firm(srv):
    srv.set_records("/stock/m001/member_date", [
        firm(50, "키움증권", "KIWOOM", 10, 100, 20, 200),
        firm(2, "신영증권", "SHINYOUNG", 1, 2, 3, 4),
    ])
    srv.set_records("/stock/m003/member_date", [
        firm(50, "키움증권(코)", "KIWOOM-Q", 5, 50, 6, 60, sdate="20240103"),
        firm(36, "하이투자증권", "HI", 7, 70, 8, 80, sdate="20240103"),
    ])
    df = hv.sum_broker_stocks("2024-01-02", "2024-01-05")
    assert paths(srv) == ["/stock/m001/member_date", "/stock/m003/member_date"]
    assert list(df.columns) == [n for _, n, _ in BROKER]
    assert df.index.equals(pd.RangeIndex(3))
    assert df.values.tolist() == [
        [2, "20240102", "20240105", "신영증권", "SHINYOUNG", 1, 2, 3, 4],
        [36, "20240103", "20240105", "하이투자증권", "HI", 7, 70, 8, 80],
        [50, "20240102", "20240105", "키움증권", "KIWOOM", 15, 150, 26, 260],
    ]
    assert all(df[c].dtype == object for c in ("START_DATE", "END_DATE", "BROKER_NAME", "BROKER_NAME_EN"))
    assert all(df[c].dtype == np.int64 for c in ("BROKER", "BROKER_VOLUME_BUY", "BROKER_AMOUNT_BUY",
                                                 "BROKER_VOLUME_SELL", "BROKER_AMOUNT_SELL"))
    assert all(type(v) is str for v in df.BROKER_NAME)


def test_broker_join_keeps_a_name_missing_on_both_sides_and_big_figures(srv):
    big = 2 ** 53 + 1   # exact only if the figures never pass through floats unnoticed
    srv.set_records("/stock/m001/member_date", [firm(1, "교보증권", "KYOBO", big, 1, 1, 1)])
    kosdaq = firm(7, "x", None, 1, 1, 1, 1)
    del kosdaq["KORBRKNAME"]
    srv.set_records("/stock/m003/member_date", [kosdaq])
    df = hv.sum_broker_stocks("2024-01-02", "2024-01-05")
    assert df.BROKER.tolist() == [1, 7] and df.BROKER_VOLUME_BUY.tolist() == [big, 1]
    assert df.BROKER_NAME[1] is pd.NA and df.BROKER_NAME_EN[1] is pd.NA


def test_broker_stand_in_totals(srv):
    both = hv.sum_broker_stocks("2024-01-02", "2024-01-05")
    kospi = hv.sum_broker_stocks("2024-01-02", "2024-01-05", "유가증권").set_index("BROKER")
    kosdaq = hv.sum_broker_stocks("2024-01-02", "2024-01-05", "코스닥").set_index("BROKER")
    assert set(both.BROKER) == set(kospi.index) | set(kosdaq.index) > set(kospi.index) & set(kosdaq.index)
    for col in ("BROKER_VOLUME_BUY", "BROKER_AMOUNT_SELL"):
        assert both[col].sum() == kospi[col].sum() + kosdaq[col].sum()
    assert kospi.BROKER_VOLUME_BUY.sum() == kospi.BROKER_VOLUME_SELL.sum()


@pytest.mark.parametrize("days,passes", [(365, True), (366, False), (-30, True)])
def test_block_period_limit(srv, monkeypatch, days, passes):
    end = datetime.date(2024, 1, 5)
    start = end - datetime.timedelta(days=days)
    if passes:
        try:
            hv.sum_block_stocks(start, end, "코스닥")
        except ValueError as e:   # a start after the end: the service has nothing
            assert days < 0 and e.args == ("데이터 없음",)
        assert len(srv.requests) == 1
    else:
        with pytest.raises(ValueError) as info:
            hv.sum_block_stocks(start, end, "KOSPI")   # the period is tested before the market
        assert info.value.args == (PERIOD_ERROR,) and srv.requests == []
    srv.clear_requests()


# A defaulted start is one year before the end; when that year holds a
# 29 February it is cut to 365 days, the longest period the query takes.
@pytest.mark.parametrize("end, sdate", [
    ("2024-03-01", "20230302"),
    ("2024-12-31", "20240101"),
    ("2025-02-28", "20240229"),
    ("2024-02-29", "20230301"),
    ("2024-01-05", "20230105"),   # a year of 365 days keeps its start
    ("2023-03-01", "20220301"),
])
def test_block_default_start_fits_the_period_limit(srv, end, sdate):
    hv.sum_block_stocks(end_date=end, market="코스닥")
    assert srv.requests[-1]["fields"][-2:] == [("sdate", sdate), ("edate", end.replace("-", ""))]


def test_block_explicit_leap_year_is_refused(srv):
    with pytest.raises(ValueError) as info:
        hv.sum_block_stocks("2023-03-01", "2024-03-01", "코스닥")
    assert info.value.args == (PERIOD_ERROR,) and srv.requests == []


def test_block_start_after_end_reaches_the_service(srv):
    with pytest.raises(ValueError, match="^데이터 없음$"):
        hv.sum_block_stocks("2024-01-05", "2024-01-02")
    assert srv.requests[0]["fields"][-2:] == [("sdate", "20240105"), ("edate", "20240102")]


def test_short_has_no_period_limit(srv):
    df = hv.sum_short_stocks("2020-01-02", "2023-01-05", "유가증권")
    assert len(srv.requests) == 1 and len(df)


@pytest.mark.parametrize("name", [q[0] for q in QUERIES])
@pytest.mark.parametrize("market", ["KOSPI", "", 1])
def test_bad_market_after_the_dates_and_before_any_request(srv, name, market):
    fn = getattr(hv, name)
    with pytest.raises(ValueError) as info:
        fn("2024-01-02", "2024-01-05", market)
    assert info.value.args == (MARKET_ERROR,) and srv.requests == []
    with pytest.raises(ValueError, match="cannot read a date"):
        fn("20241301", None, market)


@pytest.mark.parametrize("name,endpoint", [(q[0], q[1]) for q in QUERIES])
def test_both_markets_fail_as_a_whole(srv, name, endpoint):
    fn = getattr(hv, name)
    srv.set_fault(f"/stock/m003/{endpoint}", "results_empty")
    with pytest.raises(ValueError, match="^데이터 없음$"):
        fn("2024-01-02", "2024-01-05")
    assert len(srv.requests) == 2
    srv.clear_requests()
    srv.set_fault(f"/stock/m001/{endpoint}", "fail_message", message="점검 중")
    with pytest.raises(Exception, match="점검 중"):
        fn("2024-01-02", "2024-01-05")
    assert paths(srv) == [f"/stock/m001/{endpoint}"]


def test_dates_default_and_go_through_the_module_namespace(srv, monkeypatch):
    hv.sum_short_stocks(end_date="2024-01-05", market="코스닥")
    start = m._date2dt_startend(None, "2024-01-05")[0].strftime("%Y%m%d")
    assert srv.requests[-1]["fields"][-2:] == [("sdate", start), ("edate", "20240105")]
    seen = []
    monkeypatch.setattr(m, "_date2dt_startend",
                        lambda s, e: seen.append((s, e)) or (datetime.date(2023, 3, 2), datetime.date(2023, 3, 3)))
    hv.sum_broker_stocks("a", "b", "유가증권")
    assert seen == [("a", "b")]
    assert srv.requests[-1]["fields"][-2:] == [("sdate", "20230302"), ("edate", "20230303")]
