"""Bars and ticks of sector indices and listed funds, against the stand-in,
with the 1-minute index bars resampled from the 10-second bars."""
import datetime
import re

import numpy as np
import pandas as pd
import pytest

import halvik as hv
import halvik.data.stock.intra as intra
from pandas_major import PARSED_DATES

FIELDS = [("cust_id", "test-user"), ("auth_key", "***")]
BAR_COLUMNS = ("DATETIME DATE TIME SYMBOL OPEN HIGH LOW CLOSE VOLUME AMOUNT VOLUME_ACC AMOUNT_ACC "
               "CHG CHG_PCT CHG_TYPE").split()
INDEX_TICKS = "SYMBOL SESSION TIME PRICE CHG CHG_PCT CHG_TYPE VOLUME AMOUNT VOLUME_ACC AMOUNT_ACC MARKETCAP".split()
FUND_TICKS = ("SYMBOL SERIAL SESSION TIME PRICE CHG CHG_PCT CHG_TYPE VOLUME VOLUME_ACC AMOUNT_ACC "
              "TRADE_TYPE ASK BID MARKETCAP").split()
MARKET_ERROR = 'market="{}" : market 인수는 "유가증권" 또는 "코스닥"이어야 합니다.'
KOSPI_BARS = "/stock/m002/intra_info"


@pytest.fixture
def srv(orbit_clean):
    return orbit_clean


def _dtypes(df, floats, texts=("SYMBOL",), dates=("DATETIME", "DATE"), objects=("TIME",)):
    out = {}
    for col in df.columns:
        out[col] = (PARSED_DATES if col in dates else "string" if col in texts
                    else object if col in objects else np.float64 if col in floats else np.int64)
    return out


INDEX_FLOATS = {"OPEN", "HIGH", "LOW", "CLOSE", "CHG", "CHG_PCT"}


def _bars(*rows):
    """10-second index bar records from (h, m, s, open, high, low, close,
    volume); cumulative volume and amount, CHG and CHG_TYPE follow."""
    out, vacc = [], 0
    for i, (h, m, s, o, hi, lo, c, v) in enumerate(rows):
        vacc += v
        out.append({"F20004_01": h * 1000000 + m * 10000 + s * 100, "F20044_01": "20230614",
                    "F16013": "1", "F20005_01": o, "F20006_01": hi, "F20007_01": lo, "F20008_01": c,
                    "F20010_01": v, "F20011_01": 10 * v, "F20012_01": vacc, "F20013_01": 10 * vacc,
                    "F20019_01": round(c - 100, 2), "F20041_01": round(c - 100, 2),
                    "F20046_01": 2 if c > 100 else 5 if c < 100 else 3})
    out.reverse()  # the service's newest-first order
    return out


def _every_10s(start, end, price=lambda k: 100 + k % 7 - 3):
    """Bars every 10 seconds from start to end (inclusive), seconds of the day."""
    rows = []
    for k, t in enumerate(range(start, end + 1, 10)):
        p = float(price(k))
        rows.append((t // 3600, t // 60 % 60, t % 60, p, p + 0.5, p - 0.5, p + 0.25, k + 1))
    return rows


def T(h, m, s=0):
    return h * 3600 + m * 60 + s


# ---------------------------------------------------------------- index bars

@pytest.mark.parametrize("call, path", [
    (lambda: hv.intra_index("유가증권", "1"), "/stock/m002/intra_info"),
    (lambda: hv.intra_kospi_index("1"), "/stock/m002/intra_info"),
    (lambda: intra._intra_index("/stock/m002/intra_info", "1", interval="1M"), "/stock/m002/intra_info"),
    (lambda: hv.intra_index(symbol="1", market="코스닥"), "/stock/m004/intra_info"),
    (lambda: hv.intra_kosdaq_index("1", "1M"), "/stock/m004/intra_info"),
])
def test_index_minute_bars_from_the_standin(srv, call, path):
    df = call()
    assert [(r["path"], r["fields"]) for r in srv.requests] == [(path, FIELDS + [("jcode", "1")])]
    assert df.columns.tolist() == BAR_COLUMNS
    # the stand-in's day starts with a 09:00:00 bar: the 08:59 bin goes, 09:00 is row 1
    assert df.index[0] == 1 and df.index.equals(pd.RangeIndex(1, len(df) + 1))
    assert df["DATETIME"].iloc[0].time() == datetime.time(9, 0)
    assert (df["DATETIME"].diff().dropna() == pd.Timedelta("1min")).all()
    assert df["TIME"].tolist() == [t.time() for t in df["DATETIME"]]
    # the continuous session ends 15:19:50 and the closing auction is at 15:30:00, so the
    # minutes 15:20 to 15:28 have no bar: those columns become floats
    assert df["DATETIME"].iloc[-1].time() == datetime.time(15, 29)
    gap = df[df["DATETIME"].dt.time.between(datetime.time(15, 20), datetime.time(15, 28))]
    assert len(gap) == 9 and (gap["VOLUME"] == 0).all() and gap["CLOSE"].isna().all()
    assert df.dtypes.to_dict() == _dtypes(df, INDEX_FLOATS | {"VOLUME_ACC", "AMOUNT_ACC", "CHG_TYPE"})


@pytest.mark.parametrize("interval", ["10S", "1m", None, "1T"])
def test_any_other_interval_gives_the_10_second_bars(srv, interval):
    df = hv.intra_index("유가증권", "1", interval)
    assert df.columns.tolist() == BAR_COLUMNS
    assert df.index.equals(pd.RangeIndex(len(df)))
    assert df["DATETIME"].is_monotonic_increasing
    assert df["DATETIME"].iloc[1] - df["DATETIME"].iloc[0] == pd.Timedelta("10s")
    assert df.dtypes.to_dict() == _dtypes(df, INDEX_FLOATS)
    assert not df.isna().any().any()


def test_resampling_rule(srv):
    # rows 09:00:10 .. 09:03:00: bins labelled 09:00 (dropped), 09:01, 09:02
    rows = _every_10s(T(9, 0, 10), T(9, 3))
    srv.set_records(KOSPI_BARS, _bars(*rows))
    tens = hv.intra_kospi_index("1", "10S").set_index("DATETIME")
    df = hv.intra_kospi_index("1")
    assert df.index.tolist() == [1, 2]
    assert df["DATETIME"].tolist() == [pd.Timestamp("2023-06-14 09:01"), pd.Timestamp("2023-06-14 09:02")]
    assert df["TIME"].tolist() == [datetime.time(9, 1), datetime.time(9, 2)]
    for _, row in df.iterrows():
        # the bin of minute m holds (m, m + 1 minute]
        b = tens[(tens.index > row["DATETIME"]) & (tens.index <= row["DATETIME"] + pd.Timedelta("1min"))]
        assert len(b) == 6
        assert row["OPEN"] == b["OPEN"].iloc[0] and row["CLOSE"] == b["CLOSE"].iloc[-1]
        assert row["HIGH"] == b["HIGH"].max() and row["LOW"] == b["LOW"].min()
        assert row["VOLUME"] == b["VOLUME"].sum() and row["AMOUNT"] == b["AMOUNT"].sum()
        for col in ("VOLUME_ACC", "AMOUNT_ACC", "CHG", "CHG_PCT", "CHG_TYPE", "SYMBOL", "DATE"):
            assert row[col] == b[col].iloc[-1], col
    # no empty minute: the accumulated columns and CHG_TYPE stay integers
    assert df.dtypes.to_dict() == _dtypes(df, INDEX_FLOATS)
    # rows from 09:00:00: a bin labelled 08:59 holds that row alone and goes
    srv.set_records(KOSPI_BARS, _bars(*_every_10s(T(9, 0), T(9, 3))))
    df = hv.intra_kospi_index("1")
    assert df.index.tolist() == [1, 2, 3]
    assert [t.strftime("%H:%M") for t in df["DATETIME"]] == ["09:00", "09:01", "09:02"]
    assert df["VOLUME"].tolist() == [sum(range(2, 8)), sum(range(8, 14)), sum(range(14, 20))]


def test_a_minute_without_bars(srv):
    rows = _every_10s(T(9, 0, 10), T(9, 2)) + _every_10s(T(9, 3, 10), T(9, 4))
    srv.set_records(KOSPI_BARS, _bars(*rows))
    df = hv.intra_kospi_index("1")
    assert df.columns.tolist() == BAR_COLUMNS
    assert [t.strftime("%H:%M") for t in df["DATETIME"]] == ["09:01", "09:02", "09:03"]
    assert df.index.tolist() == [1, 2, 3]
    empty = df.loc[2]
    assert empty["TIME"] == datetime.time(9, 2)
    assert empty["VOLUME"] == 0 and empty["AMOUNT"] == 0
    for col in ("DATE", "SYMBOL", "OPEN", "HIGH", "LOW", "CLOSE", "VOLUME_ACC", "AMOUNT_ACC", "CHG",
                "CHG_PCT", "CHG_TYPE"):
        assert pd.isna(empty[col]), col
    assert df.dtypes.to_dict() == _dtypes(df, INDEX_FLOATS | {"VOLUME_ACC", "AMOUNT_ACC", "CHG_TYPE"})
    assert df.loc[3, "VOLUME_ACC"] == float(sum(r[7] for r in rows))


def test_bars_within_one_minute_give_an_empty_table(srv):
    srv.set_records(KOSPI_BARS, _bars(*_every_10s(T(9, 0, 10), T(9, 0, 20))))
    df = hv.intra_kospi_index("1")
    assert df.empty and df.columns.tolist() == BAR_COLUMNS


@pytest.mark.parametrize("market", ["KOSPI", " 유가증권", "유가증권 ", "", "kospi"])
def test_unknown_market(srv, market):
    for call in (hv.intra_index, hv.trade_index):
        with pytest.raises(ValueError) as info:
            call(market, "1")
        assert str(info.value) == MARKET_ERROR.format(market)
    assert srv.requests == []


@pytest.mark.parametrize("call, argument, given", [
    (lambda: hv.intra_index(1, "1"), "market", "int"),
    (lambda: hv.intra_index(None, 1), "market", "NoneType"),
    (lambda: hv.intra_index("유가증권", 1), "symbol", "int"),
    (lambda: hv.intra_kospi_index(None), "symbol", "NoneType"),
    (lambda: hv.intra_kosdaq_index(1, "10S"), "symbol", "int"),
    (lambda: intra._intra_index(None, 1), "url", "NoneType"),
    (lambda: hv.intra_fund(74401777), "symbol", "int"),
    (lambda: hv.trade_index("유가증권", 1), "symbol", "int"),
    (lambda: hv.trade_index(None, 1), "market", "NoneType"),
    (lambda: hv.trade_fund(74401777), "symbol", "int"),
])
def test_type_errors(srv, call, argument, given):
    message = f"Argument '{argument}' has incorrect type (expected str, got {given})"
    with pytest.raises(TypeError, match=re.escape(message)):
        call()
    assert srv.requests == []


def test_index_code_is_not_checked_before_the_request(srv):
    with pytest.raises(ValueError, match="^데이터 없음$"):
        hv.intra_index("코스닥", "999")
    with pytest.raises(ValueError, match="^데이터 없음$"):
        hv.trade_index("유가증권", "999")
    assert [r["path"] for r in srv.requests] == ["/stock/m004/intra_info", "/stock/m002/tick_info"]


# ---------------------------------------------------------------- fund bars

def test_fund_bars(srv):
    df = hv.intra_fund(symbol="74401777")
    assert [(r["path"], r["fields"]) for r in srv.requests] == [
        ("/stock/m008/intra_info", FIELDS + [("jcode", "74401777")])]
    assert df.columns.tolist() == BAR_COLUMNS
    assert df.dtypes.to_dict() == _dtypes(df, {"CHG_PCT"})
    assert not df.isna().any().any()
    assert df.index.equals(pd.RangeIndex(len(df)))
    assert df["TIME"].tolist() == sorted(df["TIME"]) and df["DATETIME"].is_monotonic_increasing
    assert df["TIME"].iloc[0] == datetime.time(9, 0) and df["TIME"].iloc[-1] == datetime.time(15, 30)


# ---------------------------------------------------------------- index and fund ticks

@pytest.mark.parametrize("call, path, code, columns, floats", [
    (lambda: hv.trade_index("유가증권", "1"), "/stock/m002/tick_info", "1", INDEX_TICKS,
     {"PRICE", "CHG", "CHG_PCT"}),
    (lambda: hv.trade_index(symbol="2", market="코스닥"), "/stock/m004/tick_info", "2", INDEX_TICKS,
     {"PRICE", "CHG", "CHG_PCT"}),
    (lambda: hv.trade_fund("74401777"), "/stock/m008/tick_info", "74401777", FUND_TICKS,
     {"PRICE", "CHG", "CHG_PCT"}),
])
def test_ticks(srv, call, path, code, columns, floats):
    df = call()
    assert [(r["path"], r["fields"]) for r in srv.requests] == [(path, FIELDS + [("jcode", code)])]
    assert df.columns.tolist() == columns
    assert df.dtypes.to_dict() == _dtypes(df, floats, dates=(), objects=())
    assert not df.isna().any().any()
    assert df.index.equals(pd.RangeIndex(len(df)))
    assert df["TIME"].is_monotonic_increasing
    assert df["TIME"].iloc[0] == 8400000 and df["TIME"].iloc[-1] == 31000000
    assert (df["SYMBOL"] == code).all()


def test_tick_tables_take_their_own_fields(srv):
    # fund prices delivered as whole numbers still give float PRICE and CHG; records come
    # in any order and are sorted by TIME; extra fields go
    rec = {"F16013": "74401777", "F16604": 1, "F15312": 2, "F30531": 9000000, "F15313": 4680,
           "F15316": -5, "F15326": -0.11, "F15317": 5, "F15314": 3, "F15315": 3, "F15023": 14040,
           "F15022": 1, "F14501": 4685, "F14531": 4680, "F15028": 10, "F30612": 1}
    later = dict(rec, F16604=2, F30531=31000000)
    srv.set_records("/stock/m008/tick_info", [later, rec])
    df = hv.trade_fund("74401777")
    assert df.columns.tolist() == FUND_TICKS
    assert df["TIME"].tolist() == [9000000, 31000000] and df["SERIAL"].tolist() == [1, 2]
    assert df["PRICE"].dtype == np.float64 and df["ASK"].dtype == np.int64
    del rec["F14501"]
    srv.set_records("/stock/m008/tick_info", [rec])
    with pytest.raises((TypeError, ValueError)):
        hv.trade_fund("74401777")
    # the index ticks need AMOUNT (F30544); a missing float field is only missing
    idx = {"F16013": "1", "F15312": 2, "F30531": 9000000, "F15316": 1.5, "F15326": 0.1,
           "F15317": 2, "F15314": 1, "F30544": 2, "F15315": 1, "F30546": 2, "F15028": 3}
    srv.set_records("/stock/m002/tick_info", [idx])
    df = hv.trade_index("유가증권", "1")
    assert df.columns.tolist() == INDEX_TICKS and pd.isna(df.loc[0, "PRICE"])
    del idx["F30544"]
    srv.set_records("/stock/m002/tick_info", [idx])
    with pytest.raises((TypeError, ValueError)):
        hv.trade_index("유가증권", "1")
