"""The two fast table routes, call_api's answer route and the backtest's frames
route: on with either pinned pandas (2.3 and 3) and under either value of
string inference, so that a silent fallback fails here; off,
with the reason shown, when a piece of pandas that they rely on is missing or
gives other tables; and the same tables either way."""
import base64
import json
import os
import pickle
import subprocess
import sys

import pandas as pd
import pytest

import fast_routes_workload as workload
from pandas_major import INFER_STRING_FLIPPED, PANDAS_MAJOR
import halvik.data._core_ as core
from halvik.analysis.stock.backtest import portfolio as pf
from halvik.analysis.stock.backtest import solobook as sb

HERE = os.path.dirname(os.path.abspath(__file__))
ON = f"checked with pandas {pd.__version__}"
# pyarrow installed beside the venv, for the runs with it (make test-pandas3)
PYARROW = os.environ.get("HALVIK_PYARROW_DIR")


def test_both_routes_are_on_with_the_installed_pandas():
    assert core._FAST_ROUTE == (True, ON)
    assert sb._FAST_ROUTE == (True, ON)
    # one frames route, checked once, for both backtest modules
    assert pf._FAST_ROUTE is sb._FAST_ROUTE


def broken_run(*what, pyarrow=False):
    """The workload's report and tables in a process where `what` is broken
    (and pyarrow can be imported, with `pyarrow`)."""
    path = os.pathsep.join(p for p in [PYARROW, os.environ.get("PYTHONPATH")] if p)
    env = dict(os.environ, PYTHONPATH=path, HALVIK_WORKLOAD_PORTABLE="1") if pyarrow else None
    out = subprocess.run([sys.executable, os.path.join(HERE, "fast_routes_workload.py"), *what], cwd=HERE,
                         capture_output=True, text=True, timeout=120, env=env)
    assert out.returncode == 0, out.stderr
    report = json.loads(out.stdout.splitlines()[-1])
    return report, pickle.loads(base64.b64decode(report.pop("results")))


@pytest.fixture(scope="module")
def tables_with_routes_on():
    return workload.run()


def state(why):
    return [why is None, why or ON]


# what is broken -> why the answer route, and the frames route, are off (None: on)
BROKEN = {
    "nargsort moved": ("pandas.core.sorting.nargsort not found", None),
    "nargsort gives another order": ("answer table, 7 rows, sorted by SYMBOL: another order", None),
    "an array type moved": ("pandas.arrays.StringArray not found", "pandas.arrays.StringArray not found"),
    "the arrow array type moved": ("pandas.arrays.ArrowStringArray not found",) * 2,
    "tables differ": ("answer table, 0 rows: planted difference", "result table, 0 rows: planted difference"),
}


def assert_same_tables(tables, want):
    assert tables.keys() == want.keys()
    for name, table in want.items():
        pd.testing.assert_frame_equal(tables[name], table, check_exact=True, check_column_type=True,
                                      check_index_type=True, obj=name)


@pytest.mark.parametrize("what", BROKEN)
def test_a_broken_piece_turns_its_route_off_and_the_tables_stay(what, tables_with_routes_on):
    report, tables = broken_run(what)
    answer, frames = BROKEN[what]
    routes = {"answer": state(answer), "frames": state(frames), "frames, portfolio": state(frames)}
    assert report == {"loaded": routes, "after": routes}
    assert_same_tables(tables, tables_with_routes_on)


def test_string_inference_either_way_keeps_both_on_with_the_general_tables():
    # future.infer_string the other way than by default for the whole run:
    # both routes checked under it and on, and their tables those of the
    # general way under the same option (the check broken, both off)
    report, tables = broken_run("string inference flipped")
    flipped = f"future.infer_string={INFER_STRING_FLIPPED}: "
    assert report["loaded"] == report["after"] == {route: [True, flipped + ON] for route in report["loaded"]}
    general_report, general = broken_run("string inference flipped", "tables differ")
    assert general_report["after"]["answer"] == [False, flipped + "answer table, 0 rows: planted difference"]
    assert_same_tables(tables, general)
    labels = object if not INFER_STRING_FLIPPED else "str"
    assert all(table.columns.dtype == labels for table in tables.values())


def test_string_inference_flipped_while_loading_then_back(tables_with_routes_on):
    report, tables = broken_run("string inference flipped while loading")
    flipped = f"future.infer_string={INFER_STRING_FLIPPED}: "
    assert report["loaded"] == {route: [True, flipped + ON] for route in report["loaded"]}
    assert report["after"] == {route: state(None) for route in report["loaded"]}
    # (the backtest's empty tables were made under the option, with its labels)
    for name in ["call_api daily", "call_api bars", "call_api listing"]:
        pd.testing.assert_frame_equal(tables[name], tables_with_routes_on[name], check_exact=True,
                                      check_column_type=True, obj=name)


# pyarrow installed: pandas holds text in pyarrow arrays where the options
# say so (pandas 3 by default, str and "string"; under pandas 2, str where
# strings are inferred, and "string" under mode.string_storage="pyarrow"),
# and the routes make and read them so too: both on, with the general way's
# tables under the same options (the check broken, both off).
WITH_PYARROW = pytest.mark.skipif(not PYARROW, reason="pyarrow beside the venv (make test, make test-pandas3)")

# options -> where "string" columns, and the column labels, are held then
# (None: objects)
HELD_WITH_PYARROW = {
    (): ("pyarrow", "pyarrow") if PANDAS_MAJOR >= 3 else ("python", None),
    ("string held by pyarrow",): ("pyarrow", "pyarrow") if PANDAS_MAJOR >= 3 else ("pyarrow", None),
    ("string inference flipped",): ("pyarrow", None) if PANDAS_MAJOR >= 3 else ("python", "pyarrow"),
    ("string inference flipped", "string held by pyarrow"):
        ("pyarrow", None) if PANDAS_MAJOR >= 3 else ("pyarrow", "pyarrow"),
    ("text held as Python objects",): ("python", "python") if PANDAS_MAJOR >= 3 else ("python", None),
}


def assert_same_portable(tables, want):
    assert tables.keys() == want.keys()
    for name, (types, labels, values) in want.items():
        assert tables[name][:2] == (types, labels), name
        pd.testing.assert_frame_equal(tables[name][2], values, check_exact=True, obj=name)


@WITH_PYARROW
@pytest.mark.parametrize("options", HELD_WITH_PYARROW, ids=lambda o: ", ".join(o) or "default options")
def test_text_held_by_pyarrow_keeps_both_on_with_the_general_tables(options):
    report, tables = broken_run(*options, pyarrow=True)
    routes = report["loaded"]
    assert report["after"] == routes and all(on and why.endswith(ON) for on, why in routes.values())
    assert len({why for _, why in routes.values()}) == 1
    general_report, general = broken_run(*options, "tables differ", pyarrow=True)
    assert general_report["after"]["answer"][0] is False
    assert_same_portable(tables, general)
    # the text held where the options say: SYMBOL (a "string" column) and
    # the labels, of a query's table and of the booked tables
    string, labels = HELD_WITH_PYARROW[options]
    for name in ["call_api daily", "booked 005930 result", "booked 005930 position"]:
        types, label_type, _ = tables[name]
        assert "na_value=<NA>" in types[1] or "string[" in types[1], name
        assert types[1].endswith(f" {string}"), name
        assert label_type == "dtype('O')" if labels is None else label_type.endswith(f" {labels}"), name


# the options that hold text in pyarrow (pandas 2 asks for it), as a route's
# state shows them
ARROW_OPTIONS = () if PANDAS_MAJOR >= 3 else ("string held by pyarrow",)
ARROW_OPTIONS_SHOWN = "" if PANDAS_MAJOR >= 3 else "mode.string_storage='pyarrow': "
# what is broken, with pyarrow and text held there -> why both routes are off
BROKEN_WITH_PYARROW = {
    # (without the pieces, the options are not read)
    "the arrow array type moved": ("pandas.arrays.ArrowStringArray not found",) * 2,
    # arrays equal in every value to pandas' own, of another class
    "text held by pyarrow in another class": tuple(
        f"{ARROW_OPTIONS_SHOWN}{what} table, 0 rows: column 1 held as ExtensionBlock of OtherArrowStringArray"
        " (large_string in 1 chunk, 0 bytes) / ExtensionBlock of ArrowStringArray (large_string in 1 chunk, 0 bytes)"
        for what in ("answer", "result")),
}


@WITH_PYARROW
@pytest.mark.parametrize("what", BROKEN_WITH_PYARROW)
def test_a_broken_piece_with_pyarrow_turns_both_off_and_the_tables_stay(what):
    report, tables = broken_run(*ARROW_OPTIONS, what, pyarrow=True)
    answer, frames = BROKEN_WITH_PYARROW[what]
    routes = {"answer": state(answer), "frames": state(frames), "frames, portfolio": state(frames)}
    assert report == {"loaded": routes, "after": routes}
    _, general = broken_run(*ARROW_OPTIONS, "tables differ", pyarrow=True)
    assert_same_portable(tables, general)
