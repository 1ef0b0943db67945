"""Trading calendar of the Korean exchange, as the stand-in serves it.

A day is a trading day when it is a weekday and not an exchange holiday.
Holidays:

- the solar public holidays every year: 1 Jan, 1 Mar, 5 May, 6 Jun,
  15 Aug, 3 Oct, 9 Oct and 25 Dec, and 1 May (Workers' Day, on which the
  exchange closes);
- the lunar holidays (Seollal and Chuseok, three days each, and Buddha's
  birthday), hard-coded for 2019-2027;
- the substitute, election and one-off holidays of 2019-2027 (best effort);
- the year-end closure: the last weekday of each year (31 Dec, or the
  Friday before it when it falls on a weekend).

Outside 2019-2027 only the solar holidays and the year-end closure apply.
"""

from __future__ import annotations

import bisect
import datetime as _dt
from functools import lru_cache

D = _dt.date

SOLAR_HOLIDAYS = ((1, 1), (3, 1), (5, 1), (5, 5), (6, 6), (8, 15), (10, 3), (10, 9), (12, 25))

# Seollal, Chuseok (day before, the day, day after) and Buddha's birthday.
LUNAR_HOLIDAYS = {
    2019: ["2019-02-04", "2019-02-05", "2019-02-06", "2019-09-12", "2019-09-13", "2019-09-14",
           "2019-05-12"],
    2020: ["2020-01-24", "2020-01-25", "2020-01-26", "2020-09-30", "2020-10-01", "2020-10-02",
           "2020-04-30"],
    2021: ["2021-02-11", "2021-02-12", "2021-02-13", "2021-09-20", "2021-09-21", "2021-09-22",
           "2021-05-19"],
    2022: ["2022-01-31", "2022-02-01", "2022-02-02", "2022-09-09", "2022-09-10", "2022-09-11",
           "2022-05-08"],
    2023: ["2023-01-21", "2023-01-22", "2023-01-23", "2023-09-28", "2023-09-29", "2023-09-30",
           "2023-05-27"],
    2024: ["2024-02-09", "2024-02-10", "2024-02-11", "2024-09-16", "2024-09-17", "2024-09-18",
           "2024-05-15"],
    2025: ["2025-01-28", "2025-01-29", "2025-01-30", "2025-10-05", "2025-10-06", "2025-10-07",
           "2025-05-05"],
    2026: ["2026-02-16", "2026-02-17", "2026-02-18", "2026-09-24", "2026-09-25", "2026-09-26",
           "2026-05-24"],
    2027: ["2027-02-06", "2027-02-07", "2027-02-08", "2027-09-14", "2027-09-15", "2027-09-16",
           "2027-05-13"],
}

# Substitute holidays, election days and one-off closures.
EXTRA_HOLIDAYS = [
    "2019-05-06",
    "2020-01-27", "2020-04-15", "2020-08-17",
    "2021-08-16", "2021-10-04", "2021-10-11",
    "2022-03-09", "2022-06-01", "2022-09-12", "2022-10-10",
    "2023-01-24", "2023-05-29", "2023-10-02",
    "2024-02-12", "2024-04-10", "2024-05-06", "2024-10-01",
    "2025-01-27", "2025-03-03", "2025-05-06", "2025-06-03", "2025-10-08",
    "2026-03-02", "2026-05-25", "2026-06-03", "2026-08-17", "2026-10-05",
    "2027-02-09", "2027-08-16", "2027-10-04", "2027-10-11", "2027-12-27",
]


def _parse(text: str) -> _dt.date:
    return _dt.date.fromisoformat(text)


@lru_cache(maxsize=None)
def holidays(year: int) -> frozenset:
    """Every exchange holiday of one year (weekends not included)."""
    days = {D(year, m, d) for m, d in SOLAR_HOLIDAYS}
    days.update(_parse(t) for t in LUNAR_HOLIDAYS.get(year, ()))
    days.update(_parse(t) for t in EXTRA_HOLIDAYS if t.startswith(str(year)))
    last = D(year, 12, 31)
    while last.weekday() >= 5:
        last -= _dt.timedelta(days=1)
    days.add(last)
    return frozenset(days)


def is_trading_day(day: _dt.date) -> bool:
    return day.weekday() < 5 and day not in holidays(day.year)


@lru_cache(maxsize=None)
def _year_days(year: int) -> tuple:
    day = D(year, 1, 1)
    out = []
    while day.year == year:
        if is_trading_day(day):
            out.append(day)
        day += _dt.timedelta(days=1)
    return tuple(out)


@lru_cache(maxsize=None)
def month_days(year: int, month: int) -> tuple:
    """The trading days of one calendar month, in order."""
    return tuple(d for d in _year_days(year) if d.month == month)


def trading_days(start: _dt.date, end: _dt.date) -> list:
    """The trading days from start to end, both included, in order."""
    if start > end:
        return []
    out = []
    for year in range(start.year, end.year + 1):
        days = _year_days(year)
        lo = bisect.bisect_left(days, start)
        hi = bisect.bisect_right(days, end)
        out.extend(days[lo:hi])
    return out


def prev_trading_day(day: _dt.date) -> _dt.date:
    """The last trading day strictly before `day`."""
    year = day.year
    while True:
        days = _year_days(year)
        i = bisect.bisect_left(days, day)
        if i > 0:
            return days[i - 1]
        year -= 1
        day = D(year + 1, 1, 1)


def last_trading_day_on_or_before(day: _dt.date) -> _dt.date:
    return day if is_trading_day(day) else prev_trading_day(day)
