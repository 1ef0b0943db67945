"""call_api's two ways from an answer to its table: records that hold nothing
unusual go straight to the shaped table; everything else goes through the raw
table and format_columns.  Both must give the same table, and the same error."""
import contextlib
import datetime
import random
import types

import numpy as np
import pandas as pd
import pytest

import halvik.data._core_ as core
from pandas_major import INFER_STRING_FLIPPED, PANDAS_MAJOR

DT, TM = datetime.datetime, datetime.time
PATH = "/stock/m001/intra_date"
REAL_FRAME = pd.DataFrame
# the general way parses some of the unusual dates one by one, and says so
pytestmark = pytest.mark.filterwarnings("ignore:Could not infer format")


@contextlib.contextmanager
def route_seen():
    """Which way call_api went: the general way makes the raw table from the
    list of records first, the direct way does not.  (Only that first table
    is watched; the library's own calls then meet the class itself.)"""
    made = []
    seen = []

    def frame(data=None, *args, **kwargs):
        pd.DataFrame = REAL_FRAME
        made.append(data)
        return REAL_FRAME(data, *args, **kwargs)

    pd.DataFrame = frame
    try:
        yield seen
    finally:
        pd.DataFrame = REAL_FRAME
        seen.append("general" if made and isinstance(made[0], list) else "direct")


def outcome(call):
    try:
        return call(), None
    except Exception as exc:  # noqa: BLE001 - the error itself is the outcome
        return None, exc


def run_both(monkeypatch, srv, records, spec, **kw):
    """(direct-or-whatever-call_api-chooses, general) outcomes and the routes."""
    srv.set_records(PATH, records)

    def call():
        return core.call_api(PATH, {"jcode": "005930"}, spec, **kw)

    with route_seen() as first:
        chosen = outcome(call)
    own = core.format_columns
    with monkeypatch.context() as m:
        m.setattr(core, "format_columns", lambda *a, **k: own(*a, **k))
        with route_seen() as second:
            general = outcome(call)
    assert second == ["general"]
    return chosen, general, first


def assert_same(chosen, general):
    (got, err), (want, want_err) = chosen, general
    if want_err is not None:
        assert got is None and type(err) is type(want_err) and str(err) == str(want_err)
        return
    assert err is None, err
    pd.testing.assert_frame_equal(got, want, check_exact=True, check_index_type=True,
                                  check_column_type=True, check_flags=True)
    assert type(got.index) is pd.RangeIndex and got.index.equals(pd.RangeIndex(len(want)))
    assert list(got.dtypes) == list(want.dtypes)
    for name in got.columns:
        if got[name].dtype == object:  # times of day: the same objects' values and types
            assert [type(v) for v in got[name]] == [type(v) for v in want[name]]


# --------------------------------------------------------------------------- answers

def daily_records(n, seed=3):
    rng = random.Random(seed)
    days = pd.bdate_range("2023-01-02", periods=n)
    out = []
    for day in reversed(days):  # newest first, as the service sends them
        close = rng.randrange(50_000, 70_000, 100)
        out.append({
            "F12506": day.strftime("%Y%m%d"), "F16013": "005930",
            "F15009": close - 100, "F15001": close, "F15015": rng.randrange(1, 10**7),
            "F15004": rng.choice([0, 1.25, -0.37, 2]),  # whole rates arrive as integers
            "F15006": rng.randrange(1, 6), "F16073": rng.choice(["00", "02"]),
            "F30703": str(rng.randrange(1, 6)), "F15028": close * 5_969_782_550,
        })
    return out


DAILY = [("F12506", "DATE", DT), ("F16013", "SYMBOL", "string"), ("F15009", "OPEN", np.int64),
         ("F15001", "CLOSE", np.int64), ("F15015", "VOLUME", np.int64), ("F15004", "CHG_PCT", np.float64),
         ("F15006", "CHG_TYPE", np.int64), ("F16073", "EX_EVENT", "string"),
         ("F30703", "CHG_TYPE_NOTADJ", "string"), ("F15028", "MARKETCAP", np.int64)]


def packed_int(day):
    return int(day.strftime("%Y%m%d"))


def dashed(day):
    return day.strftime("%Y-%m-%d")


def bar_records(n, shuffle=False, seed=5, day_form=None, time_form=int):
    day_form = day_form or packed_int
    rng = random.Random(seed)
    days = pd.bdate_range("2023-01-02", periods=n // 380 + 1)
    out = []
    for i in range(n):
        minute = i % 380
        t = (9 + minute // 60) * 1_000_000 + (minute % 60) * 10_000 + rng.randrange(0, 100)
        day = days[i // 380]
        out.append({"F20004_02": time_form(t), "F20044_02": day_form(day), "F16013": "005930",
                    "F20008_02": rng.randrange(100, 200), "F20041_02": rng.random() - 0.5})
    if shuffle:
        rng.shuffle(out)
    return out


BARS = [("F20004_02", "DATETIME", DT), ("F20044_02", "DATE", DT), ("", "TIME", TM),
        ("F16013", "SYMBOL", "string"), ("F20008_02", "CLOSE", np.int64), ("F20041_02", "CHG_PCT", np.float64)]


def listing_records(n, seed=11):
    rng = random.Random(seed)
    out = []
    for i in range(n):
        rec = {"F16012": f"KR7{rng.randrange(0, 40):09d}", "F16013": f"{i:06d}", "F16002": f"종목 {i}",
               "F18070": rng.randrange(0, 2), "F15007": rng.choice([1000, 2500.5, float("nan")]),
               "EXTRA": rng.random()}
        keys = list(rec)
        rng.shuffle(keys)  # the same fields in another order in every record
        out.append({k: rec[k] for k in keys})
    return out


LISTING = [["F16012", "ISIN", "string"], ["F16013", "SYMBOL", "string"], ["F16002", "NAME", "string"],
           ["F18070", "ADMIN_ISSUE", np.int64], ["F15007", "BASE_PRICE", np.float64],
           ["", "MARKET", "string"], ["", "NOTE", np.float64]]

DIRECT = {
    "daily, 7 rows, sorted by date": (daily_records(7), DAILY, {"sort_key": "DATE"}),
    "daily, 1 row": (daily_records(1), DAILY, {"sort_key": "DATE"}),
    "daily, unsorted": (daily_records(30), DAILY, {}),
    "daily, descending": (daily_records(30), DAILY, {"sort_key": "DATE", "ascending": False}),
    "bars in order": (bar_records(400), BARS, {"sort_key": "DATETIME"}),
    "bars shuffled over days": (bar_records(1200, shuffle=True), BARS, {"sort_key": "DATETIME"}),
    # text times, dashed text dates listed after DATETIME, sorted by time of day: many ties
    "text forms, ties": (bar_records(800, shuffle=True, day_form=dashed, time_form=lambda t: f"{t:08d}"),
                         BARS, {"sort_key": "TIME"}),
    "text dates": (bar_records(50, day_form=lambda d: d.strftime("%Y%m%d")), BARS, {"sort_key": "CLOSE"}),
    "times without a date": (bar_records(120, shuffle=True), [BARS[0], BARS[2], BARS[4]], {"sort_key": "CLOSE"}),
    "integer dates typed as integers": (bar_records(20), [("F20044_02", "DATE", np.int64), BARS[4]],
                                        {"sort_key": "DATE", "ascending": False}),
    # text ties, missing floats, fields the columns don't name, entries as lists
    "listing by ISIN": (listing_records(300), LISTING, {"sort_key": "ISIN"}),
    "listing by a float with NaN": (listing_records(100), LISTING, {"sort_key": "BASE_PRICE"}),
    "listing by a float, descending": (listing_records(100), LISTING,
                                       {"sort_key": "BASE_PRICE", "ascending": False}),
}


# the indicator library switches the data-frame library to copy-on-write when
# it loads, so tables are made in both modes (pandas 3 has copy-on-write alone)
@pytest.mark.parametrize("copy_on_write", [False, True] if PANDAS_MAJOR < 3 else [True],
                         ids=["", "copy-on-write"] if PANDAS_MAJOR < 3 else ["copy-on-write"])
@pytest.mark.parametrize("records, spec, kw", DIRECT.values(), ids=DIRECT.keys())
def test_direct_way_gives_the_general_table(orbit_clean, monkeypatch, records, spec, kw, copy_on_write):
    given = [list(e) for e in spec]
    mode = pd.option_context("mode.copy_on_write", copy_on_write) if PANDAS_MAJOR < 3 else contextlib.nullcontext()
    with mode:
        chosen, general, route = run_both(monkeypatch, orbit_clean, records, spec, **kw)
    assert route == ["direct"]
    assert_same(chosen, general)
    assert [list(e) for e in spec] == given


def with_record(records, i, **fields):
    out = [dict(r) for r in records]
    out[i].update(fields)
    return out


def without_field(records, i, code):
    out = [dict(r) for r in records]
    del out[i][code]
    return out


class Entry(tuple):
    pass


D7 = daily_records(7)
B9 = bar_records(9)

GENERAL = {
    # values the direct way does not read
    "float in an integer column": (with_record(D7, 2, F15001=61000.0), DAILY, {"sort_key": "DATE"}),
    "fractional float in an integer column": (with_record(D7, 2, F15001=61000.5), DAILY, {}),
    "None in an integer column": (with_record(D7, 2, F15001=None), DAILY, {}),
    "None in a text column": (with_record(D7, 0, F16073=None), DAILY, {}),
    "None in a float column": (with_record(D7, 0, F15004=None), DAILY, {}),
    "bool in an integer column": (with_record(D7, 1, F15006=True), DAILY, {}),
    "bool in a float column": (with_record(D7, 1, F15004=False), DAILY, {}),
    "integer beyond 64 bits": (with_record(D7, 1, F15028=2**64), DAILY, {}),
    "number in a text column": (with_record(D7, 1, F30703=3), DAILY, {}),
    "text in an integer column": (with_record(D7, 1, F15006="3"), DAILY, {}),
    "a field missing from one record": (without_field(D7, 3, "F15001"), DAILY, {}),
    "a float field missing from one record": (without_field(D7, 3, "F15004"), DAILY, {}),
    "a field that no record has": (D7, DAILY + [("F99999", "NEW", np.float64)], {}),
    "a record with one more field": (with_record(D7, 4, Z=1), DAILY, {}),
    "a field named like a column": (with_record(D7, 4, CLOSE=1), DAILY, {}),
    "records not all mappings": (D7[:3] + [list(D7[3].items())] + D7[4:], DAILY, {}),
    # dates and times in other forms
    "date with slashes": (with_record(D7, 0, F12506="2023/01/02"), DAILY, {"sort_key": "DATE"}),
    "dates in two text forms": (with_record(D7, 0, F12506="2023-01-11"), DAILY, {"sort_key": "DATE"}),
    "dates as text and integers": (with_record(D7, 0, F12506=20230111), DAILY, {"sort_key": "DATE"}),
    "date that is no date": (with_record(D7, 0, F12506="20230230"), DAILY, {}),
    "date before 1900": (with_record(B9, 0, F20044_02=18991231), BARS, {}),
    "hour 25": (with_record(B9, 3, F20004_02=25_000_000), BARS, {}),
    "negative time": (with_record(B9, 3, F20004_02=-100), BARS, {}),
    "time as text with a sign": (bar_records(5, time_form=lambda t: f"+{t}"), BARS, {}),
    "times as text and integers": (with_record(B9, 0, F20004_02="09000000"), BARS, {}),
    # column info and call forms that the direct way leaves alone
    "a name twice": (D7, DAILY + [("F15009", "CLOSE", np.int64)], {}),
    "a code twice": (D7, DAILY + [("F15009", "OPEN2", np.int64)], {}),
    "an entry of two items": (D7, DAILY + [("F15009", "X")], {}),
    "an entry as a tuple subclass": (D7, DAILY[:-1] + [Entry(DAILY[-1])], {}),
    "marker as text": (D7, [(c, n, "int64" if m is np.int64 else m) for c, n, m in DAILY], {}),
    "marker as a dtype": (D7, [(c, n, np.dtype("int64") if m is np.int64 else m) for c, n, m in DAILY], {}),
    "integer column without a field": (D7, DAILY + [("", "NONE", np.int64)], {}),
    "date column without a field": (D7, DAILY[1:] + [("", "DATE", DT)], {}),
    "DATETIME with a text DATE column": (B9, [BARS[0], ("F20044_02", "DATE", "string"), BARS[2]], {}),
    "TIME before DATETIME": (B9, [BARS[2], BARS[0], BARS[1]], {}),
    "time marker on another name": (B9, [BARS[0], ("", "CLOCK", TM)], {}),
    "date marker on another name": (D7, [("F12506", "DAY", DT)] + DAILY[1:], {}),
    "an answer field named DATE beside DATETIME": (
        [dict(r, DATE=r["F20044_02"]) for r in B9], [BARS[0], BARS[2], BARS[4]], {}),
    "sort key list": (D7, DAILY, {"sort_key": ["DATE"]}),
    "sort key not a column": (D7, DAILY, {"sort_key": "NOPE"}),
    "ascending as a number": (D7, DAILY, {"sort_key": "DATE", "ascending": 0}),
    "ascending as text": (D7, DAILY, {"sort_key": "DATE", "ascending": "no"}),
    "a hook": (D7, DAILY, {"sort_key": "DATE", "preprocessing_2": lambda df: None}),
    "raw table asked for": (D7, DAILY, {"sort_key": "DATE", "no_convert": True}),
    "no_convert as 0": (D7, DAILY, {"no_convert": 0}),
}


@pytest.mark.parametrize("records, spec, kw", GENERAL.values(), ids=GENERAL.keys())
def test_unusual_answers_go_the_general_way(orbit_clean, monkeypatch, records, spec, kw):
    chosen, general, route = run_both(monkeypatch, orbit_clean, records, spec, **kw)
    assert route == ["general"]
    assert_same(chosen, general)


def test_rebound_module_names_go_the_general_way(orbit_clean, monkeypatch):
    orbit_clean.set_records(PATH, D7)
    want = core.call_api(PATH, {}, DAILY, "DATE")
    made = []

    def frame(data=None, *a, **k):
        made.append(type(data))
        return REAL_FRAME(data, *a, **k)

    # a stand-in for pandas under the module's name `pd` builds the raw table
    monkeypatch.setattr(core, "pd", types.SimpleNamespace(DataFrame=frame, to_datetime=pd.to_datetime))
    pd.testing.assert_frame_equal(core.call_api(PATH, {}, DAILY, "DATE"), want)
    assert made == [list]
    monkeypatch.undo()
    # so does any other name that the shaping looks up
    for name in ("is_string_dtype", "datetime"):
        with monkeypatch.context() as m:
            m.setattr(core, name, getattr(core, name))  # the same object under a new binding is fine
            with route_seen() as seen:
                core.call_api(PATH, {}, DAILY, "DATE")
            assert seen == ["direct"]
        with monkeypatch.context() as m:
            m.setattr(core, name, _Wrapped(getattr(core, name)))
            with route_seen() as seen:
                pd.testing.assert_frame_equal(core.call_api(PATH, {}, DAILY, "DATE"), want)
            assert seen == ["general"]


class _Wrapped:
    def __init__(self, inner):
        self._inner = inner

    def __call__(self, *a, **k):
        return self._inner(*a, **k)

    def __getattr__(self, name):
        return getattr(self._inner, name)


# pandas' string inference the other way than by default (str column labels
# and text under pandas 2, objects under pandas 3): the route is checked again
# under it, stays on and gives the general way's tables, and shows the option
@pytest.mark.filterwarnings("ignore:The 'future.infer_string' option is deprecated")
@pytest.mark.parametrize("records, spec, kw", DIRECT.values(), ids=DIRECT.keys())
def test_string_inference_either_way_gives_the_general_table(orbit_clean, monkeypatch, records, spec, kw):
    with pd.option_context("future.infer_string", INFER_STRING_FLIPPED):
        chosen, general, route = run_both(monkeypatch, orbit_clean, records, spec, **kw)
        on, why = core._FAST_ROUTE
        assert general[0].columns.dtype == (object if not INFER_STRING_FLIPPED else "str")
    assert route == ["direct"] and on
    assert why == f"future.infer_string={INFER_STRING_FLIPPED}: checked with pandas {pd.__version__}"
    assert_same(chosen, general)
    chosen, general, route = run_both(monkeypatch, orbit_clean, records, spec, **kw)
    assert route == ["direct"] and core._FAST_ROUTE[0]
    assert_same(chosen, general)
