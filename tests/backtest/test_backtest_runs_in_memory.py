"""Runs from an order table keep their tables in memory between the package's
own update, fill-in and total, and make pandas tables of them once, at the
end; the portfolio's runs from a strategy function do so within each day,
the strategy function getting pandas tables.  Each run here is compared with the same run through pandas tables from
call to call (the run's update wrapped in a plain function, which the run
hands pandas tables, as it hands anything that is not the package's own):
the same tables, types included, the same queries (prices asked, in order,
with the same arguments), warnings, log lines and errors.  Each name that the
way in memory stands in for, replaced (by a wrapper that passes on to the
package's function), gets pandas tables and gives the same run."""
import datetime as dt
import gc
import logging
import traceback
import warnings

import numpy as np
import pandas as pd
import pytest

from halvik.analysis.stock.backtest import portfolio as pf
from halvik.analysis.stock.backtest import solobook as sb

A, B, C, GAP = "005930", "000660", "035420", "068270"
CODES = {A, B, C, GAP}
HOLIDAYS = pd.to_datetime(["2023-01-23", "2023-01-24", "2023-03-01"])
CALENDAR = pd.bdate_range("2023-01-02", "2023-03-31").difference(HOLIDAYS)
UPPER_DAY, LOWER_DAY = pd.Timestamp("2023-02-07"), pd.Timestamp("2023-02-14")
GAP_DAY = pd.Timestamp("2023-02-20")  # GAP did not trade that day


def price_table(symbol, calendar=CALENDAR, gaps=(GAP_DAY,)):
    days = calendar if symbol != GAP else calendar.drop(list(gaps))
    k = np.arange(len(days))
    base = {A: 60_000, B: 90_000, C: 200_000, GAP: 5_000}[symbol]
    close = (base + (k * 37 % 11 - 5) * base // 100 + k * base // 500).astype(np.int64)
    chg = np.full(len(days), 2, dtype=np.int64)
    chg[days == UPPER_DAY] = 1
    chg[days == LOWER_DAY] = 4
    return pd.DataFrame({"DATE": days.astype("datetime64[ns]"), "SYMBOL": pd.array([symbol] * len(days), "string"),
                         "CLOSE": close, "CLOSE_NOTADJ": close * 2, "CHG_TYPE": chg})


TABLES = {code: price_table(code) for code in CODES}


class Prices:
    """daily_stock from the tables above; keeps every query (symbol, start,
    end) as asked."""

    def __init__(self, tables=TABLES):
        self.asked = []
        self.tables = tables

    def __call__(self, symbol, start_date=None, end_date=None):
        self.asked.append((symbol, start_date, end_date))
        table = self.tables[symbol]
        start, end = pd.Timestamp(str(start_date)), pd.Timestamp(str(end_date))
        rows = table[(table["DATE"] >= start) & (table["DATE"] <= end)]
        if rows.empty:
            raise ValueError("데이터 없음")
        return rows.reset_index(drop=True)


@pytest.fixture
def prices(monkeypatch):
    p = Prices()
    for module in (sb, pf):
        monkeypatch.setattr(module, "daily_stock", p)
        monkeypatch.setattr(module, "_get_stock_symbols", lambda: CODES)
    return p


class Lines(logging.Handler):
    def __init__(self):
        super().__init__()
        self.lines = []

    def emit(self, record):
        self.lines.append((record.levelname, record.getMessage()))


def observed(prices, call):
    """What a run shows: its result (or error), warnings, log lines and
    queries."""
    logger = logging.getLogger(f"test.runs_in_memory.{id(call)}.{len(prices.asked)}")
    logger.handlers[:] = [Lines()]
    logger.propagate = False
    logger.setLevel(logging.DEBUG)
    prices.asked.clear()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            out = call(logger)
        except Exception as e:  # noqa: BLE001  (the error is part of what is compared)
            frames = [f.name for f in traceback.extract_tb(e.__traceback__) if f.filename != __file__]
            out = ("raised", type(e), str(e), frames)
    return {"out": out, "warnings": [(w.category.__name__, str(w.message)) for w in caught],
            "lines": logger.handlers[0].lines, "asked": list(prices.asked)}


def assert_same_tables(a, b):
    if isinstance(a, pd.DataFrame):
        assert type(b) is pd.DataFrame
        pd.testing.assert_frame_equal(a, b, check_exact=True)
        assert a.dtypes.to_dict() == b.dtypes.to_dict()
    elif isinstance(a, dict):
        assert type(b) is dict and list(a) == list(b)
        for key in a:
            assert_same_tables(a[key], b[key])
    elif isinstance(a, tuple) and a and isinstance(a[0], str) and a[0] == "raised":
        assert a == b
    elif isinstance(a, tuple):
        assert type(b) is tuple and len(a) == len(b)
        for x, y in zip(a, b):
            assert_same_tables(x, y)
    else:
        assert a is b


def assert_same_run(a, b):
    assert_same_tables(a["out"], b["out"])
    for key in ("warnings", "lines", "asked"):
        assert a[key] == b[key], key


class PassOn:
    """In place of one of the package's functions: passes every call on to
    it, and notes whether any table it was given is not a pandas table."""

    def __init__(self, fn):
        self.fn = fn
        self.calls = 0
        self.others = []

    def note(self, value):
        if isinstance(value, dict):
            for v in value.values():
                self.note(v)
        elif isinstance(value, (list, tuple)):
            return
        elif value is not None and not isinstance(value, (str, int, float, dt.date, logging.Logger)):
            if type(value) is not pd.DataFrame:
                self.others.append(type(value).__name__)

    def __call__(self, *args, **kwargs):
        self.calls += 1
        for v in (*args, *kwargs.values()):
            self.note(v)
        return self.fn(*args, **kwargs)


def through_pandas(monkeypatch, module, name):
    """The run's update wrapped: the run hands it pandas tables each call."""
    monkeypatch.setattr(module, name, PassOn(getattr(module, name)))


# ---------------------------------------------------------------- single stock

def orders(dates, qty):
    return pd.DataFrame({"DATE": pd.to_datetime(dates), "ORDER": np.array(qty, dtype=np.int64)})


COSTS = dict(broker_fee_percent=0.015, exchange_fee_percent=0.0036, trade_tax_percent=0.2, slippage_tick=1)

SINGLE_RUNS = {
    # buys and sells with every cost, the holding sold on the last day
    "costs and a closing sale": dict(
        order=orders(["2023-01-03", "2023-01-11", "2023-02-02", "2023-02-22", "2023-03-14"], [30, -10, 25, -20, 7]),
        init_cash=10_000_000, close_on_end=True, **COSTS),
    # a short sale and a buy beyond the cash refused; the price limits refuse
    # a buy and a sale; the update's prices as traded
    "refusals": dict(
        order=orders(["2023-01-04", "2023-01-05", UPPER_DAY, "2023-02-08", LOWER_DAY, "2023-03-30"],
                     [5, -9, 3, 1_000, -2, -1]),
        start_date="20230102", end_date="20230331", init_cash=2_000_000, use_notadj=True),
    # loans allowed: the cash goes below 0
    "loans allowed": dict(order=orders(["2023-01-10", "2023-03-02"], [500, -100]), init_cash=1_000_000,
                          allow_loan=True),
    # one trading day only
    "one day": dict(order=orders(["2023-02-01"], [4]), init_cash=1_000_000, close_on_end=True),
    # orders on holidays at the edges of a given period: reported, the rest booked
    "orders at the edges": dict(order=orders(["2023-01-23", "2023-01-26", "2023-03-01"], [3, 2, -1]),
                                start_date="20230123", end_date="20230301", init_cash=1_000_000),
    # a sale far beyond 64 bits of cash: the booking's error ends the run
    "an error in the middle": dict(order=orders(["2023-01-03", "2023-01-05"], [1, 2 ** 62]),
                                   init_cash=10 ** 18, allow_loan=True),
}


def single_run(kwargs):
    def call(logger):
        return sb.backtest_stock_daily(A, logger=logger, return_position=True, **kwargs)
    return call


def test_single_stock_run_tables_are_new_pandas_tables(prices):
    result, position = single_run(SINGLE_RUNS["costs and a closing sale"])(logging.getLogger("test.quiet"))
    assert type(result) is pd.DataFrame and type(position) is pd.DataFrame
    assert isinstance(result.index, pd.RangeIndex) and list(result.index) == list(range(len(result)))
    days = CALENDAR[(CALENDAR >= "2023-01-03") & (CALENDAR <= "2023-03-14")]  # the period of the orders
    assert list(result["DATE"]) == list(days)


# ---------------------------------------------------------------- portfolio

def port_orders(rows):
    return pd.DataFrame({"DATE": pd.to_datetime([d for d, _, _ in rows]), "SYMBOL": [s for _, s, _ in rows],
                         "ORDER": np.array([q for _, _, q in rows], dtype=np.int64)})


PORT_RUNS = {
    # buys, sells before buys on one day, days without orders, a stock that
    # comes in late (its earlier days filled with zero rows), a stock without
    # a price on one day (carried at the price before, warned), the holdings
    # sold on the last day
    "several stocks": dict(order=port_orders([
        ("2023-01-03", A, 10), ("2023-01-03", GAP, 100), ("2023-01-04", B, 5), ("2023-01-10", A, -4),
        ("2023-01-10", B, 3), ("2023-02-06", C, 2), (GAP_DAY, A, 1), ("2023-02-21", GAP, -50),
        ("2023-03-08", A, 6)]),
        init_cash=100_000_000, close_on_end=True, **COSTS),
    # the portfolio's loan rule refuses buys beyond its cash ("재계산"); an
    # invalid code and a code ordered twice on one day are dropped with their
    # warnings; the update's prices as traded
    "refusals": dict(order=port_orders([
        ("2023-01-03", A, 20), ("2023-01-05", B, 30), ("2023-01-05", "999999", 1), ("2023-01-12", C, 1),
        ("2023-01-12", C, 2), ("2023-02-07", A, 1), ("2023-02-14", A, -3), ("2023-03-03", A, -5)]),
        init_cash=5_000_000, use_notadj=True),
    # loans allowed
    "loans allowed": dict(order=port_orders([("2023-01-04", A, 500), ("2023-02-01", B, 400)]),
                          init_cash=1_000_000, allow_loan=True),
    # no order on the first days: the total's zero rows first
    "a late first order": dict(order=port_orders([("2023-01-09", B, 1)]), start_date="20230102",
                               end_date="20230113", init_cash=1_000_000),
    # a day without orders books every stock, one of them without a price
    # that day: the booking's error ends the run
    "an error in the middle": dict(order=port_orders([("2023-01-03", A, 1), ("2023-01-03", GAP, 10),
                                                      ("2023-03-02", A, 1)]), init_cash=10_000_000),
}


def port_run(kwargs):
    def call(logger):
        return pf.backtest_stock_port_daily(logger=logger, return_position=True, **kwargs)
    return call


def strategy_of(table):
    """A strategy function that orders what the order table `table` orders,
    day by day, and logs what it was given (every table must be a pandas
    table): what it sees is part of what is compared."""
    days = {}
    for day, code, qty in zip(table["DATE"], table["SYMBOL"], table["ORDER"]):
        days.setdefault(day.date(), []).append((code, int(qty)))

    def trade_func(date, dict_df_result, dict_df_position, logger):
        for key, df in (*dict_df_result.items(), *dict_df_position.items()):
            if type(df) is not pd.DataFrame:
                raise TypeError(f"{key}: {type(df).__name__}")
        held = {k: int(df["QTY"].sum()) for k, df in dict_df_position.items()}
        logger.info(f"{date} {[(k, len(df), df['CASH'].iloc[-1]) for k, df in dict_df_result.items()]} {held}")
        return days.get(date)

    return trade_func


def strategy_run(kwargs):
    """The portfolio run of `kwargs` driven by a strategy function instead
    of its order table (over the table's period where none is given)."""
    table = kwargs["order"]
    period = dict(start_date=table["DATE"].min().strftime("%Y%m%d"), end_date=table["DATE"].max().strftime("%Y%m%d"))
    kwargs = {**period, **kwargs, "order": strategy_of(table)}

    def call(logger):
        return pf.backtest_stock_port_daily(logger=logger, return_position=True, **kwargs)
    return call


# each run: (the module, the name of the update it calls, the run)
RUNS = {**{f"single stock, {case}": (sb, "backtest_update_stock_daily", single_run(kwargs))
           for case, kwargs in SINGLE_RUNS.items()},
        **{f"portfolio, {case}": (pf, "backtest_update_stock_port_daily", port_run(kwargs))
           for case, kwargs in PORT_RUNS.items()},
        **{f"portfolio strategy, {case}": (pf, "backtest_update_stock_port_daily", strategy_run(kwargs))
           for case, kwargs in PORT_RUNS.items()}}


@pytest.mark.parametrize("case", list(RUNS))
def test_run_matches_the_run_through_pandas(prices, monkeypatch, case):
    module, update, run = RUNS[case]
    held = observed(prices, run)
    through_pandas(monkeypatch, module, update)
    assert_same_run(held, observed(prices, run))


def test_portfolio_run_tables_are_pandas_tables(prices):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        results, positions = port_run(PORT_RUNS["several stocks"])(logging.getLogger("test.quiet"))
    assert list(results) == [A, GAP, B, C, "TOTAL"] and list(positions) == [A, GAP, B, C]
    for table in (*results.values(), *positions.values()):
        assert type(table) is pd.DataFrame
    days = CALENDAR[(CALENDAR >= "2023-01-03") & (CALENDAR <= "2023-03-08")]  # the period of the orders
    assert all(list(t["DATE"]) == list(days) for t in results.values())


# ---------------------------------------------------------------- the way taken

class Looks(logging.Handler):
    """At the first log lines: is there a held table?"""

    def __init__(self):
        super().__init__()
        self.seen = False
        self.lines = 0

    def emit(self, record):
        self.lines += 1
        if not self.seen and self.lines <= 12:
            self.seen = any(type(o).__name__ == "_HeldTable" for o in gc.get_objects())


@pytest.mark.parametrize("case", ["single stock, costs and a closing sale", "portfolio, several stocks",
                                  "portfolio strategy, several stocks"])
def test_runs_hand_their_tables_on_held(prices, monkeypatch, case):
    module, update, run = RUNS[case]

    def looking(logger):
        looks = Looks()
        logger.addHandler(looks)
        run(logger)
        return looks.seen

    assert observed(prices, looking)["out"] is True
    through_pandas(monkeypatch, module, update)
    assert observed(prices, looking)["out"] is False


# ---------------------------------------------------------------- replaced names

def spy_on(monkeypatch, module, name):
    spy = PassOn(getattr(module, name))
    monkeypatch.setattr(module, name, spy)
    return spy


# (module, name, run): each name the way in memory stands in for
STAND_INS = [
    (sb, "backtest_update_stock_daily", single_run(SINGLE_RUNS["costs and a closing sale"])),
    (sb, "_backtest_update_stock_daily", single_run(SINGLE_RUNS["refusals"])),
    (sb, "calc_init_cash_from_df_result", single_run(SINGLE_RUNS["costs and a closing sale"])),
    (pf, "backtest_update_stock_port_daily", port_run(PORT_RUNS["several stocks"])),
    (pf, "backtest_update_stock_daily", port_run(PORT_RUNS["refusals"])),
    (pf, "interpolate_df_result", port_run(PORT_RUNS["several stocks"])),
    (pf, "calc_df_result_total", port_run(PORT_RUNS["several stocks"])),
    (pf, "calc_init_cash_from_df_result", port_run(PORT_RUNS["refusals"])),
    (pf, "_date2dt", port_run(PORT_RUNS["several stocks"])),
    (sb, "_backtest_update_stock_daily", port_run(PORT_RUNS["refusals"])),
    (sb, "calc_init_cash_from_df_result", port_run(PORT_RUNS["several stocks"])),
    (pf, "backtest_update_stock_port_daily", strategy_run(PORT_RUNS["several stocks"])),
    (pf, "backtest_update_stock_daily", strategy_run(PORT_RUNS["refusals"])),
    (pf, "interpolate_df_result", strategy_run(PORT_RUNS["several stocks"])),
    (pf, "calc_df_result_total", strategy_run(PORT_RUNS["several stocks"])),
    (pf, "calc_init_cash_from_df_result", strategy_run(PORT_RUNS["a late first order"])),
]


@pytest.mark.parametrize("module,name,run", STAND_INS,
                         ids=[f"{m.__name__.rsplit('.', 1)[1]}.{n}-{k}" for k, (m, n, _) in enumerate(STAND_INS)])
def test_a_replaced_name_gets_pandas_tables_and_the_same_run(prices, monkeypatch, module, name, run):
    held = observed(prices, run)
    spy = spy_on(monkeypatch, module, name)
    replaced = observed(prices, run)
    assert spy.calls > 0 and spy.others == []
    assert_same_run(held, replaced)


class Rebinds(logging.Handler):
    """Replaces a name by a wrapper of the package's function at the n-th log
    line (while the run is under way)."""

    def __init__(self, module, name, n):
        super().__init__()
        self.module, self.name, self.n = module, name, n
        self.spy = None

    def emit(self, record):
        self.n -= 1
        if self.n == 0:
            self.spy = PassOn(getattr(self.module, self.name))
            setattr(self.module, self.name, self.spy)


MID_RUN = [
    (sb, "_backtest_update_stock_daily", single_run(SINGLE_RUNS["costs and a closing sale"]), 17),
    (sb, "backtest_update_stock_daily", single_run(SINGLE_RUNS["costs and a closing sale"]), 12),
    (pf, "backtest_update_stock_daily", port_run(PORT_RUNS["several stocks"]), 9),
    (pf, "interpolate_df_result", port_run(PORT_RUNS["several stocks"]), 30),
    (sb, "_backtest_update_stock_daily", port_run(PORT_RUNS["several stocks"]), 40),
    (pf, "calc_df_result_total", strategy_run(PORT_RUNS["several stocks"]), 25),
]


@pytest.mark.parametrize("module,name,run,line", MID_RUN,
                         ids=[f"{m.__name__.rsplit('.', 1)[1]}.{n}-{k}" for k, (m, n, _, _) in enumerate(MID_RUN)])
def test_a_name_replaced_during_the_run_takes_over_from_there(prices, monkeypatch, module, name, run, line):
    def rebinding(logger):
        handler = Rebinds(module, name, line)
        logger.addHandler(handler)
        try:
            return run(logger), handler.spy
        finally:
            setattr(module, name, original)

    original = getattr(module, name)
    held = observed(prices, rebinding)
    spy = held["out"][1]
    assert spy is not None and spy.calls > 0 and spy.others == []
    held["out"] = held["out"][0]
    if module is sb:
        through_pandas(monkeypatch, sb, "backtest_update_stock_daily")
    else:
        through_pandas(monkeypatch, pf, "backtest_update_stock_port_daily")
    original = getattr(module, name)
    reference = observed(prices, rebinding)
    reference["out"] = reference["out"][0]
    assert_same_run(held, reference)


# ---------------------------------------------------------------- held tables never reach a replaced name
#
# Runs whose first order comes late (the days before it hold no stock, or no
# row of the stock), with a refused code, a zero order, a code ordered twice
# and a buy beyond the cash: each name the way in memory stands in for,
# wrapped before the run or from a line in its middle, gets pandas tables
# only, and the run shows what the run through pandas tables shows.

LATE_SINGLE = dict(order=orders(["2023-01-11", "2023-01-16", "2023-01-19", "2023-01-26"], [5, 0, -2, 3]),
                   start_date="20230102", end_date="20230131", init_cash=1_000_000, close_on_end=True, **COSTS)
LATE_PORT = dict(order=port_orders([
    ("2023-01-04", "999999", 5), ("2023-01-04", A, 0),           # a refused code and a zero order, no stock yet
    ("2023-01-09", B, 3), ("2023-01-09", C, 2), ("2023-01-09", C, 1),  # the first order; C ordered twice
    ("2023-01-12", A, 4), ("2023-01-12", B, 0),
    ("2023-01-17", C, 1), ("2023-01-17", A, -2),                 # C comes in late: zero rows before it
    ("2023-01-20", B, 1_000),                                    # beyond the cash: refused ("재계산")
    ("2023-01-25", A, 0)]),                                      # a zero order alone: every stock booked
    start_date="20230102", end_date="20230131", init_cash=1_000_000, close_on_end=True, **COSTS)

# (module, name): each name the way in memory stands in for, with the runs
# that call it
HELD_NAMES = {
    "single": [(sb, "backtest_update_stock_daily"), (sb, "_backtest_update_stock_daily"),
               (sb, "calc_init_cash_from_df_result")],
    "portfolio": [(pf, "backtest_update_stock_port_daily"), (pf, "backtest_update_stock_daily"),
                  (pf, "interpolate_df_result"), (pf, "calc_df_result_total"),
                  (pf, "calc_init_cash_from_df_result"), (pf, "_date2dt"), (sb, "_backtest_update_stock_daily"),
                  (sb, "calc_init_cash_from_df_result")],
}
HELD_NAMES["strategy"] = HELD_NAMES["portfolio"]
LATE_RUNS = {"single": (sb, "backtest_update_stock_daily", single_run(LATE_SINGLE)),
             "portfolio": (pf, "backtest_update_stock_port_daily", port_run(LATE_PORT)),
             "strategy": (pf, "backtest_update_stock_port_daily", strategy_run(LATE_PORT))}
WRAPPED = [(kind, module, name, when) for kind, names in HELD_NAMES.items() for module, name in names
           for when in ("before", "first line", "middle")]


class Counts(logging.Handler):
    def __init__(self):
        super().__init__()
        self.lines = 0

    def emit(self, record):
        self.lines += 1


@pytest.fixture(scope="module")
def late_run_lines():
    """How many lines each late run logs (the middle of a run is half way)."""
    return {}


def test_the_late_runs_show_what_they_are_meant_to(prices):
    seen = observed(prices, LATE_RUNS["portfolio"][2])
    results, positions = seen["out"]
    assert list(results) == [B, A, C, "TOTAL"]
    assert (results["TOTAL"]["DATE"] < "2023-01-09").sum() == 5  # the days before the first order
    assert (results[C]["DATE"] < "2023-01-17").sum() == 11 and list(results[C]["QTY"][results[C]["QTY"] != 0]) == [1, -1]
    categories = [c for c, _ in seen["warnings"]]
    assert categories.count("HalvikInvalidSymbol") == 1 and categories.count("HalvikDuplicatedSymbolInPort") == 1
    assert categories.count("HalvikNotAllowLoan") == 1 and ("INFO", "재계산") in seen["lines"]
    single = observed(prices, LATE_RUNS["single"][2])["out"][0]
    assert single["DATE"].iloc[0] == pd.Timestamp("2023-01-02") and single["POSITION"].iloc[-1] == 0


@pytest.mark.parametrize("kind,module,name,when", WRAPPED,
                         ids=[f"{k}-{m.__name__.rsplit('.', 1)[1]}.{n}-{w}" for k, m, n, w in WRAPPED])
def test_a_wrapped_name_in_a_late_run_gets_pandas_tables_and_the_plain_run(prices, monkeypatch, late_run_lines,
                                                                          kind, module, name, when):
    run_module, update, run = LATE_RUNS[kind]
    if kind not in late_run_lines:
        def counting(logger):
            counts = Counts()
            logger.addHandler(counts)
            run(logger)
            return counts.lines
        late_run_lines[kind] = observed(prices, counting)["out"]
    line = {"first line": 1, "middle": late_run_lines[kind] // 2}.get(when)
    original = getattr(module, name)

    def wrapped(logger):
        if line is None:
            spy = PassOn(original)
            setattr(module, name, spy)
        else:
            spy = Rebinds(module, name, line)
            logger.addHandler(spy)
        try:
            return run(logger), spy
        finally:
            setattr(module, name, original)

    seen = observed(prices, wrapped)
    assert seen["out"][0] != "raised", seen["out"]
    seen["out"], spy = seen["out"]
    if line is not None:
        spy = spy.spy
    assert spy is not None and spy.calls > 0 and spy.others == []
    through_pandas(monkeypatch, run_module, update)
    assert_same_run(seen, observed(prices, run))


# ---------------------------------------------------------------- a long run

LONG_CALENDAR = pd.bdate_range("2021-01-04", "2022-12-30")
LONG_GAPS = LONG_CALENDAR[[40, 41, 300]]  # days GAP did not trade


def long_orders():
    """Two years of orders over the four stocks: each day a few of them buy
    or sell at random, some days none; GAP comes in after a quarter, C is
    sold out and bought again, now and then a code twice, a zero order or a
    buy beyond the cash."""
    rng = np.random.default_rng(7)
    rows = [(LONG_CALENDAR[0], A, 50), (LONG_CALENDAR[0], B, 30), (LONG_CALENDAR[0], C, 10)]
    for i, day in enumerate(LONG_CALENDAR[1:], 1):
        if day in LONG_GAPS:  # GAP, without a price, not booked: carried at the price before
            rows.append((day, A, 1))
            continue
        if rng.random() < 0.3:
            continue
        for code in rng.choice([A, B, C, GAP] if i > 60 else [A, B, C], size=rng.integers(1, 3), replace=False):
            rows.append((day, str(code), int(rng.choice([-3, -2, -1, 0, 1, 2, 4]))))
        if i % 97 == 0:
            rows.append((day, rows[-1][1], 1))  # ordered twice
        if i % 131 == 0:
            rows.append((day, B, 100_000))  # beyond the cash: refused
        if i == 200:
            rows.append((day, C, -1_000))  # sold out (the sale is cut to the holding)
    return port_orders(rows)


def test_a_long_run_matches_the_run_through_pandas(monkeypatch):
    prices = Prices({code: price_table(code, LONG_CALENDAR, LONG_GAPS) for code in CODES})
    for module in (sb, pf):
        monkeypatch.setattr(module, "daily_stock", prices)
        monkeypatch.setattr(module, "_get_stock_symbols", lambda: CODES)
    run = port_run(dict(order=long_orders(), init_cash=30_000_000, close_on_end=True, **COSTS))
    held = observed(prices, run)
    assert held["out"][0] != "raised", held["out"]
    results = held["out"][0]
    assert list(results) == [A, B, C, GAP, "TOTAL"] and all(len(t) == len(LONG_CALENDAR) for t in results.values())
    categories = {c for c, _ in held["warnings"]}
    assert {"HalvikMissingPrice", "HalvikNotAllowLoan", "HalvikDuplicatedSymbolInPort"} <= categories
    through_pandas(monkeypatch, pf, "backtest_update_stock_port_daily")
    assert_same_run(held, observed(prices, run))


# ------------------------------------ tables changed by the strategy function
#
# Within a strategy-function run the update continues a stock's rows where
# they are held when the pandas table that the strategy function was given
# still holds them exactly; any change made to it in place, or a table put
# in its stead, must be read as it stands, as the run through pandas reads it.

def _set_cell(table, column, value, row=-1):
    table.loc[table.index[row], column] = value


def _add_to_cell(table, column, delta, row=-1):
    _set_cell(table, column, table[column].iloc[row] + delta, row)


EDITS = {
    # (mapping, key, the change): made on the edit days, before the orders
    "a cash figure": ("result", A, lambda t: _add_to_cell(t, "CASH", 1_000)),
    "an early row's price": ("result", B, lambda t: _add_to_cell(t, "PRICE", 7, row=0)),
    "the total's first cash (the initial cash)": ("result", "TOTAL", lambda t: _add_to_cell(t, "CASH", -5_000, row=0)),
    "an average price made -0.0": ("result", A, lambda t: _set_cell(t, "AVG_PRICE", -0.0)),
    "the same value written back": ("result", A, lambda t: _set_cell(t, "PRICE", t["PRICE"].iloc[-1])),
    "a lot's quantity": ("position", A, lambda t: _add_to_cell(t, "QTY", 1) if len(t) else None),
    "a lot's code": ("position", A, lambda t: _set_cell(t, "SYMBOL", B) if len(t) else None),
    "a column's type": ("result", A, lambda t: t.__setitem__("FEE", t["FEE"].astype("float64"))),
    "the rows renumbered": ("result", B, lambda t: setattr(t, "index", t.index + 1)),
    "a column added": ("result", A, lambda t: t.__setitem__("NOTE", 1)),
    "a column put in anew": ("result", A, lambda t: t.__setitem__("CASH", t["CASH"] + 1_000)),
    "a column renamed": ("result", B, lambda t: t.rename(columns={"CASH": "cash"}, inplace=True)),
    "the rows sorted anew": ("result", B, lambda t: t.sort_values("DATE", ascending=False, inplace=True)),
    "a lot dropped": ("position", A, lambda t: t.drop(t.index[:1], inplace=True)),
}


def edited_strategy(kwargs, where, key, edit, days=(3, 9)):
    """strategy_run of `kwargs`, whose strategy function changes the table
    under `key` in place on the given days (by their number in the run)."""
    table = kwargs["order"]
    period = dict(start_date=table["DATE"].min().strftime("%Y%m%d"), end_date=table["DATE"].max().strftime("%Y%m%d"))
    inner = strategy_of(table)

    def trade_func(date, dict_df_result, dict_df_position, logger):
        trade_func.day += 1
        mapping = dict_df_result if where == "result" else dict_df_position
        if trade_func.day in days and key in mapping:
            edit(mapping[key])
        return inner(date, dict_df_result, dict_df_position, logger)

    def call(logger):
        trade_func.day = 0
        return pf.backtest_stock_port_daily(logger=logger, return_position=True,
                                            **{**period, **kwargs, "order": trade_func})
    return call


@pytest.mark.parametrize("case", list(EDITS))
def test_a_table_changed_by_the_strategy_is_read_as_it_stands(prices, monkeypatch, case):
    where, key, edit = EDITS[case]
    # the holdings kept at the end: what a lot carries shows
    run = edited_strategy({**PORT_RUNS["several stocks"], "close_on_end": False}, where, key, edit)
    held = observed(prices, run)
    through_pandas(monkeypatch, pf, "backtest_update_stock_port_daily")
    assert_same_run(held, observed(prices, run))


def test_tables_kept_by_the_strategy_and_changed_later_change_nothing(prices, monkeypatch):
    """A strategy function that keeps the tables it is given and changes the
    ones of the day before: the run goes on from the tables as it read them."""
    table = PORT_RUNS["several stocks"]["order"]
    period = dict(start_date=table["DATE"].min().strftime("%Y%m%d"), end_date=table["DATE"].max().strftime("%Y%m%d"))
    inner = strategy_of(table)

    def trade_func(date, dict_df_result, dict_df_position, logger):
        for t in (*trade_func.kept.values(), *trade_func.kept_positions.values()):
            if len(t):
                _add_to_cell(t, "QTY", 3)
        trade_func.kept = dict(dict_df_result)
        trade_func.kept_positions = dict(dict_df_position)
        return inner(date, dict_df_result, dict_df_position, logger)

    def run(logger):
        trade_func.kept, trade_func.kept_positions = {}, {}
        return pf.backtest_stock_port_daily(logger=logger, return_position=True,
                                            **{**PORT_RUNS["several stocks"], **period, "order": trade_func})

    held = observed(prices, run)
    assert held["out"][0] != "raised", held["out"]
    through_pandas(monkeypatch, pf, "backtest_update_stock_port_daily")
    assert_same_run(held, observed(prices, run))
