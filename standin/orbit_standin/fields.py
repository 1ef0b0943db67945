"""What every path handler shares: reading the request fields, the refusal
`ServiceError`, the date forms of the answers and their record order, and
the limit of a stock path to its own market's stocks."""

from __future__ import annotations

import datetime as _dt
import re

from . import instruments as ins


class ServiceError(Exception):
    """A request that the service refuses; the text is its `message`."""


# ---------------------------------------------------------------- request fields

def field(fields, name) -> str:
    """The request field `name`; a missing or empty one is refused."""
    value = fields.get(name)
    if value is None or value == "":
        raise ServiceError(f"필수 입력값이 누락되었습니다: {name}")
    return value


def date(fields, name) -> _dt.date:
    """The request field `name` read as a YYYYMMDD day."""
    text = field(fields, name)
    if not re.fullmatch(r"\d{8}", text):
        raise ServiceError(f"날짜 형식이 올바르지 않습니다: {name}={text} (YYYYMMDD)")
    try:
        return _dt.datetime.strptime(text, "%Y%m%d").date()
    except ValueError:
        raise ServiceError(f"날짜 형식이 올바르지 않습니다: {name}={text} (YYYYMMDD)") from None


def span(fields):
    """The code and the day span of a history request: jcode, sdate, edate."""
    return field(fields, "jcode"), date(fields, "sdate"), date(fields, "edate")


# ---------------------------------------------------------------- answer forms

def d_text(day):
    return day.strftime("%Y%m%d")


def d_iso(day):
    return day.isoformat()


def d_int(day):
    return int(day.strftime("%Y%m%d"))


def newest_first(records):
    records.reverse()
    return records


# ---------------------------------------------------------------- stock paths

def on_market(prefix, handler):
    """A stock path answers only the stocks of its own market (the request is
    still checked as usual)."""
    def wrapped(fields, today):
        if ins.STOCK_MARKET.get(fields.get("jcode")) != prefix:
            handler({**fields, "jcode": fields.get("jcode") and "?"}, today)
            return []
        return handler(fields, today)
    return wrapped
