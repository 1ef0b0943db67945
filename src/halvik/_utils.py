"""Private helpers of the package: date conversion, the set of valid stock
codes and the finishing touches of charts."""

from __future__ import annotations

import datetime
import functools
import re
import reprlib

import numpy as np

from halvik.types import DATE_IN

__all__ = ["DATE_IN", "_date2dt", "_date2dt_startend", "_get_stock_symbols", "_modify_fig_config"]

# "20230102", "2023-01-02", "2023/01/02", "2023.01.02" (one separator kind).
_DATE_TEXT = re.compile(r"(\d{4})([-./]?)(\d{1,2})\2(\d{1,2})")

_DATE_FORMS = (
    "text 'YYYYMMDD' or 'YYYY-MM-DD', datetime.date, datetime.datetime, "
    "pandas.Timestamp, numpy.datetime64 or None"
)


def _unreadable(value: object, why: str = "") -> ValueError:
    shown = reprlib.Repr(maxstring=60, maxother=60).repr(value)
    detail = f" ({why})" if why else ""
    return ValueError(f"cannot read a date from {shown}{detail}; expected {_DATE_FORMS}")


def _text2date(text: str) -> datetime.date:
    s = text.strip()
    m = _DATE_TEXT.fullmatch(s)
    if m is not None:
        if not m.group(2) and (len(m.group(3)) != 2 or len(m.group(4)) != 2):
            raise _unreadable(text)
        try:
            return datetime.date(int(m.group(1)), int(m.group(3)), int(m.group(4)))
        except ValueError as exc:
            raise _unreadable(text, str(exc)) from None
    # ISO date-times such as "2023-01-02 15:30:00" or "2023-01-02T15:30".
    if len(s) > 10 and s[:4].isdigit():
        try:
            return datetime.datetime.fromisoformat(s).date()
        except ValueError:
            pass
    raise _unreadable(text)


def _date2dt(value: DATE_IN = None) -> datetime.date:
    """A plain calendar date (``datetime.date``, no time of day) from a date input.

    Accepts text "YYYYMMDD" or "YYYY-MM-DD" (also "/" or "." as separator, and
    an ISO date-time), ``datetime.date``, ``datetime.datetime``,
    ``pandas.Timestamp`` and ``numpy.datetime64``; a time of day is dropped.
    None means today.  Anything else, or a date that does not exist, raises
    ``ValueError`` naming the value.
    """
    if value is None:
        return datetime.date.today()
    if isinstance(value, str):
        return _text2date(value)
    if isinstance(value, datetime.datetime):  # pandas.Timestamp included
        if value != value:  # pandas.NaT
            raise _unreadable(value, "missing value")
        return datetime.date(value.year, value.month, value.day)
    if isinstance(value, datetime.date):
        return datetime.date(value.year, value.month, value.day)
    if isinstance(value, np.datetime64):
        if np.isnat(value):
            raise _unreadable(value, "missing value")
        day = value.astype("datetime64[D]").item()
        if not isinstance(day, datetime.date):
            raise _unreadable(value, "out of the calendar's range")
        return day
    raise _unreadable(value, f"unsupported type {type(value).__name__}")


def _one_year_before(day: datetime.date) -> datetime.date:
    try:
        return day.replace(year=day.year - 1)
    except ValueError:
        if day.month == 2 and day.day == 29:
            return day.replace(year=day.year - 1, day=28)
        raise _unreadable(day, "no date one year before it") from None


def _date2dt_startend(
    start: DATE_IN = None, end: DATE_IN = None
) -> tuple[datetime.date, datetime.date]:
    """The start and end date of a query from its two date inputs.

    An omitted end is today; an omitted start is one year before the end
    (February 29 going to February 28).  The two are not compared.
    """
    end_date = _date2dt(end)
    start_date = _one_year_before(end_date) if start is None else _date2dt(start)
    return start_date, end_date


@functools.cache
def _get_stock_symbols() -> frozenset[str]:
    """The short codes of every stock in the KOSPI and KOSDAQ listings.

    Read once per process from the symbol directory (which sends its listing
    requests on first use); a failure is not cached.
    """
    from halvik.data.stock.symbol import symbol_stock

    codes = symbol_stock()["SYMBOL"]
    return frozenset(str(code) for code in codes if isinstance(code, str) and code)


def _modify_fig_config(fig):
    """Final touches on a plotly figure, returned (the same object).

    A font that shows Korean text, full trace names in hover labels, a plain
    white template unless the user chose another default, and one hover label
    for all rows at a date when the figure has no hover mode yet.  Sizes,
    titles and traces are left as they are.
    """
    import plotly.io as pio

    layout = {
        "font": {"family": "Malgun Gothic, AppleGothic, NanumGothic, Noto Sans KR, sans-serif"},
        "hoverlabel": {"namelength": -1},
    }
    if pio.templates.default == "plotly":
        layout["template"] = "plotly_white"
    if fig.layout.hovermode is None:
        layout["hovermode"] = "x unified"
    fig.update_layout(**layout)
    return fig
