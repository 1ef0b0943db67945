"""format_columns against the plain pandas rendering of its rules, on random
service-like answers: the same table, or the same kind of error."""
import datetime

import numpy as np
import pandas as pd
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import halvik.data._core_ as core
from shaping_reference import format_columns_reference


DT, TM = datetime.datetime, datetime.time

# A bounded, repeatable run: the same examples on every machine.
PROPERTY = settings(max_examples=200, deadline=None, database=None, derandomize=True,
                    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])

days = st.dates(datetime.date(1990, 1, 1), datetime.date(2035, 12, 31))
# HHMMSScc, now and then an hour the parser refuses
packed_times = st.tuples(st.integers(0, 25), st.integers(0, 59), st.integers(0, 59), st.integers(0, 99)).map(
    lambda t: t[0] * 1000000 + t[1] * 10000 + t[2] * 100 + t[3])


def date_column(form, values):
    if form == "int":
        return [int(d.strftime("%Y%m%d")) for d in values]
    if form == "packed":
        return [d.strftime("%Y%m%d") for d in values]
    return [d.strftime("%Y-%m-%d") for d in values]


@st.composite
def answers(draw):
    """(raw table, column info, sort key, ascending)."""
    n = draw(st.integers(1, 8))
    raw, entries = {}, []
    has_date = draw(st.booleans())
    if has_date:
        form = draw(st.sampled_from(["int", "packed", "dashed"]))
        raw["F12506"] = date_column(form, draw(st.lists(days, min_size=n, max_size=n)))
        marker = np.int64 if form == "int" and draw(st.booleans()) else DT
        entries.append(("F12506", "DATE", marker))
    if draw(st.booleans()):
        times = draw(st.lists(packed_times, min_size=n, max_size=n))
        raw["F20004"] = [f"{t:08d}" for t in times] if has_date and draw(st.booleans()) else times
        entries.append(("F20004", "DATETIME", DT))
        if draw(st.booleans()):
            entries.append(("", "TIME", TM))
    raw["F15001"] = draw(st.lists(st.integers(-10**6, 10**6), min_size=n, max_size=n))
    entries.append(("F15001", "CLOSE", draw(st.sampled_from([np.int64, np.float64, "string"]))))
    raw["F15004"] = draw(st.lists(st.one_of(st.none(), st.floats(-30, 30, allow_nan=False)),
                                  min_size=n, max_size=n))
    entries.append(("F15004", "CHG_PCT", np.float64))
    raw["F16013"] = draw(st.lists(st.one_of(st.none(), st.sampled_from(["005930", "000660", ""])),
                                  min_size=n, max_size=n))
    entries.append(("F16013", "SYMBOL", "string"))
    raw["F99998"] = list(range(n))                       # a field nobody asks for
    entries += draw(st.lists(st.sampled_from([("", "MARKET", "string"), ("F99999", "ABSENT", np.float64)]),
                             max_size=2, unique=True))
    entries = draw(st.permutations(entries))              # TIME may come before DATETIME: an error
    names = [name for _, name, _ in entries]
    sort_key = draw(st.one_of(st.none(), st.sampled_from(names),
                              st.lists(st.sampled_from(names), min_size=2, max_size=2, unique=True)))
    return pd.DataFrame(raw), list(entries), sort_key, draw(st.booleans())


def outcome(fn, df, spec, sort_key, ascending):
    try:
        return fn(df.copy(), spec, sort_key=sort_key, ascending=ascending), None
    except Exception as exc:  # compared by kind below
        return None, exc


@PROPERTY
@given(answers())
def test_format_columns_agrees_with_plain_pandas(answer):
    df, spec, sort_key, ascending = answer
    before = df.copy()
    got, error = outcome(core.format_columns, df, spec, sort_key, ascending)
    want, want_error = outcome(format_columns_reference, df, spec, sort_key, ascending)
    pd.testing.assert_frame_equal(df, before)
    if want_error is not None:
        assert error is not None, f"expected {type(want_error).__name__}: {want_error}"
        assert isinstance(error, type(want_error)) or isinstance(want_error, type(error)), (error, want_error)
        if type(want_error) is Exception:   # the rules' own messages
            assert str(error) == str(want_error)
    else:
        assert error is None, repr(error)
        pd.testing.assert_frame_equal(got, want)
