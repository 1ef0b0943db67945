"""format_columns: the shaping rules, and agreement with a plain pandas rendering."""
import datetime

import numpy as np
import pandas as pd
import pytest

import halvik.data._core_ as core
from pandas_major import PARSED_DATES
from shaping_reference import format_columns_reference


DT, TM = datetime.datetime, datetime.time
fc = core.format_columns


@pytest.mark.parametrize("dates", [[20230102, 20230103], ["20230102", "20230103"],
                                   ["2023-01-02", "2023-01-03"],
                                   list(pd.to_datetime(["2023-01-02", "2023-01-03"]))])
def test_date_forms(dates):
    out = fc(pd.DataFrame({"D": dates}), [("D", "DATE", DT)])
    assert list(out["DATE"]) == [pd.Timestamp("2023-01-02"), pd.Timestamp("2023-01-03")]
    assert out["DATE"].dtype == PARSED_DATES


@pytest.mark.parametrize("values", [
    # whole and fractional seconds side by side: their texts have two formats,
    # which the date parser alone would refuse
    ["2023-01-02", "2023-01-03 09:30:00.5"],
    ["2023-01-03 09:30:00.5", None, "2023-01-02"],
    [None, None],
    [],
])
def test_date_times_pass_the_date_rule_unchanged(values):
    # (date-times of the parser's own type: those it would give back)
    dates = pd.Series([pd.Timestamp(v) if v else pd.NaT for v in values], dtype=PARSED_DATES)
    out = fc(pd.DataFrame({"D": dates}), [("D", "DATE", DT)])
    pd.testing.assert_series_equal(out["DATE"], dates, check_names=False)


@pytest.mark.parametrize("unit", ["s", "ms", "us", "ns"])
def test_date_times_of_any_unit_are_the_same_dates(unit):
    dates = pd.Series(pd.to_datetime(["2023-01-02", "2023-01-05"])).astype(f"datetime64[{unit}]")
    out = fc(pd.DataFrame({"D": dates}), [("D", "DATE", DT)])
    pd.testing.assert_frame_equal(out, format_columns_reference(pd.DataFrame({"D": dates}), [("D", "DATE", DT)]))
    assert out["DATE"].tolist() == dates.tolist()


@pytest.mark.parametrize("date, time, expected", [
    (20230102, 9000000, "2023-01-02 09:00:00"),
    ("20230102", 15305999, "2023-01-02 15:30:59"),
    (20230102, 5000, "2023-01-02 00:00:50"),
    (20230102, 99, "2023-01-02 00:00:00"),
    ("20230102", "09000000", "2023-01-02 09:00:00"),
    (None, 9000000, "1900-01-01 09:00:00"),
    (None, "09000000", "1900-01-01 09:00:00"),
])
def test_datetime_rule(date, time, expected):
    data = {"T": [time]} if date is None else {"D": [date], "T": [time]}
    spec = [("T", "DATETIME", DT), ("", "TIME", TM)] + ([("D", "DATE", DT)] if date is not None else [])
    out = fc(pd.DataFrame(data), spec)
    assert out["DATETIME"][0] == pd.Timestamp(expected)
    assert out["TIME"][0] == pd.Timestamp(expected).time()


@pytest.mark.parametrize("frame, spec, error, message", [
    ({"DATE": [20230102.0, np.nan], "T": [1, 2]}, [("T", "DATETIME", DT)], Exception, "DATETIME 열을 처리할 수 없음."),
    ({"T": [9000000]}, [("", "TIME", TM), ("T", "DATETIME", DT)], Exception, "TIME 열을 처리할 수 없음."),
    ({"T": [9000000]}, [("", "TIME", TM)], Exception, "TIME 열을 처리할 수 없음."),
    ({"D": [20230102]}, [("D", "DATE", TM)], Exception, "time 형식의 열이름은 TIME 이어야만 함."),
    ({"T": [1]}, [("T", "TIME", DT)], Exception, "datetime 형식의 열이름은 DATE 또는 DATETIME 이어야만 함."),
    ({"D": [1]}, [("D", "DATE")], ValueError, "not enough values to unpack (expected 3, got 2)"),
    ({"D": [1]}, [("", "X", np.int64)], TypeError, None),
    # a named field that the answer lacks is added after the rules, so they fail first
    ({"X": [1]}, [("D", "DATE", DT)], KeyError, "'DATE'"),
    ({"X": [1]}, [("T", "DATETIME", DT)], KeyError, "'DATETIME'"),
    ({"D": ["x"]}, [("D", "DATE", DT)], ValueError, None),
    ({"T": [25000000]}, [("T", "DATETIME", DT)], ValueError, None),
])
def test_rule_failures(frame, spec, error, message):
    df = pd.DataFrame(frame)
    before = df.copy()
    with pytest.raises(error) as info:
        fc(df, spec)
    if message is not None:
        assert str(info.value) == message
    pd.testing.assert_frame_equal(df, before)


# Two entries that give one name: the rules meet a table of both columns
# where they expect one, and fail with the data-frame library's own error,
# as the plain pandas shaping does.
NAME_TWICE = {
    "DATE twice": ({"A": [20230102], "B": [20230103]}, [("A", "DATE", DT), ("B", "DATE", DT)]),
    "DATE twice, as text": ({"A": ["2023-01-02"], "B": ["20230103"]}, [("A", "DATE", DT), ("B", "DATE", DT)]),
    "DATE twice before DATETIME": ({"A": [20230102], "B": [20230103], "T": [9000000]},
                                   [("A", "DATE", DT), ("B", "DATE", DT), ("T", "DATETIME", DT)]),
    "DATETIME twice": ({"D": [20230102], "A": [9000000], "B": [9010000]},
                       [("D", "DATE", DT), ("A", "DATETIME", DT), ("B", "DATETIME", DT)]),
    "DATETIME twice without DATE": ({"A": [9000000], "B": ["09010000"]},
                                    [("A", "DATETIME", DT), ("B", "DATETIME", DT), ("", "TIME", TM)]),
}


@pytest.mark.filterwarnings("ignore:Could not infer format")   # both parse the table's texts one by one
@pytest.mark.parametrize("frame, spec", NAME_TWICE.values(), ids=NAME_TWICE.keys())
def test_a_date_name_given_twice_fails_as_in_plain_pandas(frame, spec):
    df = pd.DataFrame(frame)
    with pytest.raises(Exception) as plain:
        format_columns_reference(df.copy(), spec)
    with pytest.raises(Exception) as ours:
        fc(df, spec)
    assert type(ours.value) is type(plain.value)
    assert str(ours.value) == str(plain.value)


def test_caller_table_untouched_rows_renumbered_and_extras_dropped():
    df = pd.DataFrame({"A": [3, 1, 2], "B": ["x", "y", "z"], "Z": [0, 0, 0]}, index=[5, 6, 7])
    before = df.copy()
    seen = []
    out = fc(df, [("A", "N", np.int64), ("", "E", "string"), ("B", "S", "string"), ("Q", "F", np.float64)],
             sort_key="N", ascending=False, preprocessing_1=lambda w: seen.append(list(w.columns)))
    assert seen == [["N", "S", "Z"]]
    assert list(out.columns) == ["N", "E", "S", "F"] and list(out.index) == [0, 1, 2]
    assert list(out["N"]) == [3, 2, 1] and out["E"].isna().all() and out["F"].isna().all()
    pd.testing.assert_frame_equal(df, before)


def test_agrees_with_plain_pandas_on_service_answers():
    rng = np.random.default_rng(7)
    n = 500
    days = pd.bdate_range("2021-01-04", periods=n)
    times = rng.integers(0, 24, n) * 1000000 + rng.integers(0, 60, n) * 10000 + rng.integers(0, 60, n) * 100
    cases = [
        (pd.DataFrame({"D": days.strftime("%Y%m%d").astype(int), "T": times, "C": rng.integers(1, 9, n)}),
         [("D", "DATE", DT), ("T", "DATETIME", DT), ("", "TIME", TM), ("C", "CLOSE", np.int64)], "DATETIME"),
        (pd.DataFrame({"D": days.strftime("%Y-%m-%d"), "T": times.astype(str), "C": rng.random(n)}),
         [("T", "DATETIME", DT), ("D", "DATE", DT), ("C", "CLOSE", np.float64)], ["DATE", "CLOSE"]),
        (pd.DataFrame({"D": days.strftime("%Y%m%d"), "C": rng.integers(1, 9, n)}),
         [("D", "DATE", DT), ("C", "CLOSE", "string")], "DATE"),
        (pd.DataFrame({"T": times}), [("T", "DATETIME", DT), ("", "TIME", TM)], None),
        (pd.DataFrame({"D": days.strftime("%Y%m%d").astype(int), "T": times}),
         [("T", "DATETIME", DT), ("D", "DATE", np.int64)], None),
    ]
    for df, spec, key in cases:
        pd.testing.assert_frame_equal(fc(df, spec, sort_key=key), format_columns_reference(df, spec, sort_key=key))
