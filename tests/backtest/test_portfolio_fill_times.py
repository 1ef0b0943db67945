"""The portfolio's fill-in of stock tables whose DATE values are not plain
midnights (a time of day, a time zone, NaT, one date twice): what it gives,
the same whichever way the table is read, on its own and inside the update."""

import os
import pickle
import random
import subprocess
import sys
import warnings

import numpy as np
import pandas as pd
import pytest
from portfolio_model import caught_warnings, model_fill_in

from halvik.analysis.stock.backtest import fixvals
from halvik.analysis.stock.backtest import portfolio as pf

CLOSES = {pd.Timestamp(d): c for d, c in [("2023-01-02", 90), ("2023-01-03", 100), ("2023-01-04", 110),
                                          ("2023-01-05", 120), ("2023-01-06", 130)]}


class Prices:
    """Stands in for daily_stock: the closes above, its calls recorded."""

    def __init__(self):
        self.calls = []

    def __call__(self, *args):
        self.calls.append(args)
        return pd.DataFrame({"DATE": list(CLOSES), "CLOSE": np.array(list(CLOSES.values()), dtype=np.int64)})


def stock_table(dates, tz=None):
    """A standard result table of one stock, a row per date (None for NaT),
    10 shares held throughout."""
    n = len(dates)
    df = pd.DataFrame(np.zeros(n, dtype=np.dtype(fixvals.DF_RESULT_INFO)))
    df["SYMBOL"] = "005930"
    df["PRICE"] = 100 + 10 * np.arange(n)
    df["POSITION"] = 10
    df["AVG_PRICE"] = 95.5
    df["CASH"] = -955 - np.arange(n)
    df["HIST_VALUE"] = 955
    df["STOCK_VALUE"] = df["PRICE"] * 10
    df["TOTAL_VALUE"] = df["CASH"] + df["STOCK_VALUE"]
    df["PROFIT"] = df["TOTAL_VALUE"]
    df["HIGHWATERMARK"] = df["TOTAL_VALUE"].cummax()
    df["DRAWDOWN"] = df["HIGHWATERMARK"] - df["TOTAL_VALUE"]
    index = pd.DatetimeIndex([pd.NaT if d is None else pd.Timestamp(d) for d in dates]).as_unit("ns")
    df["DATE"] = index if tz is None else index.tz_localize(tz)
    return df


def lots(qtys):
    df = pd.DataFrame(np.zeros(len(qtys), dtype=np.dtype(fixvals.DF_POSITION_INFO)))
    df["SYMBOL"] = "005930"
    df["QTY"] = qtys
    return df


# The ways a table reaches the fill-in: in memory (standard), through the
# library for its column types (a float PRICE), or for its index (numbered
# from 0, but not by a range).
FORMS = {
    "standard": lambda df: df,
    "float price": lambda df: df.astype({"PRICE": "float64"}),
    "plain index": lambda df: df.set_axis(pd.Index(list(range(len(df))), dtype="int64")),
}

OWN = object()  # the table's own DATE values, as the update passes them

CASES = {
    # a time of day on the table's one day, the list its own dates: carried
    # from the last row and appended, at the day's midnight
    "time-own": (["2023-01-03 09:00"], None, OWN),
    "time-two-days": (["2023-01-03 09:00", "2023-01-04 09:00"], None, [OWN, "2023-01-05 09:00"]),
    # midnight of the first day lies before its 09:00: a zero row
    "time-midnights": (["2023-01-03 09:00"], None, ["2023-01-03", "2023-01-04"]),
    "time-earlier-day": (["2023-01-03 09:00"], None, ["2023-01-02 09:00", OWN]),
    # the dates of the update: midnights of the other tables between these
    "time-update-dates": (["2023-01-02 09:00", "2023-01-04 09:00"], None,
                          ["2023-01-02", "2023-01-02 09:00", "2023-01-03", "2023-01-04", "2023-01-04 09:00",
                           "2023-01-05"]),
    "time-repeated": (["2023-01-03 09:00", "2023-01-03 09:00"], None, OWN),
    "time-unordered-list": (["2023-01-03 09:00", "2023-01-05 09:00"], None,
                            ["2023-01-05 09:00", "2023-01-04", "2023-01-03 09:00", "2023-01-06"]),
    "time-unordered-table": (["2023-01-05 09:00", "2023-01-03 09:00"], None, [OWN, "2023-01-04"]),
    # time zones: the table's instants against the days' midnights
    "zone-own": (["2023-01-03"], "Asia/Seoul", OWN),
    "zone-times": (["2023-01-03 09:00", "2023-01-04 10:00"], "Asia/Seoul", [OWN, "2023-01-05 09:00"]),
    "zone-utc-time": (["2023-01-03 09:00"], "UTC", OWN),
    # a time zone on one side only: the library's comparison error
    "zone-list-only": (["2023-01-03"], None, ["2023-01-04 00:00+09:00"]),
    # NaT rows are no day of the table; a NaT in the list is no date
    "nat-last": (["2023-01-03", None], None, ["2023-01-03", "2023-01-04"]),
    "nat-first": ([None, "2023-01-04"], None, ["2023-01-03", "2023-01-04", "2023-01-05"]),
    "nat-in-list": (["2023-01-03"], None, ["2023-01-03", None]),
    # one day twice
    "repeated": (["2023-01-03", "2023-01-03", "2023-01-05"], None,
                 ["2023-01-02", "2023-01-03", "2023-01-04", "2023-01-05", "2023-01-06"]),
}


def case_inputs(name):
    own, tz, listed = CASES[name]
    table = stock_table(own, tz)
    stamps = list(table["DATE"])
    if listed is OWN:
        return table, stamps
    dates = []
    for d in listed:
        if d is OWN:
            dates += stamps
        elif d is None:
            dates.append(pd.NaT)
        else:
            dates.append(pd.Timestamp(d) if tz is None else pd.Timestamp(d).tz_localize(tz))
    return table, dates


def outcome(fn, *args):
    """The table and warnings that the fill-in gives (the model gives both
    itself), or the type and text of its error."""
    try:
        return fn(*args) if fn is model_fill_in else caught_warnings(fn, *args)
    except Exception as e:  # noqa: BLE001 - the error is the outcome
        return type(e), str(e)


@pytest.mark.parametrize("name", list(CASES))
def test_fill_in_of_odd_dates_is_the_models_on_every_path(monkeypatch, name):
    table, dates = case_inputs(name)
    got = {}
    for form, make in FORMS.items():
        given = make(table)
        kept = given.copy()
        ours, theirs = Prices(), Prices()
        monkeypatch.setattr(pf, "daily_stock", ours)
        got[form] = outcome(pf.interpolate_df_result, given, lots([10]), dates)
        want = outcome(model_fill_in, given, lots([10]), dates, theirs, fixvals.DF_RESULT_INFO)
        assert ours.calls == theirs.calls, form
        pd.testing.assert_frame_equal(given, kept)
        if isinstance(want[0], type):  # an error
            assert got[form] == want, form
            continue
        # the package's warnings are the model's (numpy's note on reading
        # instants of a time zone aside)
        assert [w for w in got[form][1] if w[0] is not UserWarning] == want[1], form
        pd.testing.assert_frame_equal(got[form][0], want[0], check_exact=True, obj=form)
    # the table read in memory and the same table read through the library:
    # the same table and the same warnings
    if not isinstance(got["standard"][0], type):
        pd.testing.assert_frame_equal(got["standard"][0], got["plain index"][0], check_exact=True)
        assert got["standard"][1] == got["plain index"][1] == got["float price"][1]


def test_a_time_of_day_gets_a_carried_row_at_the_days_midnight(monkeypatch):
    monkeypatch.setattr(pf, "daily_stock", Prices())
    table = stock_table(["2023-01-03 09:00", "2023-01-04 09:00"])
    out = pf.interpolate_df_result(table, lots([10, 5]), list(table["DATE"]))
    # each day's midnight is not among the table's DATE values: carried from
    # the current last row and appended, valued at its close, the lots' 15
    # shares held, as for any day after the last
    assert list(out["DATE"]) == list(table["DATE"]) + list(pd.to_datetime(["2023-01-03", "2023-01-04"]))
    pd.testing.assert_frame_equal(out.iloc[:2], table)
    added = out.iloc[2:][["PRICE", "POSITION", "AVG_PRICE", "CASH", "STOCK_VALUE", "TOTAL_VALUE", "PROFIT",
                          "HIGHWATERMARK", "DRAWDOWN"]]
    # the last own row: CASH -956, TOTAL_VALUE 144, PROFIT 144, 10 shares at 95.5
    assert added.to_dict("records") == [
        dict(PRICE=100, POSITION=15, AVG_PRICE=95.5 / (15 / 10), CASH=-956, STOCK_VALUE=1500, TOTAL_VALUE=544,
             PROFIT=144 + (544 - 144), HIGHWATERMARK=544, DRAWDOWN=0),
        dict(PRICE=110, POSITION=15, AVG_PRICE=95.5 / (15 / 10), CASH=-956, STOCK_VALUE=1650, TOTAL_VALUE=694,
             PROFIT=544 + (694 - 544), HIGHWATERMARK=694, DRAWDOWN=0),
    ]


REPRO = """
import pickle, sys
import numpy as np, pandas as pd
from halvik.analysis.stock.backtest import fixvals, portfolio as pf
t = pd.DataFrame(np.zeros(1, dtype=np.dtype(fixvals.DF_RESULT_INFO)))
t["SYMBOL"] = "005930"
t["DATE"] = pd.DatetimeIndex([pd.Timestamp("2023-01-03 09:00")]).as_unit("ns")
if sys.argv[1] == "plain index":
    t.index = pd.Index([0], dtype="int64")
pf.daily_stock = lambda code, start, end: pd.DataFrame({"DATE": pd.to_datetime(["2023-01-03"]), "CLOSE": [100]})
out = pf.interpolate_df_result(t, fixvals.EMPTY_DF_POSITION.copy(), list(t["DATE"]))
sys.stdout.buffer.write(pickle.dumps(out))
"""


@pytest.mark.parametrize("form", ["standard", "plain index"])
def test_time_of_day_on_the_tables_own_dates_returns_a_table(form):
    # run apart: a fault in the fill-in ends that process, not the suite
    run = subprocess.run([sys.executable, "-c", REPRO, form], capture_output=True, env=dict(os.environ))
    assert run.returncode == 0, run.stderr.decode(errors="replace")
    out = pickle.loads(run.stdout)
    want = pd.DataFrame(np.zeros(2, dtype=np.dtype(fixvals.DF_RESULT_INFO)))
    want["DATE"] = pd.DatetimeIndex([pd.Timestamp("2023-01-03 09:00"), pd.Timestamp("2023-01-03")]).as_unit("ns")
    want["SYMBOL"] = "005930"
    want.loc[1, "PRICE"] = 100
    pd.testing.assert_frame_equal(out, want, check_exact=True)


def times_of_day_case(seed):
    """A random table whose rows carry times of day (some at midnight), and a
    list of its own dates among other days, with or without a time."""
    rnd = random.Random(seed)
    days = sorted(rnd.sample(list(pd.bdate_range("2023-01-02", periods=10)), rnd.randrange(1, 5)))
    own = [d + pd.Timedelta(hours=rnd.choice([0, 9, 15]), minutes=rnd.choice([0, 30])) for d in days]
    if rnd.random() < 0.2:
        own.insert(rnd.randrange(len(own)), rnd.choice(own))  # one date twice
    table = stock_table(own)
    others = [d + pd.Timedelta(hours=rnd.choice([0, 0, 9, 18]))
              for d in rnd.sample(list(pd.bdate_range("2023-01-02", periods=10)), rnd.randrange(0, 6))]
    dates = sorted(set(table["DATE"]) | set(others))
    if rnd.random() < 0.25:
        rnd.shuffle(dates)
    return table, lots(rnd.choice([[], [10], [4, 8]])), dates


@pytest.mark.parametrize("form", ["standard", "float price"])
@pytest.mark.parametrize("seed", range(40))
def test_fill_in_with_times_of_day_matches_the_pandas_model(monkeypatch, seed, form):
    table, position, dates = times_of_day_case(seed)
    table = FORMS[form](table)
    ours, theirs = Prices(), Prices()
    monkeypatch.setattr(pf, "daily_stock", ours)
    out, caught = caught_warnings(pf.interpolate_df_result, table, position, dates)
    want, want_caught = model_fill_in(table, position, dates, theirs, fixvals.DF_RESULT_INFO)
    pd.testing.assert_frame_equal(out, want, check_exact=True)
    assert caught == want_caught and ours.calls == theirs.calls


# ---------------------------------------------------------------------------
# Inside the portfolio's update
# ---------------------------------------------------------------------------

A, B = "005930", "000660"


def odd_dates(table, kind):
    t = table.copy()
    if kind == "time of day":
        t["DATE"] = t["DATE"] + pd.Timedelta(hours=9)
    elif kind == "time zone":
        t["DATE"] = t["DATE"].dt.tz_localize("Asia/Seoul")
    elif kind == "NaT":
        t.loc[1, "DATE"] = pd.NaT
    elif kind == "repeated":
        t.loc[1, "DATE"] = t.loc[0, "DATE"]
    return t


@pytest.fixture(scope="module")
def booked(orbit):
    def update(*args, **kwargs):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return pf.backtest_update_stock_port_daily(*args, **kwargs)

    res, pos = update([(A, 10), (B, 3)], "2023-01-02", init_cash=10_000_000)
    res, pos = update([(A, 1)], "2023-01-03", res, pos)
    return update, res, pos


@pytest.mark.parametrize("kind", ["time of day", "time zone", "NaT", "repeated"])
def test_update_over_odd_dates_is_the_same_on_every_path(booked, kind):
    update, res, pos = booked
    outcomes = {}
    for form in ("standard", "float price"):
        given = dict(res, **{A: FORMS[form](odd_dates(res[A], kind))})
        del given["TOTAL"]
        try:
            out, _ = update([(B, 1)], "2023-01-04", given, pos)
            # the float PRICE column aside, the same tables
            outcomes[form] = {k: t.astype({"PRICE": "int64"}) if k == A else t for k, t in out.items()}
        except Exception as e:  # noqa: BLE001 - the error is the outcome
            outcomes[form] = (type(e), str(e))
    standard, general = outcomes["standard"], outcomes["float price"]
    if isinstance(standard, tuple):
        assert general == standard
        return
    assert list(standard) == list(general) == [A, B, "TOTAL"]
    for k in standard:
        pd.testing.assert_frame_equal(standard[k], general[k], check_exact=True)
    if kind == "time of day":  # every midnight and every 09:00 of the portfolio, in date order
        assert list(standard["TOTAL"]["DATE"]) == [pd.Timestamp(d) for d in (
            "2023-01-02", "2023-01-02 09:00", "2023-01-03", "2023-01-03 09:00", "2023-01-04")]
        assert list(standard[A]["DATE"]) == list(standard["TOTAL"]["DATE"])
