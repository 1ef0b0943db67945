"""A stock's order book and trade ticks, against the stand-in."""
import random
import re

import numpy as np
import pandas as pd
import pytest

import halvik as hv
import halvik.data.stock.intra as intra

FIELDS = [("cust_id", "test-user"), ("auth_key", "***")]
QUOTE_INDEX = ["ISIN", "SYMBOL"] + [f"{k}{n}" for n in range(1, 11) for k in ("ASK", "BID", "ASKQTY", "BIDQTY")] + [
    "ASKQTY", "BIDQTY", "ASKQTY_CHG", "BIDQTY_CHG"]
TICK_COLUMNS = ("SYMBOL SERIAL SESSION TIME PRICE CHG CHG_PCT CHG_TYPE VOLUME VOLUME_ACC AMOUNT_ACC "
                "TRADE_TYPE ASK BID ASKQTY BIDQTY MARKETCAP").split()




def _book(**changes):
    """One order-book record: level n asks 100 + n, bids 100 - n; the sums
    deliberately differ from the level quantities."""
    rec = {"F16012": "KR7005930003", "F16013": "005930"}
    for n in range(1, 11):
        rec.update({f"F145{n:02d}": 100 + n, f"F145{10 + n:02d}": n, f"F145{30 + n:02d}": 100 - n,
                    f"F145{40 + n:02d}": 10 * n})
    rec.update({"F14565": 1, "F14567": 2, "F14566": -3, "F14568": -4, "F99999": "extra"})
    rec.update(changes)
    return rec


# ---------------------------------------------------------------- order book

@pytest.mark.parametrize("code, path", [("005930", "/stock/m001/hoga_info"), ("000250", "/stock/m003/hoga_info")])
def test_quote_is_one_series(srv, code, path):
    s = hv.quote_stock(symbol=code)
    assert srv.requests == [{"path": path, "fields": FIELDS + [("jcode", code)],
                             "content_type": "application/x-www-form-urlencoded"}]
    assert isinstance(s, pd.Series)
    assert s.name == 0 and s.dtype == object
    assert s.index.tolist() == QUOTE_INDEX
    assert s["SYMBOL"] == code and isinstance(s["ISIN"], str)
    assert all(type(s[k]) is np.int64 for k in QUOTE_INDEX[2:])
    asks = [s[f"ASK{n}"] for n in range(1, 11)]
    bids = [s[f"BID{n}"] for n in range(1, 11)]
    assert asks == sorted(asks) and bids == sorted(bids, reverse=True) and bids[0] < asks[0]
    assert s["ASKQTY"] == sum(s[f"ASKQTY{n}"] for n in range(1, 11))


def test_quote_takes_the_service_fields_as_they_are(srv):
    # field order of the record does not matter; extra fields go; the sums are the service's own
    rec = _book()
    items = list(rec.items())
    random.Random(3).shuffle(items)
    srv.set_records("/stock/m001/hoga_info", [dict(items)])
    s = hv.quote_stock("005930")
    assert s.index.tolist() == QUOTE_INDEX
    assert s["ASK1"] == 101 and s["BID1"] == 99 and s["ASKQTY1"] == 1 and s["BIDQTY1"] == 10
    assert s["ASK10"] == 110 and s["BIDQTY10"] == 100
    assert s[["ASKQTY", "BIDQTY", "ASKQTY_CHG", "BIDQTY_CHG"]].tolist() == [1, 2, -3, -4]


def test_quote_with_two_records_is_a_table(srv):
    srv.set_records("/stock/m001/hoga_info", [_book(F14565=7), _book(F14565=5)])
    df = hv.quote_stock("005930")
    assert isinstance(df, pd.DataFrame)
    assert df.columns.tolist() == QUOTE_INDEX
    assert df.index.equals(pd.RangeIndex(2))
    assert df["ASKQTY"].tolist() == [7, 5]  # the answer's order, not sorted
    assert df["ASKQTY"].dtype == np.int64 and df["ISIN"].dtype == "string"


def test_quote_failures(srv):
    srv.set_records("/stock/m001/hoga_info", [])
    with pytest.raises(ValueError, match="^데이터 없음$"):
        hv.quote_stock("005930")
    rec = _book()
    del rec["F14568"]
    srv.set_records("/stock/m001/hoga_info", [rec])
    with pytest.raises((TypeError, ValueError)):
        hv.quote_stock("005930")
    # ISIN missing: a missing value, no error
    rec = _book()
    del rec["F16012"]
    srv.set_records("/stock/m001/hoga_info", [rec])
    assert pd.isna(hv.quote_stock("005930")["ISIN"])
    srv.clear_requests()
    for bad, given in ((None, "NoneType"), (5930, "int")):
        with pytest.raises(TypeError, match=re.escape(
                f"Argument 'symbol' has incorrect type (expected str, got {given})")):
            hv.quote_stock(bad)
    with pytest.raises(TypeError, match=re.escape("Argument 'url' has incorrect type (expected str, got int)")):
        intra._quote_stock(1, 2)
    with pytest.raises(ValueError, match='symbol="5930" : 알 수 없는 종목코드입니다'):
        hv.quote_stock("5930")
    assert srv.requests == []


# ---------------------------------------------------------------- trade ticks

@pytest.mark.parametrize("args, kwargs, order", [
    ((10,), {}, "DESC"),
    ((10, "last"), {}, "DESC"),
    ((10,), {"loc": "open"}, "ASC"),
])
def test_trade_request_and_table(srv, args, kwargs, order):
    df = hv.trade_stock("005930", *args, **kwargs)
    assert [(r["path"], r["fields"]) for r in srv.requests] == [
        ("/stock/m001/tick_info", FIELDS + [("jcode", "005930"), ("dcnt", "10"), ("order", order)])]
    assert df.columns.tolist() == TICK_COLUMNS
    for col in TICK_COLUMNS:
        expected = "string" if col == "SYMBOL" else np.float64 if col == "CHG_PCT" else np.int64
        assert df[col].dtype == expected, col
    assert not df.isna().any().any()
    assert len(df) == 10 and df.index.equals(pd.RangeIndex(10))
    # ascending SERIAL whatever the direction; "open" gives the first ticks of the day
    assert df["SERIAL"].is_monotonic_increasing
    if order == "ASC":
        assert df["SERIAL"].tolist() == list(range(1, 11))
        assert df["TIME"].iloc[0] == 8300000 and (df["SESSION"] == 1).all()
    else:
        # the latest ticks: the close and after-hours markers stay as integers
        assert {31000000, 41000000} <= set(df["TIME"])
        assert df["TIME"].iloc[-1] == 41000000


def test_trade_ticks_of_the_whole_day(srv):
    df = hv.trade_stock("000250", 100000, "open")
    assert srv.requests[-1]["path"] == "/stock/m003/tick_info"
    assert df["SERIAL"].tolist() == list(range(1, len(df) + 1))
    regular = df[df["SESSION"] == 2]
    assert regular["TIME"].iloc[0] == 9000000
    # the change type agrees with the sign of the change; expected prices carry 6 to 9 or 3
    traded = {1: 1, 2: 1, 3: 0, 4: -1, 5: -1}
    assert (np.sign(regular["CHG"]) == regular["CHG_TYPE"].map(traded)).all()
    assert set(df.loc[df["SESSION"] == 1, "CHG_TYPE"]) <= {3, 6, 7, 8, 9}
    assert (df["ASK"] > df["BID"]).all()


def test_trade_sorts_by_serial(srv):
    recs = hv.trade_stock("005930", 5, "open")
    rows = [{"F16013": "005930", "F16604": s, "F15312": 2, "F30612": 9000000 + s, "F30613": 100,
             "F30615": 1, "F30616": 1.0, "F30614": 2, "F30618": 1, "F30617": s, "F15023": 100 * s,
             "F15022": 1, "F14501": 101, "F14531": 100, "F14511": 1, "F14541": 1, "F15028": 5}
            for s in (3, 1, 2)]
    srv.set_records("/stock/m001/tick_info", rows)
    df = hv.trade_stock("005930", 3)
    assert df["SERIAL"].tolist() == [1, 2, 3] and df.index.equals(pd.RangeIndex(3))
    for row in rows:
        del row["F14501"]
    srv.set_records("/stock/m001/tick_info", rows)
    with pytest.raises((TypeError, ValueError)):
        hv.trade_stock("005930", 3)
    assert len(recs) == 5


@pytest.mark.parametrize("args, error, message", [
    (("005930", 0), ValueError, "count는 양의 정수"),
    (("005930", -5, "open"), ValueError, "count는 양의 정수"),
    (("005930", 0, "LAST"), ValueError, "count는 양의 정수"),     # count before loc
    (("999999", 0), ValueError, "count는 양의 정수"),             # count before the market lookup
    (("005930", 10, "Last"), ValueError, "loc는 문자열 open 또는 last"),
    (("005930", 10, "first"), ValueError, "loc는 문자열 open 또는 last"),
    (("005930", 10, ""), ValueError, "loc는 문자열 open 또는 last"),
    (("999999", 10, "open"), ValueError, 'symbol="999999" : 알 수 없는 종목코드입니다'),
    (("005930", True), TypeError, "Argument 'count' has incorrect type (expected int, got bool)"),
    (("005930", 10.0), TypeError, "Argument 'count' has incorrect type (expected int, got float)"),
    (("005930", "10"), TypeError, "Argument 'count' has incorrect type (expected int, got str)"),
    (("005930", 10, None), TypeError, "Argument 'loc' has incorrect type (expected str, got NoneType)"),
    ((5930, "x", None), TypeError, "Argument 'symbol' has incorrect type (expected str, got int)"),
])
def test_trade_checks(srv, monkeypatch, args, error, message):
    looked_up = []
    real = intra.get_stock_market
    monkeypatch.setattr(intra, "get_stock_market", lambda code: looked_up.append(code) or real(code))
    with pytest.raises(error, match=re.escape(message)):
        hv.trade_stock(*args)
    assert srv.requests == []
    assert looked_up == (["999999"] if "종목코드" in message else [])


def test_trade_fetcher_tests_types_only(srv):
    with pytest.raises(TypeError, match=re.escape("Argument 'order' has incorrect type (expected str, got NoneType)")):
        intra._trade_stock("/stock/m001/tick_info", "005930", 1, None)
    # count and order go to the service unchecked (which refuses them)
    with pytest.raises(Exception, match="dcnt"):
        intra._trade_stock("/stock/m001/tick_info", "005930", -1, "ASC")
    assert srv.requests[-1]["fields"][2:] == [("jcode", "005930"), ("dcnt", "-1"), ("order", "ASC")]
