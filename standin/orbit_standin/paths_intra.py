"""The intraday paths of the stand-in: the bars, the trade ticks and the order book.

How the bar paths send their dates and order their records (the client must
cope with every form):

| path                              | date field (F20044_xx)          | record order |
|-----------------------------------|---------------------------------|--------------|
| `intra_info` (all five prefixes)  | text "20230102"                 | newest first |
| m001, m003 `intra_date`           | integer 20230102                | oldest first |

Bar times (F20004_01 / F20004_02) are integers HHMMSScc (09:00:10 is
9001000); 10-second bars run 09:00:00-15:19:50 plus the 15:30:00 closing
auction bar (10-second bars without a trade are left out); 1-minute bars run
09:00-15:19 plus 15:30. `intra_info` answers the latest trading day up to the
current day (a weekend asks for Friday's bars); `intra_date` answers the day
in `edate`, and nothing for a day without trading.

| path                     | request fields          | answer                                        |
|--------------------------|-------------------------|-----------------------------------------------|
| m001, m003 `tick_info`   | `jcode`, `dcnt`, `order`| `dcnt` ticks: "ASC" the first ones, oldest first; "DESC" the latest ones, newest first |
| m002, m004 `tick_info`   | `jcode`                 | every tick of the day, newest first           |
| m008 `tick_info`         | `jcode`                 | every tick of the day, oldest first           |
| m001, m003 `hoga_info`   | `jcode`                 | one record: the ten-level order book          |

The ticks and the order book answer the latest trading day up to the current
day (as `intra_info` does). An unknown code answers no records on every path.
See `gen_intra` for the values of the ticks and the order book.
"""

from __future__ import annotations

from . import gen_intra as gi
from . import generator as g
from . import instruments as ins
from .fields import ServiceError, d_int, d_text, date, field, newest_first, on_market
from .krx_calendar import is_trading_day, last_trading_day_on_or_before


def _stock_day(sym, today):
    day = last_trading_day_on_or_before(today)
    s = ins.STOCKS.get(sym)
    if s is None or day < max(s.listed, ins.HISTORY_START):
        return None
    return day


# ---------------------------------------------------------------- bars

def _bar_records(bars, sym, day, sfx, date_value, base, upper=None, lower=None, digits=None):
    out = []
    vacc = aacc = 0
    for t, o, h, l, c, v, a in bars:
        vacc += v
        aacc += a
        chg = c - base
        out.append({
            f"F20004{sfx}": g.hhmmsscc(t), f"F20044{sfx}": date_value, "F16013": sym,
            f"F20005{sfx}": o, f"F20006{sfx}": h, f"F20007{sfx}": l, f"F20008{sfx}": c,
            f"F20010{sfx}": v, f"F20011{sfx}": a, f"F20012{sfx}": vacc, f"F20013{sfx}": aacc,
            f"F20019{sfx}": round(chg, digits) if digits else chg,
            f"F20041{sfx}": g.pct(c, base), f"F20046{sfx}": g.chg_type(c, base, upper, lower),
        })
    return out


def _stock_bar_records(sym, day, sfx, date_value, minutes):
    d = g.stock_day(sym, day)
    f = d["factor"]
    bars = g.stock_bars(sym, day)
    bars = g.to_minutes(bars) if minutes else g.with_amounts(bars)
    return _bar_records(bars, sym, day, sfx, date_value, d["prev"] * f, d["upper"] * f, d["lower"] * f)


def _stock_intra_info(fields, today):
    sym = field(fields, "jcode")
    day = _stock_day(sym, today)
    if day is None:
        return []
    return newest_first(_stock_bar_records(sym, day, "_01", d_text(day), minutes=False))


def _stock_intra_date(fields, today):
    sym = field(fields, "jcode")
    day = date(fields, "edate")
    s = ins.STOCKS.get(sym)
    if (s is None or day > today or not is_trading_day(day)
            or day < max(s.listed, ins.HISTORY_START)):
        return []
    return _stock_bar_records(sym, day, "_02", d_int(day), minutes=True)


def _index_intra_info(prefix):
    def handler(fields, today):
        sym = field(fields, "jcode")
        if sym not in ins.INDICES[prefix]:
            return []
        day = last_trading_day_on_or_before(today)
        d = g.index_day(prefix, sym, day)
        bars = g.with_amounts(g.index_bars(prefix, sym, day))
        return newest_first(_bar_records(bars, sym, day, "_01", d_text(day), d["prev"], digits=2))
    return handler


def _fund_intra_info(fields, today):
    sym = field(fields, "jcode")
    if sym not in ins.FUND_BY_CODE:
        return []
    day = last_trading_day_on_or_before(today)
    d = g.fund_day(sym, day)
    bars = g.with_amounts(g.fund_bars(sym, day))
    return newest_first(_bar_records(bars, sym, day, "_01", d_text(day), d["prev"],
                                     d["upper"], d["lower"]))


# ---------------------------------------------------------------- ticks and the order book

def stock_tick_info(fields, today):
    sym = field(fields, "jcode")
    count = field(fields, "dcnt")
    order = field(fields, "order")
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
    sym = field(fields, "jcode")
    day = _stock_day(sym, today)
    if day is None:
        return []
    return [gi.stock_hoga(sym, day, today.toordinal())]


def index_tick_info(prefix):
    def handler(fields, today):
        sym = field(fields, "jcode")
        if sym not in ins.INDICES[prefix]:
            return []
        day = last_trading_day_on_or_before(today)
        return [dict(r) for r in reversed(gi.index_ticks(prefix, sym, day))]
    return handler


def fund_tick_info(fields, today):
    sym = field(fields, "jcode")
    if sym not in ins.FUND_BY_CODE:
        return []
    day = last_trading_day_on_or_before(today)
    return [dict(r) for r in gi.fund_ticks(sym, day)]


def register(reg):
    """Add the paths to the registry `reg`."""
    for prefix in (ins.KOSPI, ins.KOSDAQ):
        reg[f"/stock/{prefix}/intra_info"] = on_market(prefix, _stock_intra_info)
        reg[f"/stock/{prefix}/intra_date"] = on_market(prefix, _stock_intra_date)
        reg[f"/stock/{prefix}/tick_info"] = on_market(prefix, stock_tick_info)
        reg[f"/stock/{prefix}/hoga_info"] = on_market(prefix, stock_hoga_info)
    for prefix in (ins.KOSPI_INDEX, ins.KOSDAQ_INDEX):
        reg[f"/stock/{prefix}/intra_info"] = _index_intra_info(prefix)
        reg[f"/stock/{prefix}/tick_info"] = index_tick_info(prefix)
    reg[f"/stock/{ins.FUND}/intra_info"] = _fund_intra_info
    reg[f"/stock/{ins.FUND}/tick_info"] = fund_tick_info
