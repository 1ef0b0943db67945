"""Intraday paths of the stand-in beyond the bars: trade ticks and the order book.

| path                     | request fields          | answer                                        |
|--------------------------|-------------------------|-----------------------------------------------|
| m001, m003 `tick_info`   | `jcode`, `dcnt`, `order`| `dcnt` ticks: "ASC" the first ones, oldest first; "DESC" the latest ones, newest first |
| m002, m004 `tick_info`   | `jcode`                 | every tick of the day, newest first           |
| m008 `tick_info`         | `jcode`                 | every tick of the day, oldest first           |
| m001, m003 `hoga_info`   | `jcode`                 | one record: the ten-level order book          |

Each answers the latest trading day up to the current day (as `intra_info`
does); an unknown code answers no records. See `gen_intra` for the values.
"""

from __future__ import annotations

from . import gen_intra as gi
from . import instruments as ins
from .krx_calendar import last_trading_day_on_or_before


def _stock_day(sym, today):
    day = last_trading_day_on_or_before(today)
    s = ins.STOCKS.get(sym)
    if s is None or day < max(s.listed, ins.HISTORY_START):
        return None
    return day


def stock_tick_info(fields, today):
    from .paths import ServiceError, _field
    sym = _field(fields, "jcode")
    count = _field(fields, "dcnt")
    order = _field(fields, "order")
    if not count.isdigit() or int(count) <= 0:
        raise ServiceError(f"dcnt 값이 올바르지 않습니다: {count}")
    if order not in ("ASC", "DESC"):
        raise ServiceError(f"order 값이 올바르지 않습니다: {order}")
    day = _stock_day(sym, today)
    if day is None:
        return []
    ticks = gi.stock_ticks(sym, day)
    n = int(count)
    if order == "ASC":
        return [dict(r) for r in ticks[:n]]
    return [dict(r) for r in reversed(ticks[-n:])]


def stock_hoga_info(fields, today):
    from .paths import _field
    sym = _field(fields, "jcode")
    day = _stock_day(sym, today)
    if day is None:
        return []
    return [gi.stock_hoga(sym, day, today.toordinal())]


def index_tick_info(prefix):
    def handler(fields, today):
        from .paths import _field
        sym = _field(fields, "jcode")
        if sym not in ins.INDICES[prefix]:
            return []
        day = last_trading_day_on_or_before(today)
        return [dict(r) for r in reversed(gi.index_ticks(prefix, sym, day))]
    return handler


def fund_tick_info(fields, today):
    from .paths import _field
    sym = _field(fields, "jcode")
    if sym not in ins.FUND_BY_CODE:
        return []
    day = last_trading_day_on_or_before(today)
    return [dict(r) for r in gi.fund_ticks(sym, day)]


def register(reg, on_market):
    """Add the paths to the registry `reg`; `on_market` limits a stock path to
    its own market's stocks."""
    for prefix in (ins.KOSPI, ins.KOSDAQ):
        reg[f"/stock/{prefix}/tick_info"] = on_market(prefix, stock_tick_info)
        reg[f"/stock/{prefix}/hoga_info"] = on_market(prefix, stock_hoga_info)
    for prefix in (ins.KOSPI_INDEX, ins.KOSDAQ_INDEX):
        reg[f"/stock/{prefix}/tick_info"] = index_tick_info(prefix)
    reg[f"/stock/{ins.FUND}/tick_info"] = fund_tick_info
