"""A whole-period run asks the service for each stock's prices once, for the
run's span, and answers every later price query of the run from that answer.

Each run here is made twice against the stand-in: as it stands (the
package's own daily_stock in both backtest modules), and with the price
function replaced by a pass-through wrapper, which makes every query as it
is asked (one per update call, one per fill-in).  The two must show the
same: result and position tables (every value, type and index), the error,
the warnings and the log lines; and the service must see one daily query
per stock in the first, over the run's span."""
import base64
import datetime as dt
import os
import pickle
import subprocess
import sys
import threading
import traceback
import warnings
from dataclasses import dataclass, field

import numpy as np
import pandas as pd
import pytest
from solobook_support import price_queries

import halvik.data._core_ as core
import halvik.data.stock.daily as daily_module
from halvik.analysis.stock.backtest import portfolio as pf
from halvik.analysis.stock.backtest import solobook as sb

OWN = daily_module.daily_stock
A, B, C = "005930", "000660", "005380"
LATE = "316140"  # listed 2019-02-13


class PassThrough:
    """daily_stock replaced: every query goes to the package's own, as asked."""

    def __init__(self):
        self.calls = []

    def __call__(self, symbol, start_date=None, end_date=None):
        self.calls.append((symbol, start_date, end_date))
        return OWN(symbol, start_date, end_date)


@dataclass
class Outcome:
    value: object = None
    error: BaseException | None = None
    warned: list = field(default_factory=list)
    lines: list = field(default_factory=list)
    queries: list = field(default_factory=list)
    entries: list = field(default_factory=list)  # the error's traceback, this file's frames aside


def outcome(srv, logger, run):
    srv.clear_requests()
    logger.lines.clear()
    o = Outcome()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            o.value = run()
        except Exception as e:  # noqa: BLE001 - compared below
            o.error = e
            o.entries = [(f.filename, f.name, f.lineno) for f in traceback.extract_tb(e.__traceback__)
                         if f.filename != __file__]
    o.warned = [(w.category.__name__, str(w.message)) for w in caught]
    o.lines = list(logger.lines)
    o.queries = [(q["jcode"], q["sdate"], q["edate"]) for q in price_queries(srv)]
    return o


def per_call(srv, logger, monkeypatch, run):
    p = PassThrough()
    with monkeypatch.context() as m:
        m.setattr(sb, "daily_stock", p)
        m.setattr(pf, "daily_stock", p)
        o = outcome(srv, logger, run)
    return o, p


def same_table(a, b):
    pd.testing.assert_frame_equal(a, b, check_exact=True, check_index_type=True, check_column_type=True)
    assert type(a.index) is type(b.index) and list(a.index) == list(b.index)
    assert list(a.dtypes) == list(b.dtypes)


def same_value(a, b):
    if isinstance(a, pd.DataFrame):
        same_table(a, b)
    elif isinstance(a, dict):
        assert isinstance(b, dict) and list(a) == list(b)
        for k in a:
            same_value(a[k], b[k])
    elif isinstance(a, tuple):
        assert isinstance(b, tuple) and len(a) == len(b)
        for x, y in zip(a, b):
            same_value(x, y)
    else:
        assert a is b or a == b


def same_outcome(a, b):
    assert type(a.error) is type(b.error)
    if a.error is not None:
        assert a.error.args == b.error.args
        assert a.entries == b.entries
    assert a.warned == b.warned
    assert a.lines == b.lines
    same_value(a.value, b.value)


def compare(srv, logger, monkeypatch, run, spans=1):
    """The run as it stands and per call: the same outcome; the service saw
    one query per stock over one span (per run) in the first.  Both
    outcomes back."""
    own = outcome(srv, logger, run)
    ref, passed = per_call(srv, logger, monkeypatch, run)
    same_outcome(own, ref)
    assert len(ref.queries) == len(passed.calls)  # per call: every query reached the service
    codes = [q[0] for q in own.queries]
    assert len(codes) == len(set(codes)) and set(codes) <= {c[0] for c in passed.calls}
    assert len({q[1:] for q in own.queries}) <= spans  # one span, the run's
    return own, ref


def ma_orders(symbols, start, end, short=5, long=20, qty=10):
    """Moving-average crossovers of each stock as an order table: buy when
    the short average crosses above the long one, sell on the way down."""
    rows = []
    for s in symbols:
        df = OWN(s, start, end)
        close = df["CLOSE"].astype(float)
        above = close.rolling(short).mean() > close.rolling(long).mean()
        cross = above.astype(int).diff().fillna(0)
        for d, c in zip(df["DATE"], cross):
            if c:
                rows.append((d, s, qty if c > 0 else -qty))
    out = pd.DataFrame(rows, columns=["DATE", "SYMBOL", "ORDER"]).sort_values("DATE", kind="stable")
    out["DATE"] = pd.to_datetime(out["DATE"]).astype("datetime64[ns]")
    out["ORDER"] = out["ORDER"].astype(np.int64)
    return out.reset_index(drop=True)


def ma_rule(symbol, date, df_result, df_position, logger):
    """One stock's strategy: a moving-average rule over the prices booked so far."""
    if len(df_result) < 10:
        return 1 if len(df_result) == 0 else 0
    price = df_result["PRICE"]
    fast, slow = price.iloc[-3:].mean(), price.iloc[-10:].mean()
    held = int(df_result["POSITION"].iloc[-1])
    return 2 if fast > slow and held < 6 else (-1 if fast < slow and held > 0 else 0)


def port_ma_rule(symbols):
    def trade_func(date, dict_df_result, dict_df_position, logger):
        out = []
        for s in symbols:
            df = dict_df_result.get(s)
            if df is None:
                out.append((s, 3))
                continue
            price = df["PRICE"]
            fast, slow = price.iloc[-2:].mean(), price.iloc[-8:].mean()
            held = int(df["POSITION"].iloc[-1])
            if len(price) >= 8 and fast > slow and held < 9:
                out.append((s, 3))
            elif len(price) >= 8 and fast < slow and held > 0:
                out.append((s, -held))
            else:
                out.append((s, 0))  # the day is booked all the same
        out.append(("999999", 1))  # an invalid code, warned and dropped
        return out

    return trade_func


# ---------------------------------------------------------------------------
# Each run form, as it stands and per call
# ---------------------------------------------------------------------------

SOLO_TABLE = pd.DataFrame({"DATE": ["20230103", "20230111", "20230117", "20230120", "20230201"],
                           "ORDER": [10, -25, 0, 5, -15]})  # a refused sale, a zero order


@pytest.mark.parametrize("kwargs", [
    dict(start_date="20230102", end_date="20230215"),
    dict(start_date="2023-01-01", end_date="2023-02-18", use_notadj=True, close_on_end=True, slippage_tick=1),
    dict(),  # the period from the table's first and last date
], ids=["period", "notadj-closing", "table-period"])
def test_single_stock_order_table(orbit_clean, logger, monkeypatch, kwargs):
    run = lambda: sb.backtest_stock_daily(A, SOLO_TABLE, init_cash=10_000_000, return_position=True,  # noqa: E731
                                          logger=logger, broker_fee_percent=0.015, **kwargs)
    own, ref = compare(orbit_clean, logger, monkeypatch, run)
    assert len(own.queries) == 1 and own.error is None
    assert len(ref.queries) >= 1 + 4  # the period, then the first day, the order days, the last day
    assert ("HalvikNotAllowShort" in {w[0] for w in own.warned})


@pytest.mark.parametrize("symbol", [A, "000250"])  # KOSPI and KOSDAQ
def test_single_stock_strategy(orbit_clean, logger, monkeypatch, symbol):
    run = lambda: sb.backtest_stock_daily(symbol, ma_rule, "20230102", "20230331", 1_000_000,  # noqa: E731
                                          close_on_end=True, return_position=True, return_logger=True,
                                          logger=logger)
    own, ref = compare(orbit_clean, logger, monkeypatch, run)
    days = len(own.value[0])
    assert own.queries == [(symbol, "20230102", "20230331")]
    assert len(ref.queries) == days + 1


def test_portfolio_order_table(orbit_clean, logger, monkeypatch):
    table = pd.DataFrame({
        "DATE": pd.to_datetime(["2023-01-03", "2023-01-03", "2023-01-03", "2023-01-10", "2023-01-10",
                                "2023-01-10", "2023-02-01", "2023-02-06", "2023-02-06"]),
        "SYMBOL": [A, B, "999999", C, C, B, A, B, C],
        "ORDER": np.array([50, 20, 1, 3, 4, 0, -80, -20, 40], dtype=np.int64),
    })  # an invalid code, a code ordered twice, a zero order, a refused sale, a loan refused
    run = lambda: pf.backtest_stock_port_daily(table, "20230102", "20230228", init_cash=5_000_000,  # noqa: E731
                                               return_position=True, logger=logger, broker_fee_percent=0.015,
                                               trade_tax_percent=0.2)
    own, ref = compare(orbit_clean, logger, monkeypatch, run)
    assert own.error is None and list(own.value[0]) == [A, B, C, "TOTAL"]
    assert sorted(q[0] for q in own.queries) == sorted([A, B, C])  # A's: the calendar
    warned = {w[0] for w in own.warned}
    assert {"HalvikInvalidSymbol", "HalvikDuplicatedSymbolInPort", "HalvikNotAllowShort"} <= warned
    assert len(ref.queries) > 100


def test_portfolio_strategy(orbit_clean, logger, monkeypatch):
    run = lambda: pf.backtest_stock_port_daily(port_ma_rule([A, B, C, "000250"]), "20230102",  # noqa: E731
                                               "20230331", init_cash=20_000_000, close_on_end=True,
                                               return_position=True, logger=logger)
    own, ref = compare(orbit_clean, logger, monkeypatch, run)
    assert own.error is None and sorted(q[0] for q in own.queries) == sorted([A, B, C, "000250"])
    assert ("HalvikInvalidSymbol", "존재하지 않는 주식 종목 단축코드: 999999") in own.warned


def test_stock_listed_in_the_middle_of_the_span(orbit_clean, logger, monkeypatch):
    # LATE trades from 2019-02-13: its fill-in over the portfolio's earlier
    # dates finds no price there (zero rows, warned), and a booking before
    # its first day fails with the query's "데이터 없음"
    table = pd.DataFrame({"DATE": pd.to_datetime(["2019-01-03", "2019-02-20"]), "SYMBOL": [A, LATE],
                          "ORDER": np.array([5, 7], dtype=np.int64)})
    run = lambda: pf.backtest_stock_port_daily(table, "20190102", "20190329", init_cash=10_000_000,  # noqa: E731
                                               logger=logger)
    own, _ = compare(orbit_clean, logger, monkeypatch, run)
    assert own.error is None and (own.value[LATE]["PRICE"].iloc[:10] == 0).all()
    early = table.assign(DATE=pd.to_datetime(["2019-01-03", "2019-01-04"]))
    run = lambda: pf.backtest_stock_port_daily(early, "20190102", "20190329", logger=logger)  # noqa: E731
    own, _ = compare(orbit_clean, logger, monkeypatch, run)
    assert isinstance(own.error, ValueError) and own.error.args == ("데이터 없음",)


def test_stock_without_any_trading_day_in_the_span(orbit_clean, logger, monkeypatch):
    # the stock's one query answers "데이터 없음": every query of it in the run does
    table = pd.DataFrame({"DATE": pd.to_datetime(["2018-03-05", "2018-03-06"]), "SYMBOL": [A, LATE],
                          "ORDER": np.array([5, 7], dtype=np.int64)})
    run = lambda: pf.backtest_stock_port_daily(table, "20180302", "20180330", logger=logger)  # noqa: E731
    own, _ = compare(orbit_clean, logger, monkeypatch, run)
    assert isinstance(own.error, ValueError) and own.error.args == ("데이터 없음",)
    assert own.queries == [(A, "20180302", "20180330"), (LATE, "20180302", "20180330")]


@pytest.mark.parametrize("run", [
    lambda log: sb.backtest_stock_daily("999999", SOLO_TABLE, logger=log),  # invalid code: no query
    lambda log: sb.backtest_stock_daily(A, ma_rule, "20230107", "20230108", logger=log),  # a weekend
    lambda log: pf.backtest_stock_port_daily(port_ma_rule([A]), "20230107", "20230108", logger=log),
], ids=["invalid-code", "solo-weekend", "portfolio-weekend"])
def test_runs_that_end_early(orbit_clean, logger, monkeypatch, run):
    own, ref = compare(orbit_clean, logger, monkeypatch, lambda: run(logger))
    assert own.queries == ref.queries


# ---------------------------------------------------------------------------
# Where the run's prices do not serve: exactly the queries of today
# ---------------------------------------------------------------------------

def test_price_function_replaced_in_the_middle_of_the_run(orbit_clean, logger, monkeypatch):
    """From the day the strategy function replaces it, the replacement sees
    every query as it would have per call, and the results stay the same."""
    switch = dt.date(2023, 2, 1)

    def run(record):
        rule = port_ma_rule([A, B])

        def trade_func(date, dict_df_result, dict_df_position, logger):
            if date == switch:
                record["mid"] = PassThrough()
                monkeypatch.setattr(pf, "daily_stock", record["mid"])
                monkeypatch.setattr(sb, "daily_stock", record["mid"])
            return rule(date, dict_df_result, dict_df_position, logger)

        return pf.backtest_stock_port_daily(trade_func, "20230102", "20230228", init_cash=10_000_000,
                                            logger=logger)

    mine, theirs = {}, {}
    own = outcome(orbit_clean, logger, lambda: run(mine))
    ref, _ = per_call(orbit_clean, logger, monkeypatch, lambda: run(theirs))
    same_outcome(own, ref)
    after = theirs["mid"].calls
    assert mine["mid"].calls == after and len(after) > 20
    assert len(own.queries) == 2 + len(after)  # the run's two stocks, then each query as asked


@pytest.mark.parametrize("name", ["_daily_stock", "call_api"])
def test_a_piece_of_the_daily_query_replaced_sees_every_query(orbit_clean, logger, monkeypatch, name):
    own = getattr(daily_module, name)
    seen = []
    monkeypatch.setattr(daily_module, name, lambda *a, **k: seen.append(a) or own(*a, **k))
    df = sb.backtest_stock_daily(A, ma_rule, "20230102", "20230113", 1_000_000, logger=logger)
    assert len(seen) == len(df) + 1 == len(price_queries(orbit_clean))


def test_update_called_inside_the_strategy_function_asks_as_outside_a_run(orbit_clean, logger):
    asked = []

    def trade_func(symbol, date, df_result, df_position, logger):
        if len(df_result):
            orbit_clean.clear_requests()
            sb.backtest_update_stock_daily(symbol, 0, date, df_result, df_position, logger=logger)
            asked.append(len(price_queries(orbit_clean)))
        return 0

    sb.backtest_stock_daily(A, trade_func, "20230102", "20230106", logger=logger)
    assert asked == [1, 1, 1, 1]


def test_nested_run_has_prices_of_its_own(orbit_clean, logger, monkeypatch):
    inner = []

    def trade_func(symbol, date, df_result, df_position, logger):
        if date == dt.date(2023, 1, 4):
            inner.append(sb.backtest_stock_daily(B, ma_rule, "20230102", "20230120", logger=logger))
        return 1 if date.day % 2 else 0

    run = lambda: (sb.backtest_stock_daily(A, trade_func, "20230102", "20230113", logger=logger),  # noqa: E731
                   inner[-1])
    own, _ = compare(orbit_clean, logger, monkeypatch, run, spans=2)
    assert own.queries == [(A, "20230102", "20230113"), (B, "20230102", "20230120")]


def test_runs_on_two_threads_keep_their_own_prices(orbit_clean):
    alone = {s: sb.backtest_stock_daily(s, ma_rule, "20230102", "20230228", 10_000_000) for s in (A, B)}
    out, errors = {}, []

    def go(s):
        try:
            for _ in range(3):
                out[s] = sb.backtest_stock_daily(s, ma_rule, "20230102", "20230228", 10_000_000)
        except Exception as e:  # noqa: BLE001
            errors.append(e)

    threads = [threading.Thread(target=go, args=(s,)) for s in (A, B)]
    orbit_clean.clear_requests()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    for s in (A, B):
        same_table(out[s], alone[s])
    assert sorted(q["jcode"] for q in price_queries(orbit_clean)) == sorted([A] * 3 + [B] * 3)


def test_test_double_in_the_send_path_sees_every_query(orbit_clean, logger, monkeypatch):
    responses = pytest.importorskip("responses")
    run = lambda: sb.backtest_stock_daily(A, ma_rule, "20230102", "20230131", logger=logger)  # noqa: E731
    plain = outcome(orbit_clean, logger, run)
    with responses.RequestsMock(assert_all_requests_are_fired=False) as double:
        double.add_passthru(core.API_URL)
        seen = outcome(orbit_clean, logger, run)
    same_outcome(plain, seen)
    days = len(plain.value)
    assert len(plain.queries) == 1 and len(seen.queries) == days + 1


def test_update_fill_in_and_total_outside_a_run_ask_per_call(orbit_clean, logger):
    res, pos = sb.backtest_update_stock_daily(A, 5, "20230103", init_cash=1_000_000, logger=logger)
    orbit_clean.clear_requests()
    for day in ("20230104", "20230105", "20230106"):
        res, pos = sb.backtest_update_stock_daily(A, 0, day, res, pos, logger=logger)
    assert [(q["sdate"], q["edate"]) for q in price_queries(orbit_clean)] == [
        ("20230103", "20230104"), ("20230104", "20230105"), ("20230105", "20230106")]
    orbit_clean.clear_requests()
    dates = list(pd.to_datetime(["2023-01-02", "2023-01-03", "2023-01-09", "2023-01-10"]))
    filled = pf.interpolate_df_result(res, pos, dates)
    total = pf.calc_df_result_total({A: filled}, 1_000_000)
    assert len(filled) == len(total) == 7
    assert [(q["sdate"], q["edate"]) for q in price_queries(orbit_clean)] == [("20230102", "20230110")]


def test_per_call_for_the_process_when_the_environment_says_so(orbit_clean):
    script = (
        "import halvik.data._core_ as core, os\n"
        "from halvik.analysis.stock.backtest import solobook as sb\n"
        "core.API_URL = os.environ['STANDIN_URL']\n"
        "df = sb.backtest_stock_daily('005930', lambda symbol, date, df_result, df_position, logger: 0,\n"
        "                             '20230102', '20230110')\n"
        "print(len(df))\n"
    )
    env = dict(os.environ, STANDIN_URL=orbit_clean.base_url, HALVIK_RUN_PRICES="per-call")
    orbit_clean.clear_requests()
    out = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    days = int(out.stdout.split()[-1])
    assert days == 7 and len(price_queries(orbit_clean)) == days + 1
    env["HALVIK_RUN_PRICES"] = "run"  # anything else: the run's prices
    orbit_clean.clear_requests()
    out = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert len(price_queries(orbit_clean)) == 1


FRAMES_OFF_RUNS = """
import base64, os, pickle, sys, pandas as pd
moved = pd.arrays.StringArray
del pd.arrays.StringArray  # the backtests' frames route switches itself off
import halvik.data._core_ as core, halvik.data.stock.daily as daily
from halvik.analysis.stock.backtest import solobook as sb, portfolio as pf
core.API_URL = os.environ['STANDIN_URL']
assert not sb._FAST_ROUTE[0], sb._FAST_ROUTE
if sys.argv[1] == 'per-call':
    sb.daily_stock = pf.daily_stock = lambda *a: daily.daily_stock(*a)
order = pd.DataFrame({'DATE': ['20230103', '20230110', '20230120'], 'ORDER': [5, -2, 1]})
solo = sb.backtest_stock_daily('005930', order, '20230102', '20230131', 1_000_000)
rule = lambda date, dict_df_result, dict_df_position, logger: [('005930', 1), ('000660', 2)]
port = pf.backtest_stock_port_daily(rule, '20230102', '20230131', 10_000_000)
pd.arrays.StringArray = moved  # (pickling names it)
print(base64.b64encode(pickle.dumps([solo] + [port[k] for k in port])).decode())
"""


def test_run_prices_as_tables_with_the_frames_route_off(orbit_clean):
    """With the backtests' frames route off (a piece of pandas moved), the
    run's answers reach the update and the fill-in as tables cut from the
    stock's one answer: the same runs as per call."""
    env = dict(os.environ, STANDIN_URL=orbit_clean.base_url)
    tables, queries = {}, {}
    for mode in ("own", "per-call"):
        orbit_clean.clear_requests()
        out = subprocess.run([sys.executable, "-W", "ignore", "-c", FRAMES_OFF_RUNS, mode], env=env,
                             capture_output=True, text=True, timeout=180)
        assert out.returncode == 0, out.stderr
        tables[mode] = pickle.loads(base64.b64decode(out.stdout.split()[-1]))
        queries[mode] = [q["jcode"] for q in price_queries(orbit_clean)]
    for a, b in zip(tables["own"], tables["per-call"]):
        same_table(a, b)
    assert queries["own"] == [A, A, B]  # the solo run's, then the portfolio's two stocks
    assert len(queries["per-call"]) > 40


# ---------------------------------------------------------------------------
# A portfolio's stocks asked ahead, together
# ---------------------------------------------------------------------------

KOSDAQ = "000250"


def threads_now():
    return len(os.listdir("/proc/self/task"))


def listed_codes(n):
    from halvik.data.stock.symbol import symbol_stock

    return [s for s in symbol_stock()["SYMBOL"] if s not in {A, LATE, KOSDAQ}][:n]


def order_table(rows):
    return pd.DataFrame({"DATE": pd.to_datetime([r[0] for r in rows]), "SYMBOL": [r[1] for r in rows],
                         "ORDER": np.array([r[2] for r in rows], dtype=np.int64)})


def same_orders(table):
    """The strategy function that orders what `table` orders, day by day."""
    def trade_func(date, dict_df_result, dict_df_position, logger):
        day = table[table["DATE"].dt.date == date]
        return list(zip(day["SYMBOL"], (int(q) for q in day["ORDER"])))

    return trade_func


def counted(srv, run):
    """The run, and the connections the stand-in accepted meanwhile: the
    run's own thread keeps its one; a query asked on another thread opens
    one of its own."""
    OWN(A, "20230103", "20230103")  # this thread's connection, open from now on
    opened = []

    def go():
        before = srv.connections
        try:
            return run()
        finally:
            opened.append(srv.connections - before)

    return go, opened


@pytest.mark.parametrize("form", ["order table", "strategy function"])
def test_portfolio_asks_the_stocks_it_books_ahead(orbit_clean, logger, monkeypatch, form):
    codes = listed_codes(14)
    booked, zero_only, twice, holiday = codes[:11], codes[11], codes[12], codes[13]
    days = ["2023-01-03"] * 4 + ["2023-01-10"] * 4 + ["2023-01-17"] * 3
    table = order_table([(d, s, 5 + k) for k, (d, s) in enumerate(zip(days, booked))] + [
        ("2023-01-26", booked[0], -3), ("2023-01-26", booked[5], -20),  # a sale, a refused one
        ("2023-01-05", "999999", 4),  # an invalid code
        ("2023-01-05", zero_only, 0), ("2023-01-12", zero_only, 0),  # only zero orders
        ("2023-01-06", twice, 2), ("2023-01-06", twice, 3),  # given twice on its one day
        ("2023-01-24", holiday, 7),  # only on a weekday holiday
    ])
    order = table if form == "order table" else same_orders(table)
    threads = threads_now()
    run, opened = counted(orbit_clean, lambda: pf.backtest_stock_port_daily(
        order, "20230102", "20230131", init_cash=3_000_000, close_on_end=True, return_position=True,
        logger=logger))
    own, ref = compare(orbit_clean, logger, monkeypatch, run)
    assert own.error is None and sorted(own.value[0]) == sorted(booked + ["TOTAL"])
    assert sorted(q[0] for q in own.queries) == sorted([A] + booked)  # A: the calendar
    assert opened[0] >= 1 and opened[1] == 0  # asked on threads of the run's own, none per call
    assert threads_now() == threads  # gone with the run


@pytest.mark.parametrize("faults", [1, 2], ids=["asked-ahead", "first-need-too"])
def test_failure_of_a_stock_asked_ahead(orbit_clean, logger, monkeypatch, faults):
    """The one KOSDAQ stock's query fails when asked ahead: nothing is raised
    then, its first need asks again, and the run ends as it does per call:
    with the same tables, or where that query fails too, with the same error
    at the same call."""
    table = order_table([("2023-01-03", B, 5), ("2023-01-05", C, 4), ("2023-01-05", KOSDAQ, 9),
                         ("2023-01-12", KOSDAQ, -4)])
    run = lambda: pf.backtest_stock_port_daily(table, "20230102", "20230131", init_cash=3_000_000,  # noqa: E731
                                               logger=logger)
    path = "/stock/m003/hist_info"
    orbit_clean.set_fault(path, "http500", count=faults)
    own = outcome(orbit_clean, logger, run)
    if faults > 1:
        orbit_clean.set_fault(path, "http500", count=faults - 1)
    ref, _ = per_call(orbit_clean, logger, monkeypatch, run)
    same_outcome(own, ref)
    assert (own.error is None) == (faults == 1)
    assert [q[0] for q in own.queries].count(KOSDAQ) == 2  # asked ahead, then at its first need


@pytest.mark.parametrize("module, name", [(sb, "daily_stock"), (pf, "daily_stock"),
                                          (pf, "backtest_update_stock_daily")],
                         ids=["solobook-prices", "portfolio-prices", "booking-update"])
def test_nothing_asked_ahead_while_a_function_of_the_run_is_replaced(orbit_clean, logger, monkeypatch, module,
                                                                     name):
    """A replaced price function sees exactly the queries of a run made per
    call, and no query is sent ahead for it."""
    own_fn = getattr(module, name)
    seen = []
    monkeypatch.setattr(module, name, lambda *a, **k: seen.append((a, k)) or own_fn(*a, **k))
    table = order_table([("2023-01-03", B, 5), ("2023-01-03", C, 4), ("2023-01-09", KOSDAQ, 9)])
    run, opened = counted(orbit_clean, lambda: pf.backtest_stock_port_daily(
        table, "20230102", "20230120", init_cash=3_000_000, logger=logger))
    own = outcome(orbit_clean, logger, run)
    asked = list(seen)
    seen.clear()
    if name == "daily_stock":  # per call: the other module's replaced too
        with monkeypatch.context() as m:
            m.setattr(pf if module is sb else sb, "daily_stock", PassThrough())
            ref = outcome(orbit_clean, logger, run)
        assert asked == seen and len(asked) > 3
    else:
        ref, _ = per_call(orbit_clean, logger, monkeypatch, run)
    same_outcome(own, ref)
    assert opened == [0, 0]


# ---------------------------------------------------------------------------
# What a year costs
# ---------------------------------------------------------------------------

def test_one_year_strategy_run_of_one_stock_asks_at_most_three_times(orbit_clean, logger):
    orbit_clean.clear_requests()
    df = sb.backtest_stock_daily(A, ma_rule, "20230101", "20231231", 10_000_000, logger=logger)
    assert len(df) > 240 and len(price_queries(orbit_clean)) <= 3


@pytest.mark.filterwarnings("ignore::Warning")  # refusals of the crossovers' orders
def test_one_year_portfolio_of_twenty_stocks_asks_at_most_22_times(orbit_clean, logger):
    from halvik.data.stock.symbol import symbol_stock

    listing = symbol_stock()
    codes = [s for s in listing["SYMBOL"] if s not in {LATE}][:20]
    table = ma_orders(codes, "20230101", "20231231")
    orbit_clean.clear_requests()
    res = pf.backtest_stock_port_daily(table, "20230101", "20231231", init_cash=500_000_000, logger=logger)
    assert len(res) == 21 and len(res["TOTAL"]) > 240
    queries = price_queries(orbit_clean)
    assert len(queries) <= 22 and len({q["jcode"] for q in queries}) == len(queries)
