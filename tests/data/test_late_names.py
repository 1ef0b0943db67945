"""The names that the data modules look up in their namespace at call time:
each one, rebound, is what the function uses on its next call (the lists at
the module bodies say which function looks up which name)."""
import datetime

import numpy as np
import pandas as pd
import pytest

import halvik.data._core_ as core
import halvik.data.stock.daily as daily
import halvik.data.stock.intra as intra
import halvik.data.stock.period as period
import halvik.data.stock.sum as sums
import halvik.data.stock.symbol as symbol
from tripwire import Tripped, Tripwire

SPAN = ("20230102", "20230110")
SUM_SPAN = ("2024-01-02", "2024-01-05")

QUERIES = [
    # daily
    (daily, "_date2dt_startend", lambda: daily.daily_fund("74401777", *SPAN)),
    (daily, "dt", lambda: daily.daily_fund("74401777", *SPAN)),
    (daily, "np", lambda: daily.daily_fund("74401777", *SPAN)),
    (daily, "call_api", lambda: daily.daily_fund("74401777", *SPAN)),
    (daily, "call_api", lambda: daily.daily_investor_index("유가증권", "1", *SPAN)),
    (daily, "get_stock_market", lambda: daily.daily_stock("005930", *SPAN)),
    (daily, "_daily_stock", lambda: daily.daily_stock("005930", *SPAN)),
    (daily, "_daily_block_stock", lambda: daily.daily_block_stock("005930", *SPAN)),
    (daily, "_daily_short_stock", lambda: daily.daily_short_stock("005930", *SPAN)),
    (daily, "_daily_lend_stock", lambda: daily.daily_lend_stock("005930", *SPAN)),
    (daily, "_daily_margin_stock", lambda: daily.daily_margin_stock("005930", *SPAN)),
    (daily, "_daily_index", lambda: daily.daily_kospi_index("1", *SPAN)),
    (daily, "_daily_index", lambda: daily.daily_kosdaq_index("1", *SPAN)),
    (daily, "daily_kospi_index", lambda: daily.daily_index("유가증권", "1", *SPAN)),
    (daily, "daily_kosdaq_index", lambda: daily.daily_index("코스닥", "1", *SPAN)),
    # period
    (period, "_date2dt_startend", lambda: period.period_fund("74401777", "M", *SPAN)),
    (period, "np", lambda: period.period_fund("74401777", "M", *SPAN)),
    (period, "dt", lambda: period.period_fund("74401777", "M", *SPAN)),
    (period, "call_api", lambda: period.period_fund("74401777", "M", *SPAN)),
    (period, "call_api", lambda: period.period_stock("005930", "W", *SPAN)),
    (period, "call_api", lambda: period.period_index("유가증권", "1", "W", *SPAN)),
    (period, "get_stock_market", lambda: period.period_stock("005930", "W", *SPAN)),
    (period, "_period_stock", lambda: period.period_stock("005930", "W", *SPAN)),
    (period, "_period_index", lambda: period.period_index("코스닥", "1", "W", *SPAN)),
    # intra
    (intra, "dt", lambda: intra.intra_fund("74401777")),
    (intra, "np", lambda: intra.intra_fund("74401777")),
    (intra, "call_api", lambda: intra.intra_fund("74401777")),
    (intra, "call_api", lambda: intra.trade_index("유가증권", "1")),
    (intra, "call_api", lambda: intra.trade_fund("74401777")),
    (intra, "_date2dt", lambda: intra._intra_stock_1m("/stock/m001/intra_date", "005930", "2023-01-02")),
    (intra, "get_stock_market", lambda: intra.quote_stock("005930")),
    (intra, "_quote_stock", lambda: intra.quote_stock("005930")),
    (intra, "get_stock_market", lambda: intra.trade_stock("005930", 5)),
    (intra, "_trade_stock", lambda: intra.trade_stock("005930", 5)),
    (intra, "get_stock_market", lambda: intra.intra_stock("005930")),
    (intra, "_intra_stock_10s", lambda: intra.intra_stock("005930", interval="10S")),
    (intra, "_intra_stock_1m", lambda: intra.intra_stock("005930")),
    (intra, "_date2dt", lambda: intra.intra_stock("005930", "2023-01-02")),
    (intra, "dt", lambda: intra.intra_stock("005930", "2023-01-02")),
    (intra, "_intra_index", lambda: intra.intra_kospi_index("1")),
    (intra, "_intra_index", lambda: intra.intra_kosdaq_index("1")),
    (intra, "intra_kospi_index", lambda: intra.intra_index("유가증권", "1")),
    (intra, "intra_kosdaq_index", lambda: intra.intra_index("코스닥", "1")),
    # sum
    (sums, "_date2dt_startend", lambda: sums.sum_short_stocks(*SUM_SPAN, "유가증권")),
    (sums, "np", lambda: sums.sum_short_stocks(*SUM_SPAN, "유가증권")),
    (sums, "call_api", lambda: sums.sum_short_stocks(*SUM_SPAN, "유가증권")),
    (sums, "np", lambda: sums.sum_investor_stocks(market="코스닥")),
    (sums, "call_api", lambda: sums.sum_investor_stocks(market="코스닥")),
    (sums, "pd", lambda: sums.sum_short_stocks(*SUM_SPAN)),
    (sums, "pd", lambda: sums.sum_broker_stocks(*SUM_SPAN)),
    (sums, "_sum_investor_stocks_today", lambda: sums.sum_investor_stocks(market="코스닥")),
]


def ids(cases):
    return [f"{mod.__name__.rsplit('.', 1)[1]}.{name}-{k}" for k, (mod, name, _) in enumerate(cases)]


@pytest.mark.parametrize("module,name,query", QUERIES, ids=ids(QUERIES))
def test_queries_use_the_name_bound_now(srv, monkeypatch, module, name, query):
    monkeypatch.setattr(module, name, Tripwire(name))
    with pytest.raises(Tripped, match=f"^{name}$"):
        query()


def kosdaq_code():
    return symbol.symbol_kosdaq_stock()["SYMBOL"].iloc[0]


DIRECTORY = [
    ("call_api", lambda: symbol.symbol_kospi_stock()),
    ("np", lambda: symbol.symbol_kosdaq_stock()),
    ("call_api", lambda: symbol.symbol_kosdaq_index()),
    ("call_api", lambda: symbol.symbol_fund()),
    ("symbol_kospi_stock", lambda: symbol.symbol_stock()),
    ("symbol_kosdaq_stock", lambda: symbol.symbol_stock()),
    ("pd", lambda: symbol.symbol_stock()),
    ("symbol_kospi_index", lambda: symbol.symbol_index()),
    ("symbol_kosdaq_index", lambda: symbol.symbol_index()),
    ("pd", lambda: symbol.symbol_index()),
    ("symbol_kospi_stock", lambda: symbol.get_stock_market("005930")),
    ("symbol_stock", lambda: symbol.get_stock_type("005930")),
    ("symbol_stock", lambda: symbol.symbol_search_stock("전자")),
    ("symbol_index", lambda: symbol.symbol_search_index("코스")),
]


@pytest.mark.parametrize("name,query", DIRECTORY, ids=[f"{n}-{k}" for k, (n, _) in enumerate(DIRECTORY)])
def test_directory_uses_the_name_bound_now(fresh_directory, monkeypatch, name, query):
    monkeypatch.setattr(symbol, name, Tripwire(name))
    with pytest.raises(Tripped, match=f"^{name}$"):
        query()


def test_market_lookup_asks_kosdaq_listing_bound_now(fresh_directory, monkeypatch):
    code = kosdaq_code()
    monkeypatch.setattr(symbol, "symbol_kosdaq_stock", Tripwire("symbol_kosdaq_stock"))
    with pytest.raises(Tripped, match="^symbol_kosdaq_stock$"):
        symbol.get_stock_market(code)


DAILY_INFO = [("F12506", "DATE", datetime.datetime), ("F16013", "SYMBOL", "string"),
              ("F15001", "CLOSE", np.int64)]
BARS_INFO = [("F20004_02", "DATETIME", datetime.datetime), ("F20044_02", "DATE", datetime.datetime),
             ("F16013", "SYMBOL", "string")]


def daily_answer():
    return core.call_api("/stock/m001/hist_info", {"jcode": "005930", "sdate": SPAN[0], "edate": SPAN[1]},
                         DAILY_INFO, "DATE")


def bars_answer():
    return core.call_api("/stock/m001/intra_date", {"jcode": "005930", "edate": "20230102"}, BARS_INFO,
                         "DATETIME")


@pytest.mark.parametrize("name,query", [
    ("get_api", daily_answer),
    ("urljoin", daily_answer),
    ("post", daily_answer),
    ("pd", daily_answer),
    ("format_columns", daily_answer),
    ("datetime", daily_answer),
    ("is_string_dtype", daily_answer),
    ("is_datetime64_any_dtype", bars_answer),
])
def test_call_api_uses_the_name_bound_now(srv, monkeypatch, name, query):
    """Rebinding a name that the answer's direct route stands in for sends the
    answer the general way, which uses the name."""
    monkeypatch.setattr(core, name, Tripwire(name))
    with pytest.raises(Tripped, match=f"^{name}$"):
        query()


def test_format_columns_uses_the_names_bound_now(monkeypatch):
    # an integer DATE under a DATETIME typed first: the integer test of the DATETIME rule
    packed = pd.DataFrame({"d": [20230102], "t": [90000]})
    info = [("t", "DATETIME", datetime.datetime), ("d", "DATE", datetime.datetime)]
    with monkeypatch.context() as m:
        m.setattr(core, "is_integer_dtype", Tripwire("is_integer_dtype"))
        with pytest.raises(Tripped, match="^is_integer_dtype$"):
            core.format_columns(packed, info)
    # the builtins, through the module's namespace: a DATE of date objects
    # goes through str(), a text DATETIME through int()
    as_dates = pd.DataFrame({"d": [datetime.date(2023, 1, 2)]})
    texts = pd.DataFrame({"t": ["9000000"]})
    with monkeypatch.context() as m:
        m.setattr(core, "str", Tripwire("str"), raising=False)
        with pytest.raises(Tripped, match="^str$"):
            core.format_columns(as_dates, [("d", "DATE", datetime.datetime)])
    with monkeypatch.context() as m:
        m.setattr(core, "int", Tripwire("int"), raising=False)
        with pytest.raises(Tripped, match="^int$"):
            core.format_columns(texts, [("t", "DATETIME", datetime.datetime)])
    # unbound again: the builtins themselves
    assert list(core.format_columns(texts, [("t", "DATETIME", datetime.datetime)])["DATETIME"]) == [
        pd.Timestamp("1900-01-01 09:00:00")]
