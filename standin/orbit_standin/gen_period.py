"""Period rows of the stand-in: the daily rows of `generator` gathered by
day, week, month, quarter or year.

A period row covers the trading days of one calendar period (a week runs
Monday to Sunday) that fall within the asked span, so a row at either end of
the span may cover part of its period only. It is dated by its last such
day. Within a row:

- OPEN is the first day's open, HIGH the highest high, LOW the lowest low,
  CLOSE the last day's close (stocks and funds: adjusted prices);
- VOLUME, AMOUNT (and, for indices, SHORT_VOLUME and SHORT_AMOUNT) are the
  sums of the daily figures;
- CHG is CLOSE minus the close of the trading day before the first day, so a
  daily row's CHG is the daily CHG;
- the levels (MARKETCAP, SHARES, FOREIGN_RATIO, FLOAT_*) are the last day's.

Stocks also carry the prices as traded: OPEN_NOTADJ is the first day's traded
open, HIGH_NOTADJ / LOW_NOTADJ the extremes of the traded highs and lows, and
CLOSE_NOTADJ and CHG_NOTADJ are CLOSE and CHG in the last day's terms (so
around a split the traded extremes may come from before it).
"""

from __future__ import annotations

from . import generator as g

TERMS = ("daily", "weekly", "monthly", "quarterly", "yearly")


def period_key(term: str, day):
    """The calendar period of a day under a term."""
    if term == "daily":
        return day
    if term == "weekly":
        iso = day.isocalendar()
        return iso[0], iso[1]
    if term == "monthly":
        return day.year, day.month
    if term == "quarterly":
        return day.year, (day.month - 1) // 3 + 1
    if term == "yearly":
        return day.year
    raise ValueError(term)


def periods(term: str, days) -> list:
    """Days (in order) cut into runs of one period each."""
    out = []
    key = object()
    for day in days:
        k = period_key(term, day)
        if k != key:
            out.append([])
            key = k
        out[-1].append(day)
    return out


def stock_period(symbol: str, days) -> dict:
    ds = [g.stock_day(symbol, d) for d in days]
    first, last = ds[0], ds[-1]
    f = last["factor"]
    chg = last["close"] - first["prev"]
    return {
        "day": last["day"],
        "open": first["open"], "high": max(d["high"] for d in ds),
        "low": min(d["low"] for d in ds), "close": last["close"],
        "volume": sum(d["volume"] for d in ds), "amount": sum(d["amount"] for d in ds),
        "chg": chg, "chg_pct": g.pct(last["close"], first["prev"]),
        "open_n": first["open"] * first["factor"],
        "high_n": max(d["high"] * d["factor"] for d in ds),
        "low_n": min(d["low"] * d["factor"] for d in ds),
        "close_n": last["close"] * f, "chg_n": chg * f,
        "marketcap": last["marketcap"], "shares": last["shares"],
    }


def index_period(prefix: str, symbol: str, days) -> dict:
    ds = [g.index_day(prefix, symbol, d) for d in days]
    first, last = ds[0], ds[-1]
    return {
        "day": last["day"],
        "open": first["open"], "high": max(d["high"] for d in ds),
        "low": min(d["low"] for d in ds), "close": last["close"],
        "volume": sum(d["volume"] for d in ds), "amount": sum(d["amount"] for d in ds),
        "chg": round(last["close"] - first["prev"], 2),
        "chg_pct": g.pct(last["close"], first["prev"]),
        "marketcap": last["marketcap"], "shares": last["shares"],
        "foreign_ratio": last["foreign_ratio"], "float_marketcap": last["float_marketcap"],
        "float_shares": last["float_shares"],
        "short_volume": sum(d["short_volume"] for d in ds),
        "short_amount": sum(d["short_amount"] for d in ds),
    }


def fund_period(symbol: str, days) -> dict:
    ds = [g.fund_day(symbol, d) for d in days]
    first, last = ds[0], ds[-1]
    return {
        "day": last["day"],
        "open": first["open"], "high": max(d["high"] for d in ds),
        "low": min(d["low"] for d in ds), "close": last["close"],
        "volume": sum(d["volume"] for d in ds), "amount": sum(d["amount"] for d in ds),
        "chg": last["close"] - first["prev"], "chg_pct": g.pct(last["close"], first["prev"]),
        "marketcap": last["marketcap"], "shares": last["shares"],
    }
