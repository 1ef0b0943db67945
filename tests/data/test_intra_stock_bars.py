"""The intraday module as a whole and the bars of a stock, against the stand-in."""
import datetime
import inspect
import random
import re
import types
import typing

import numpy as np
import pandas as pd
import pytest

import halvik as hv
import halvik._utils as utils
import halvik.data._core_ as core
import halvik.data.stock.intra as intra
import halvik.data.stock.symbol as symbol
from pandas_major import PARSED_DATES

FIELDS = [("cust_id", "test-user"), ("auth_key", "***")]
BAR_COLUMNS = ("DATETIME DATE TIME SYMBOL OPEN HIGH LOW CLOSE VOLUME AMOUNT VOLUME_ACC AMOUNT_ACC "
               "CHG CHG_PCT CHG_TYPE").split()
DAY = datetime.date(2023, 6, 14)  # the pinned "current day" (a trading day)
INTERVAL_ERROR = 'interval 인수는 "10S", "1M" 두 가지만 가능.'
PAST_ERROR = "과거일자는 10초 데이터를 제공하지 않음"


class _PinnedDate(datetime.date):
    @classmethod
    def today(cls):
        return DAY


@pytest.fixture
def srv(orbit_clean, monkeypatch):
    """The stand-in and the module agreeing on the current day DAY; the
    directory's listings cached and the request log cleared."""
    monkeypatch.setattr(orbit_clean, "today", DAY)
    monkeypatch.setattr(intra, "dt", types.SimpleNamespace(
        date=_PinnedDate, datetime=datetime.datetime, time=datetime.time))
    real = utils._date2dt
    monkeypatch.setattr(intra, "_date2dt", lambda value: DAY if value is None else real(value))
    symbol.symbol_stock()
    orbit_clean.clear_requests()
    return orbit_clean


def test_module_surface():
    assert intra.__module_order__ == 4
    assert intra.__doc__ == "halvik.data.stock.intra 모듈은 주식 및 지수의 종목별 일중(intraday) 정보를 제공합니다.\n\n"
    assert intra.__all__ == ["intra_stock", "quote_stock", "trade_stock", "intra_index", "intra_kospi_index",
                             "intra_kosdaq_index", "trade_index", "trade_fund", "intra_fund"]
    names = [k for k in vars(intra) if not k.startswith("__")]
    assert names == [
        "dt", "Literal", "np", "pd", "DATE_IN", "_date2dt", "call_api", "get_stock_market",
        "_quote_stock", "quote_stock", "_trade_stock", "trade_stock", "_intra_stock_10s", "_intra_stock_1m",
        "intra_stock", "_intra_index", "intra_kospi_index", "intra_kosdaq_index", "intra_index",
        "trade_index", "trade_fund", "intra_fund"]
    assert intra.dt is datetime and intra.Literal is typing.Literal
    assert intra.np is np and intra.pd is pd and intra._date2dt is utils._date2dt
    assert intra.call_api is core.call_api and intra.get_stock_market is symbol.get_stock_market
    lit = "\"Literal['10S', '1M']\""
    signatures = {
        "_quote_stock": "(url: 'str', symbol: 'str') -> 'pd.Series'",
        "quote_stock": "(symbol: 'str') -> 'pd.Series'",
        "_trade_stock": "(url: 'str', symbol: 'str', count: 'int', order: 'str') -> 'pd.DataFrame'",
        "trade_stock": "(symbol: 'str', count: 'int', loc: 'str' = 'last') -> 'pd.DataFrame'",
        "_intra_stock_10s": "(url: 'str', symbol: 'str') -> 'pd.DataFrame'",
        "_intra_stock_1m": "(url: 'str', symbol: 'str', date: 'DATE_IN') -> 'pd.DataFrame'",
        "intra_stock": f"(symbol: 'str', date: 'DATE_IN' = None, interval: {lit} = '1M') -> 'pd.DataFrame'",
        "_intra_index": f"(url: 'str', symbol: 'str', interval: {lit} = '1M') -> 'pd.DataFrame'",
        "intra_kospi_index": f"(symbol: 'str', interval: {lit} = '1M') -> 'pd.DataFrame'",
        "intra_kosdaq_index": f"(symbol: 'str', interval: {lit} = '1M') -> 'pd.DataFrame'",
        "intra_index": f"(market: 'str', symbol: 'str', interval: {lit} = '1M') -> 'pd.DataFrame'",
        "trade_index": "(market: 'str', symbol: 'str') -> 'pd.DataFrame'",
        "trade_fund": "(symbol: 'str') -> 'pd.DataFrame'",
        "intra_fund": "(symbol: 'str') -> 'pd.DataFrame'",
    }
    assert list(signatures) == names[8:]
    for name, sig in signatures.items():
        f = getattr(intra, name)
        assert str(inspect.signature(f)) == sig, name
        if not name.startswith("_"):
            assert getattr(hv, name) is f
    firsts = {
        "intra_stock": "주식 종목의 당일 일중(intraday) 시장정보를 반환하는 함수",
        "_intra_stock_10s": "주식 종목의 당일 일중(intraday) 10초 시장정보 출력",
        "_intra_stock_1m": "주식 종목의 과거 일중(intraday) 1분 시장정보 출력",
        "quote_stock": "주식 종목의 호가 정보를 반환하는 함수",
        "_quote_stock": "주식 종목의 호가 정보 출력",
        "trade_stock": "예상 체결가를 포함한 주식 종목의 체결 틱데이터 정보를 반환하는 함수",
        "intra_index": "업종 지수의 당일 일중(intraday) 10초/1분 단위 시장정보를 반환하는 함수",
        "intra_kospi_index": "거래소 업종 지수의 당일 일중(intraday) 시장정보를 반환하는 함수",
        "intra_kosdaq_index": "코스닥 업종 지수의 당일 일중(intraday) 시장정보를 반환하는 함수",
        "_intra_index": "업종 지수의 당일 일중(intraday) 시장정보를 반환하는 함수",
        "intra_fund": "상장 펀드 종목의 당일 일중(intraday) 시장정보를 반환하는 함수",
        "trade_index": "예상지수를 포함한 업종 지수의 당일 일중(intraday) 틱데이터를 반환하는 함수",
        "trade_fund": "상장 펀드의 당일 일중(intraday) 틱데이터를 반환하는 함수",
    }
    for name, first in firsts.items():
        assert getattr(intra, name).__doc__.splitlines()[0] == first, name
    doc = intra.intra_stock.__doc__
    for piece in ("<주의> 일중 시장정보의 경우 거래소 상황에 따라 원 데이터 자체가 일부 누락될 수 있습니다.",
                  "`/stock/m001/intra_info`", "`/stock/m003/intra_date`", "10초는 당일만 가능",
                  "| CHG_TYPE | 전일종가대비 등락구분 | int64 |", "| 9 | 기세하락 |",
                  '>>> hv.intra_stock("005930", "2023-01-02")'):
        assert piece in doc
    # the stock bars warn of gaps ahead of their paths; the index and fund bars after theirs
    assert doc.index("<주의>") < doc.index("- API URL")
    assert intra.intra_index.__doc__.index("<주의>") > intra.intra_index.__doc__.index("- API URL")


# code, arguments, path, request fields after jcode
PATH_CASES = [
    ("005930", {}, "/stock/m001/intra_date", [("edate", "20230614")]),
    ("005930", {"date": "2023-01-02"}, "/stock/m001/intra_date", [("edate", "20230102")]),
    ("005930", {"date": "20230102", "interval": "1M"}, "/stock/m001/intra_date", [("edate", "20230102")]),
    ("000250", {"date": datetime.date(2023, 1, 2)}, "/stock/m003/intra_date", [("edate", "20230102")]),
    ("005930", {"interval": "10S"}, "/stock/m001/intra_info", []),
    ("000250", {"interval": "10S"}, "/stock/m003/intra_info", []),
    ("005930", {"date": "2023-06-14", "interval": "10S"}, "/stock/m001/intra_info", []),
    ("000250", {"date": pd.Timestamp("2023-06-14 15:00"), "interval": "10S"}, "/stock/m003/intra_info", []),
]


@pytest.mark.parametrize("code, kwargs, path, fields", PATH_CASES)
def test_paths_and_request_fields(srv, code, kwargs, path, fields):
    df = hv.intra_stock(code, **kwargs)
    assert [(r["path"], r["fields"]) for r in srv.requests] == [
        (path, FIELDS + [("jcode", code)] + fields)]
    assert list(df.columns) == BAR_COLUMNS
    assert (df["SYMBOL"] == code).all()


@pytest.mark.parametrize("interval, first_step", [("1M", "60s"), ("10S", "10s")])
def test_bar_table(srv, interval, first_step):
    # the stand-in answers the 1-minute bars oldest first, the 10-second bars newest first
    df = hv.intra_stock("005930", interval=interval)
    assert list(df.columns) == BAR_COLUMNS
    for col in BAR_COLUMNS:
        expected = (PARSED_DATES if col in ("DATETIME", "DATE") else object if col == "TIME"
                    else "string" if col == "SYMBOL" else np.float64 if col == "CHG_PCT" else np.int64)
        assert df[col].dtype == expected, col
    assert not df.isna().any().any()
    assert df.index.equals(pd.RangeIndex(len(df)))
    assert df["DATETIME"].is_monotonic_increasing and df["DATETIME"].is_unique
    assert (df["DATE"] == pd.Timestamp(DAY)).all()
    assert df["DATETIME"].iloc[0] == pd.Timestamp("2023-06-14 09:00:00")
    assert df["DATETIME"].iloc[-1] == pd.Timestamp("2023-06-14 15:30:00")
    assert df["DATETIME"].iloc[1] - df["DATETIME"].iloc[0] <= pd.Timedelta(first_step)
    assert df["TIME"].tolist() == [t.time() for t in df["DATETIME"]]
    assert (df["VOLUME_ACC"].diff().dropna() == df["VOLUME"].iloc[1:]).all()
    assert ((df["LOW"] <= df[["OPEN", "CLOSE"]].min(axis=1)) &
            (df["HIGH"] >= df[["OPEN", "CLOSE"]].max(axis=1))).all()


def _bar(time, day, sfx="_02", **extra):
    rec = {f"F20004{sfx}": time, f"F20044{sfx}": day, "F16013": "005930"}
    rec.update({f"F200{c}{sfx}": v for c, v in
                (("05", 100), ("06", 110), ("07", 90), ("08", 105), ("10", 3), ("11", 300), ("12", 3),
                 ("13", 300), ("19", 5), ("41", 5.0), ("46", 2))})
    rec.update(extra)
    return rec


def test_answer_is_shaped_not_changed(srv):
    # hundredths dropped, any record order sorted, extra fields dropped, no bar added or merged
    times = [9001050, 9000000, 9003099, 9020000, 9050000]
    records = [_bar(t, 20230102, EXTRA=1) for t in times]
    random.Random(7).shuffle(records)
    srv.set_records("/stock/m001/intra_date", records)
    df = hv.intra_stock("005930", "2023-01-02")
    assert list(df.columns) == BAR_COLUMNS
    assert df["DATETIME"].tolist() == [pd.Timestamp(f"2023-01-02 {t}") for t in
                                       ("09:00:00", "09:00:10", "09:00:30", "09:02:00", "09:05:00")]
    assert df["DATE"].tolist() == [pd.Timestamp("2023-01-02")] * 5
    assert df["TIME"].iloc[1] == datetime.time(9, 0, 10)
    assert df.index.equals(pd.RangeIndex(5))
    # the 10-second fields are read from the `_01` codes (date as text there)
    srv.set_records("/stock/m001/intra_info", [_bar(9001050, "20230614", "_01")])
    df = hv.intra_stock("005930", interval="10S")
    assert df["DATETIME"].tolist() == [pd.Timestamp("2023-06-14 09:00:10")]
    assert df["CLOSE"].tolist() == [105] and df["CHG_TYPE"].tolist() == [2]


class Code(str):
    pass


@pytest.mark.parametrize("call, argument, given", [
    (lambda: hv.intra_stock(5930), "symbol", "int"),
    (lambda: hv.intra_stock(None, interval="nonsense"), "symbol", "NoneType"),
    (lambda: hv.intra_stock(Code("005930")), "symbol", "Code"),
    (lambda: intra._intra_stock_10s(b"/stock/m001/intra_info", 5930), "url", "bytes"),
    (lambda: intra._intra_stock_1m("/stock/m001/intra_date", 5930, None), "symbol", "int"),
])
def test_type_errors_come_first(srv, call, argument, given):
    message = f"Argument '{argument}' has incorrect type (expected str, got {given})"
    with pytest.raises(TypeError, match=re.escape(message)):
        call()
    assert srv.requests == []


@pytest.mark.parametrize("args, kwargs, error, message", [
    # the interval is checked last: after the market lookup and the date
    (("005930",), {"interval": "1m"}, ValueError, INTERVAL_ERROR),
    (("005930",), {"interval": "10s"}, ValueError, INTERVAL_ERROR),
    (("005930", "2023-01-02"), {"interval": "1T"}, ValueError, INTERVAL_ERROR),
    (("005930",), {"interval": None}, ValueError, INTERVAL_ERROR),
    (("999999",), {"interval": "1m"}, ValueError, 'symbol="999999" : 알 수 없는 종목코드입니다'),
    (("005930", "nonsense"), {"interval": "1m"}, ValueError, "cannot read a date"),
    (("005930", "nonsense"), {"interval": "10S"}, ValueError, "cannot read a date"),
    # 10-second bars exist for the current day only
    (("005930", "2023-06-13"), {"interval": "10S"}, ValueError, PAST_ERROR),
    (("005930", datetime.date(2023, 6, 15)), {"interval": "10S"}, ValueError, PAST_ERROR),
    (("005930", "20230614", "1M", "extra"), {}, TypeError, "at most 3"),
])
def test_value_errors_send_no_bar_request(srv, args, kwargs, error, message):
    with pytest.raises(error, match=re.escape(message)):
        hv.intra_stock(*args, **kwargs)
    assert [r["path"] for r in srv.requests if "intra" in r["path"]] == []


def test_service_failures_pass_through(srv):
    srv.set_records("/stock/m001/intra_date", [])
    with pytest.raises(ValueError, match="^데이터 없음$"):
        hv.intra_stock("005930")
    # a day without trading: the stand-in answers nothing
    srv.clear_records()
    with pytest.raises(ValueError, match="^데이터 없음$"):
        hv.intra_stock("005930", "2023-06-10")
    srv.set_fault("/stock/m003/intra_info", "fail_message", message="점검 중")
    with pytest.raises(Exception, match="점검 중"):
        hv.intra_stock("000250", interval="10S")


def test_names_are_looked_up_at_call_time(srv, monkeypatch):
    seen = []
    monkeypatch.setattr(intra, "get_stock_market", lambda code: seen.append(code) or "코스닥")
    sent = []
    monkeypatch.setattr(intra, "_intra_stock_1m", lambda *a: sent.append(a) or "bars")
    assert hv.intra_stock("005930", "2023-01-02") == "bars"
    assert seen == ["005930"] and sent == [("/stock/m003/intra_date", "005930", "2023-01-02")]
    assert srv.requests == []
