"""Date conversion, the stock-code set and the chart finishing of halvik._utils."""

import datetime as dt
import sys
import types

import numpy as np
import pandas as pd
import plotly.graph_objects as go
import pytest

import halvik.types
from halvik import _utils
from halvik._utils import _date2dt, _date2dt_startend

JAN2 = dt.date(2023, 1, 2)


@pytest.mark.parametrize(
    "value",
    [
        "20230102",
        "2023-01-02",
        " 2023-01-02\n",
        "2023/01/02",
        "2023.01.02",
        "2023-1-2",
        "2023-01-02 15:30:00",
        "2023-01-02T23:59",
        JAN2,
        dt.datetime(2023, 1, 2, 23, 59, 59),
        pd.Timestamp("2023-01-02 15:30"),
        pd.Timestamp("2023-01-02 23:30", tz="Asia/Seoul"),
        np.datetime64("2023-01-02"),
        np.datetime64("2023-01-02T23:59:59.999999999"),
        np.datetime64("2023-01-02T12", "h"),
    ],
    ids=repr,
)
def test_every_date_form_gives_a_plain_calendar_date(value):
    got = _date2dt(value)
    # datetime.datetime is a date subclass that never compares equal to a date.
    assert type(got) is dt.date
    assert got == JAN2


def test_none_is_today():
    before = dt.date.today()
    got = _date2dt(None)
    assert type(got) is dt.date
    assert before <= got <= dt.date.today()


def test_leap_day_is_read_only_in_leap_years():
    assert _date2dt("20240229") == dt.date(2024, 2, 29)
    with pytest.raises(ValueError):
        _date2dt("20230229")


@pytest.mark.parametrize(
    "value, shown",
    [
        ("", "''"),
        ("2023-13-01", "2023-13-01"),
        ("2023-02-30", "2023-02-30"),
        ("20231301", "20231301"),
        ("2023012", "2023012"),
        ("202301021", "202301021"),
        ("2023-01/02", "2023-01/02"),
        ("01/02/2023", "01/02/2023"),
        ("today", "today"),
        ("2023-01-02x", "2023-01-02x"),
        (20230102, "20230102"),
        (1.5, "1.5"),
        (True, "True"),
        (b"20230102", "20230102"),
        ([2023, 1, 2], "[2023, 1, 2]"),
        (pd.NaT, "NaT"),
        (np.datetime64("NaT"), "NaT"),
    ],
    ids=repr,
)
def test_unreadable_values_raise_value_error_naming_them(value, shown):
    with pytest.raises(ValueError) as info:
        _date2dt(value)
    assert shown in str(info.value)


@pytest.mark.parametrize(
    "start, end, expected",
    [
        ("20220101", "20221231", (dt.date(2022, 1, 1), dt.date(2022, 12, 31))),
        (None, "2023-03-01", (dt.date(2022, 3, 1), dt.date(2023, 3, 1))),
        (None, "2024-02-29", (dt.date(2023, 2, 28), dt.date(2024, 2, 29))),
        (None, pd.Timestamp("2024-02-28"), (dt.date(2023, 2, 28), dt.date(2024, 2, 28))),
        ("2020-02-29", np.datetime64("2021-01-01"), (dt.date(2020, 2, 29), dt.date(2021, 1, 1))),
    ],
)
def test_start_and_end(start, end, expected):
    got = _date2dt_startend(start, end)
    assert got == expected
    assert all(type(d) is dt.date for d in got)
    assert [d.strftime("%Y%m%d") for d in got] == [d.strftime("%Y%m%d") for d in expected]


def test_omitted_end_is_today_and_omitted_start_a_year_earlier():
    start, end = _date2dt_startend(None, None)
    assert end == dt.date.today()
    assert (end.month, end.day) == (start.month, start.day) or (end.month, end.day) == (2, 29)
    assert start.year == end.year - 1


def test_bad_start_is_reported():
    with pytest.raises(ValueError, match="2023-99-01"):
        _date2dt_startend("2023-99-01", "2023-12-31")


def test_date_in_is_the_shared_alias():
    assert _utils.DATE_IN is halvik.types.DATE_IN


@pytest.fixture
def fake_directory(monkeypatch):
    """A stand-in symbol directory whose stock listing counts its calls."""
    calls = []
    answers = []

    def symbol_stock():
        calls.append(1)
        answer = answers.pop(0)
        if isinstance(answer, Exception):
            raise answer
        return answer

    module = types.ModuleType("halvik.data.stock.symbol")
    module.symbol_stock = symbol_stock
    monkeypatch.setitem(sys.modules, "halvik.data.stock.symbol", module)
    _utils._get_stock_symbols.cache_clear()
    yield calls, answers
    _utils._get_stock_symbols.cache_clear()


def test_stock_symbols_are_read_once_and_compared_by_value(fake_directory):
    calls, answers = fake_directory
    listing = pd.DataFrame(
        {
            "SYMBOL": pd.array(["005930", "000250", pd.NA], dtype="string"),
            "MARKET": pd.array(["유가증권", "코스닥", "코스닥"], dtype="string"),
        }
    )
    answers.extend([RuntimeError("service down"), listing])

    with pytest.raises(RuntimeError):
        _utils._get_stock_symbols()  # a failure is not kept
    symbols = _utils._get_stock_symbols()
    assert _utils._get_stock_symbols() is symbols
    assert len(calls) == 2

    assert "".join(["00", "5930"]) in symbols
    assert "000250" in symbols
    assert "005935" not in symbols
    assert 5930 not in symbols
    assert all(type(code) is str for code in symbols)
    assert len(symbols) == 2


def test_fig_config_returns_the_figure_and_keeps_its_settings():
    fig = go.Figure(go.Scatter(x=[1, 2], y=[3, 4]))
    fig.update_layout(title="백테스트 결과", height=800, width=None)
    out = _utils._modify_fig_config(fig)
    assert out is fig
    assert fig.layout.hovermode == "x unified"
    assert fig.layout.title.text == "백테스트 결과"
    assert fig.layout.height == 800
    assert fig.layout.font.family

    other = go.Figure().update_layout(hovermode="closest")
    assert _utils._modify_fig_config(other).layout.hovermode == "closest"
