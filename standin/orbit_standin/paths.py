"""The service paths that the stand-in answers, each mapped to its handler.

A handler takes the request fields (a dict) and the service's current day,
and returns the list of records, keyed by service field codes. It raises
`ServiceError` for a request that the service refuses (a missing or
malformed field), which the server answers with `success` false.

How each path sends its dates and orders its records (the client must cope
with every form):

| path                              | date field (F12506 / F20044_xx) | record order |
|-----------------------------------|---------------------------------|--------------|
| m001, m003 `hist_info`            | text "20230102"                 | newest first |
| m002, m004 `hist_info`            | text "2023-01-02"               | oldest first |
| m008 `hist_info`                  | integer 20230102                | oldest first |
| m001, m003 `mass_hist_info`       | integer 20230102                | newest first |
| m001, m003 `short_hist_info`      | text "20230102"                 | oldest first |
| m001, m003 `loan_hist_info`       | text "20230102"                 | newest first |
| m001, m003 `credit_hist_info`     | integer 20230102                | oldest first |
| m002, m004 `invest_hist_info`     | text "20230102"                 | newest first |
| `intra_info` (all five prefixes)  | text "20230102"                 | newest first |
| m001, m003 `intra_date`           | integer 20230102                | oldest first |

Bar times (F20004_01 / F20004_02) are integers HHMMSScc (09:00:10 is
9001000); 10-second bars run 09:00:00-15:19:50 plus the 15:30:00 closing
auction bar (10-second bars without a trade are left out); 1-minute bars run
09:00-15:19 plus 15:30. `intra_info` answers the latest trading day up to the
current day (a weekend asks for Friday's bars); `intra_date` answers the day
in `edate`, and nothing for a day without trading.

Daily paths answer the trading days in [sdate, edate] up to the current day
and from the instrument's listing (never before 2010-01-04); a span without
such a day, or an unknown code, answers no records. The stock listings come
in no particular order; the index and fund listings in their natural order.
"""

from __future__ import annotations

import datetime as _dt
import re

from . import generator as g
from . import instruments as ins
from .krx_calendar import last_trading_day_on_or_before, is_trading_day


class ServiceError(Exception):
    """A request that the service refuses; the text is its `message`."""


# ---------------------------------------------------------------- helpers

def _field(fields, name) -> str:
    value = fields.get(name)
    if value is None or value == "":
        raise ServiceError(f"필수 입력값이 누락되었습니다: {name}")
    return value


def _date(fields, name) -> _dt.date:
    text = _field(fields, name)
    if not re.fullmatch(r"\d{8}", text):
        raise ServiceError(f"날짜 형식이 올바르지 않습니다: {name}={text} (YYYYMMDD)")
    try:
        return _dt.datetime.strptime(text, "%Y%m%d").date()
    except ValueError:
        raise ServiceError(f"날짜 형식이 올바르지 않습니다: {name}={text} (YYYYMMDD)") from None


def _span(fields):
    return _field(fields, "jcode"), _date(fields, "sdate"), _date(fields, "edate")


def d_text(day):
    return day.strftime("%Y%m%d")


def d_iso(day):
    return day.isoformat()


def d_int(day):
    return int(day.strftime("%Y%m%d"))


def _newest_first(records):
    records.reverse()
    return records


# ---------------------------------------------------------------- listings

def _stock_listing(stocks, today):
    out = []
    day = last_trading_day_on_or_before(today)
    for s in stocks:
        rec = {
            "F16012": s.isin, "F16013": s.symbol, "F16002": s.name, "F16004": s.name_en,
            "F34501": s.sec_type, "F18070": s.admin_issue,
        }
        if s.listed <= day:
            d = g.stock_day(s.symbol, day)
            rec["F15007"] = d["close"] * d["factor"]  # base price of the next session
        out.append(rec)
    # the service keeps its own order; the client sorts by ISIN
    out.sort(key=lambda r: g.seed_of("listing", r["F16013"]))
    return out


def _index_listing(indices):
    return [{"F16013": i.symbol, "F16002": i.name, "F16004": i.name_en} for i in indices]


def _fund_listing():
    return [{"F16012": f.isin, "F16013": f.symbol, "F16002": f.name, "F16004": f.name_en}
            for f in ins.FUNDS]


# ---------------------------------------------------------------- daily stock paths

def _stock_hist(fields, today):
    sym, start, end = _span(fields)
    out = []
    for day in g.stock_days(sym, start, end, today):
        d = g.stock_day(sym, day)
        f = d["factor"]
        out.append({
            "F12506": d_text(day), "F16013": sym,
            "F15009": d["open"], "F15010": d["high"], "F15011": d["low"], "F15001": d["close"],
            "F15015": d["volume"], "F15023": d["amount"],
            "F15472": d["chg"], "F15004": d["chg_pct"], "F15006": d["chg_type"],
            "F16073": d["ex_event"],
            "F30704": d["open"] * f, "F30705": d["high"] * f, "F30706": d["low"] * f,
            "F30700": d["close"] * f, "F30701": d["chg"] * f, "F30702": d["chg_pct"],
            "F30703": str(d["chg_type"]),
            "F15028": d["marketcap"], "F16143": d["shares"],
        })
    return _newest_first(out)


def _stock_mass(fields, today):
    sym, start, end = _span(fields)
    out = []
    for day in g.stock_days(sym, start, end, today):
        d = g.stock_day(sym, day)
        s = g.stock_sessions(sym, day)
        pre = s["pre_closing"] + s["pre_block"]
        reg = s["regular"] + s["regular_block"]
        post = s["post_closing"] + s["post_single"] + s["post_block"]
        out.append({
            "F12506": d_int(day), "F16013": sym,
            "F15001": d["close"] * d["factor"], "F30712": s["post_price"],
            "F15015": d["volume"], "F33371": pre, "F33372": reg, "F33373": post,
            "F30600": s["pre_closing"], "F15292": s["regular"], "F15041": s["post_closing"],
            "F30718": s["post_single"], "F30601": s["pre_block"], "F30696": s["regular_block"],
            "F15085": s["post_block"],
        })
    return _newest_first(out)


def _stock_short(fields, today):
    sym, start, end = _span(fields)
    out = []
    for day in g.stock_days(sym, start, end, today):
        d = g.stock_day(sym, day)
        s = g.stock_short(sym, day)
        out.append({
            "F12506": d_text(day), "F16013": sym,
            "F15015": d["volume"], "F15023": d["amount"],
            "F33094": s["short_volume"], "F33095": s["short_amount"],
            "F19296": s["short_volume_acc"], "F19297": s["short_amount_acc"],
            "F19298": s["short_ratio"], "F33291": s["short_avg_price"],
        })
    return out


def _stock_loan(fields, today):
    sym, start, end = _span(fields)
    out = []
    for day in g.stock_days(sym, start, end, today):
        s = g.stock_lend(sym, day)
        out.append({
            "F12506": d_text(day), "F16013": sym,
            "F34929": s["new"], "F34930": s["repay"], "F14214": s["chg"], "F31813": s["prev"],
            "F14212": s["acc"], "F14216": s["ratio"], "F14213": s["amount_acc"],
            "F14215": s["amount_chg"],
        })
    return _newest_first(out)


_MARGIN_CODES = {
    "long": ("F34529", "F34530", "F34531", "F34532", "F14218", "F14219", "F14090", "F14076",
             "F34533", "F34534"),
    "short": ("F34523", "F34524", "F34525", "F34526", "F14221", "F14222", "F14081", "F14077",
              "F34527", "F34528"),
}
_MARGIN_KEYS = ("new_v", "new_a", "repay_v", "repay_a", "chg_v", "chg_a", "acc_v", "acc_a",
                "supply", "ratio")


def _stock_credit(fields, today):
    sym, start, end = _span(fields)
    out = []
    for day in g.stock_days(sym, start, end, today):
        m = g.stock_margin(sym, day)
        rec = {"F12506": d_int(day), "F16013": sym}
        for side, codes in _MARGIN_CODES.items():
            rec.update(zip(codes, (m[side][k] for k in _MARGIN_KEYS)))
        out.append(rec)
    return out


# ---------------------------------------------------------------- indices, funds

def _index_hist(prefix):
    def handler(fields, today):
        sym, start, end = _span(fields)
        out = []
        for day in g.index_days(prefix, sym, start, end, today):
            d = g.index_day(prefix, sym, day)
            out.append({
                "F12506": d_iso(day), "F16013": sym,
                "F15009": d["open"], "F15010": d["high"], "F15011": d["low"], "F15001": d["close"],
                "F15015": d["volume"], "F15023": d["amount"],
                "F15472": d["chg"], "F15004": d["chg_pct"], "F15006": d["chg_type"],
                "F15028": d["marketcap"], "F16143": d["shares"], "F06023": d["foreign_ratio"],
                "F30812": d["float_marketcap"], "F18417": d["float_shares"],
                "F33094": d["short_volume"], "F33095": d["short_amount"],
            })
        return out
    return handler


_INVESTOR_SUFFIXES = ("08", "10", "11", "09", "01", "02", "03", "04", "05", "06", "13", "07",
                      "14", "15")


def _index_investors(prefix):
    def handler(fields, today):
        sym, start, end = _span(fields)
        out = []
        for day in g.index_days(prefix, sym, start, end, today):
            inv = g.index_investors(prefix, sym, day)
            rec = {"F12506": d_text(day), "F16013": sym}
            rec.update((f"F06508_{s}", inv["volume"][s]) for s in _INVESTOR_SUFFIXES)
            rec.update((f"F06511_{s}", inv["amount"][s]) for s in _INVESTOR_SUFFIXES)
            out.append(rec)
        return _newest_first(out)
    return handler


def _fund_hist(fields, today):
    sym, start, end = _span(fields)
    out = []
    for day in g.fund_days(sym, start, end, today):
        d = g.fund_day(sym, day)
        out.append({
            "F12506": d_int(day), "F16013": sym,
            "F15009": d["open"], "F15010": d["high"], "F15011": d["low"], "F15001": d["close"],
            "F15015": d["volume"], "F15023": d["amount"],
            "F15472": d["chg"], "F15004": d["chg_pct"], "F15006": d["chg_type"],
            "F16073": d["ex_event"], "F15028": d["marketcap"], "F16143": d["shares"],
        })
    return out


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


def _current_day(today):
    return last_trading_day_on_or_before(today)


def _stock_intra_info(fields, today):
    sym = _field(fields, "jcode")
    day = _current_day(today)
    s = ins.STOCKS.get(sym)
    if s is None or day < max(s.listed, ins.HISTORY_START):
        return []
    return _newest_first(_stock_bar_records(sym, day, "_01", d_text(day), minutes=False))


def _stock_intra_date(fields, today):
    sym = _field(fields, "jcode")
    day = _date(fields, "edate")
    s = ins.STOCKS.get(sym)
    if (s is None or day > today or not is_trading_day(day)
            or day < max(s.listed, ins.HISTORY_START)):
        return []
    return _stock_bar_records(sym, day, "_02", d_int(day), minutes=True)


def _index_intra_info(prefix):
    def handler(fields, today):
        sym = _field(fields, "jcode")
        if sym not in ins.INDICES[prefix]:
            return []
        day = _current_day(today)
        d = g.index_day(prefix, sym, day)
        bars = g.with_amounts(g.index_bars(prefix, sym, day))
        return _newest_first(_bar_records(bars, sym, day, "_01", d_text(day), d["prev"], digits=2))
    return handler


def _fund_intra_info(fields, today):
    sym = _field(fields, "jcode")
    if sym not in ins.FUND_BY_CODE:
        return []
    day = _current_day(today)
    d = g.fund_day(sym, day)
    bars = g.with_amounts(g.fund_bars(sym, day))
    return _newest_first(_bar_records(bars, sym, day, "_01", d_text(day), d["prev"],
                                      d["upper"], d["lower"]))


# ---------------------------------------------------------------- registry

def _on_market(prefix, handler):
    """A stock path answers only the stocks of its own market (the request is
    still checked as usual)."""
    def wrapped(fields, today):
        if ins.STOCK_MARKET.get(fields.get("jcode")) != prefix:
            handler({**fields, "jcode": fields.get("jcode") and "?"}, today)
            return []
        return handler(fields, today)
    return wrapped


def _build():
    reg = {}
    for prefix, stocks in ((ins.KOSPI, ins.KOSPI_STOCKS), (ins.KOSDAQ, ins.KOSDAQ_STOCKS)):
        reg[f"/stock/{prefix}/code_info"] = (lambda st: lambda fields, today: _stock_listing(st, today))(stocks)
        reg[f"/stock/{prefix}/hist_info"] = _on_market(prefix, _stock_hist)
        reg[f"/stock/{prefix}/mass_hist_info"] = _on_market(prefix, _stock_mass)
        reg[f"/stock/{prefix}/short_hist_info"] = _on_market(prefix, _stock_short)
        reg[f"/stock/{prefix}/loan_hist_info"] = _on_market(prefix, _stock_loan)
        reg[f"/stock/{prefix}/credit_hist_info"] = _on_market(prefix, _stock_credit)
        reg[f"/stock/{prefix}/intra_info"] = _on_market(prefix, _stock_intra_info)
        reg[f"/stock/{prefix}/intra_date"] = _on_market(prefix, _stock_intra_date)
    for prefix, indices in ((ins.KOSPI_INDEX, ins.KOSPI_INDICES), (ins.KOSDAQ_INDEX, ins.KOSDAQ_INDICES)):
        reg[f"/stock/{prefix}/code_info"] = (lambda ix: lambda fields, today: _index_listing(ix))(indices)
        reg[f"/stock/{prefix}/hist_info"] = _index_hist(prefix)
        reg[f"/stock/{prefix}/invest_hist_info"] = _index_investors(prefix)
        reg[f"/stock/{prefix}/intra_info"] = _index_intra_info(prefix)
    reg[f"/stock/{ins.FUND}/code_info"] = lambda fields, today: _fund_listing()
    reg[f"/stock/{ins.FUND}/hist_info"] = _fund_hist
    reg[f"/stock/{ins.FUND}/intra_info"] = _fund_intra_info
    from . import paths_intra
    paths_intra.register(reg, _on_market)
    from . import paths_period
    paths_period.register(reg, _on_market)
    return reg


PATHS = _build()

# The market-wide aggregation paths live in their own module.
from . import paths_sum as _paths_sum  # noqa: E402

_paths_sum.register(PATHS)
