"""What a local store answers, and what it asks the service for: tables
equal to the service's, the spans it sends, the check of a series at its
first use in a process (against a split the stand-in announces), the
current day never kept, and offline use."""

import pandas as pd
import pytest

import halvik as hv
import halvik.store as store
from halvik.data.stock import symbol

from store_support import D, spans

# (query, arguments before the dates, service path): every daily query, both
# markets, and the one without a sort key (investor net buying: the
# service's record order)
DAILY = [
    ("daily_stock", ("005930",), "/stock/m001/hist_info"),
    ("daily_stock", ("000250",), "/stock/m003/hist_info"),
    ("daily_block_stock", ("000660",), "/stock/m001/mass_hist_info"),
    ("daily_short_stock", ("000250",), "/stock/m003/short_hist_info"),
    ("daily_lend_stock", ("005380",), "/stock/m001/loan_hist_info"),
    ("daily_margin_stock", ("000270",), "/stock/m001/credit_hist_info"),
    ("daily_kospi_index", ("28",), "/stock/m002/hist_info"),
    ("daily_kosdaq_index", ("1",), "/stock/m004/hist_info"),
    ("daily_index", ("코스닥", "203"), "/stock/m004/hist_info"),
    ("daily_investor_index", ("유가증권", "1"), "/stock/m002/invest_hist_info"),
    ("daily_investor_index", ("코스닥", "2"), "/stock/m004/invest_hist_info"),
    ("daily_fund", ("74401777",), "/stock/m008/hist_info"),
]


def ask(name, args, first, last):
    return getattr(hv, name)(*args, first, last)


def same(got, want):
    pd.testing.assert_frame_equal(got, want, check_exact=True)
    assert list(got.index) == list(range(len(want)))


@pytest.mark.parametrize("name, args, path", DAILY, ids=[f"{n}{a}" for n, a, _ in DAILY])
def test_tables_from_the_store_equal_the_service_s(srv, store_file, name, args, path):
    spans_asked = [("20230102", "20230630"), ("20230301", "20230331"), ("20230515", "20230815"),
                   ("20221201", "20230110")]
    live = [ask(name, args, a, b) for a, b in spans_asked]
    srv.clear_requests()
    store.use(store_file)
    for (a, b), want in zip(spans_asked, live):
        same(ask(name, args, a, b), want)
    # the first span, then nothing for the second, then what each other lacked
    assert [s[1:] for s in spans(srv)] == [("20230102", "20230630"), ("20230701", "20230815"),
                                           ("20221201", "20230101")]
    assert {r["path"] for r in srv.requests} == {path}
    # and the same tables again from the store alone
    store.use(store_file, offline=True)
    srv.clear_requests()
    for (a, b), want in zip(spans_asked, live):
        same(ask(name, args, a, b), want)
    assert srv.requests == []


def test_spans_asked_as_the_store_fills(srv, store_file, korea_today):
    korea_today(D(2024, 1, 10))
    path = "/stock/m001/hist_info"
    steps = [
        # asked                  sent (None: nothing)
        (("20230301", "20230331"), ("20230301", "20230331")),
        (("20230310", "20230320"), None),
        (("20230315", "20230531"), ("20230401", "20230531")),   # the part missing
        (("20230701", "20230731"), ("20230601", "20230731")),   # widened to meet what is stored
        (("20230101", "20231231"), ("20230101", "20231231")),   # missing on both sides: one query
        (("20231201", "20240115"), ("20240101", "20240115")),
        (("20231201", "20240115"), ("20240110", "20240115")),   # the current day in Korea: always asked
        (("20230105", "20240109"), None),
    ]
    live = [hv.daily_stock("000660", first, last) for (first, last), _ in steps]
    store.use(store_file)
    for ((first, last), sent), want in zip(steps, live):
        srv.clear_requests()
        same(hv.daily_stock("000660", first, last), want)
        assert spans(srv, path) == ([] if sent is None else [("000660", *sent)]), (first, last)
    # kept: 2023-01-01 up to the day before the current day in Korea
    (series,) = store.info()["series"]
    assert series["spans"] == [(D(2023, 1, 1), D(2024, 1, 9))]
    assert series["rows"] == len(live[4]) + len(live[-1][live[-1]["DATE"] >= "2024-01-01"])


def test_first_use_in_a_process_asks_the_newest_stored_days_again(srv, store_file, korea_today):
    korea_today(D(2024, 1, 10))
    asked = [("20231110", "20231120"), ("20231201", "20240105")]
    live = [hv.daily_stock("005380", a, b) for a, b in asked]
    store.use(store_file)
    kept = hv.daily_stock("005380", "20231101", "20231231")
    newest = kept["DATE"].iloc[-5].strftime("%Y%m%d")
    # a new process (the store opened afresh): one query, from its newest five
    # trading days to the end asked, and the stored series kept; then none
    for (first, last), want, sent in zip(asked, live, [(newest, "20231231"), (newest, "20240105")]):
        store.use(store_file)
        srv.clear_requests()
        same(hv.daily_stock("005380", first, last), want)
        assert spans(srv) == [("005380", *sent)]
        srv.clear_requests()
        same(hv.daily_stock("005380", first, last), want)
        assert spans(srv) == []
    (series,) = store.info()["series"]
    assert series["spans"] == [(D(2023, 11, 1), D(2024, 1, 5))]


def test_a_split_announced_after_the_history_is_stored_drops_it(srv, store_file, korea_today):
    korea_today(D(2024, 1, 10))
    store.use(store_file)
    before = hv.daily_stock("051910", "20230101", "20231231")
    srv.announce_split("051910", D(2024, 1, 3), 10)
    store.use(None)
    after = hv.daily_stock("051910", "20230101", "20230630")
    assert (after["CLOSE"] * 10 - before["CLOSE"].iloc[:len(after)]).abs().max() <= 5  # restated
    # the next process: the check finds the newest stored days restated,
    # drops the series and asks the span again
    store.use(store_file)
    srv.clear_requests()
    same(hv.daily_stock("051910", "20230101", "20230630"), after)
    newest = before["DATE"].iloc[-5].strftime("%Y%m%d")
    assert spans(srv) == [("051910", newest, "20231231"), ("051910", "20230101", "20230630")]
    (series,) = store.info()["series"]
    assert series["spans"] == [(D(2023, 1, 1), D(2023, 6, 30))]


def test_listings_are_asked_online_and_answered_offline(orbit_clean, store_file):
    def fresh():
        for name in symbol.__all__:
            getattr(symbol, name).cache_clear()

    fresh()
    store.use(store_file)
    try:
        live = [symbol.symbol_stock(), symbol.symbol_fund()]
        assert [r["path"] for r in orbit_clean.requests] == [
            "/stock/m001/code_info", "/stock/m003/code_info", "/stock/m008/code_info"]
        store.use(store_file, offline=True)
        fresh()
        orbit_clean.clear_requests()
        for got, want in zip([symbol.symbol_stock(), symbol.symbol_fund()], live):
            same(got, want)
        assert hv.get_stock_market("000250") == "코스닥"
        with pytest.raises(store.NotInStoreError, match="/stock/m002/code_info"):
            symbol.symbol_kospi_index()
        assert orbit_clean.requests == []
    finally:
        store.use(None)
        fresh()


def test_offline_nothing_is_sent(srv, store_file, korea_today):
    korea_today(D(2024, 1, 10))
    store.use(store_file)
    want = hv.daily_stock("005930", "20230601", "20230630")
    store.use(store_file, offline=True)
    srv.clear_requests()
    same(hv.daily_stock("005930", "20230605", "20230630"), want.iloc[2:].reset_index(drop=True))
    cases = [
        (lambda: hv.daily_stock("005930", "20230501", "20230615"), "jcode=005930, 20230501~20230615"),
        (lambda: hv.daily_short_stock("005930", "20230601", "20230630"), "jcode=005930, 20230601~20230630"),
        (lambda: hv.daily_stock("005930", "20240101", "20240110"), "20240101~20240110"),  # the current day
        (lambda: hv.intra_stock("005930"), "/stock/m001/"),  # a query the store does not keep
    ]
    for query, words in cases:
        with pytest.raises(store.NotInStoreError) as err:
            query()
        assert words in str(err.value) and str(store_file) in str(err.value)
        assert isinstance(err.value, LookupError)
    assert srv.requests == []


def test_off_again_every_query_is_sent(srv, store_file):
    store.use(store_file)
    hv.daily_stock("005930", "20230601", "20230630")
    store.use(None)
    assert store._hook is None
    srv.clear_requests()
    hv.daily_stock("005930", "20230601", "20230630")
    assert len(srv.requests) == 1
