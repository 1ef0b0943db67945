"""The daily paths of the stand-in: the listings (`code_info`) and the daily
histories (`*hist_info`) of stocks (m001, m003), sector indices (m002, m004)
and listed funds (m008).

How each path sends its dates and orders its records (the client must cope
with every form):

| path                              | date field (F12506)             | record order |
|-----------------------------------|---------------------------------|--------------|
| m001, m003 `hist_info`            | text "20230102"                 | newest first |
| m002, m004 `hist_info`            | text "2023-01-02"               | oldest first |
| m008 `hist_info`                  | integer 20230102                | oldest first |
| m001, m003 `mass_hist_info`       | integer 20230102                | newest first |
| m001, m003 `short_hist_info`      | text "20230102"                 | oldest first |
| m001, m003 `loan_hist_info`       | text "20230102"                 | newest first |
| m001, m003 `credit_hist_info`     | integer 20230102                | oldest first |
| m002, m004 `invest_hist_info`     | text "20230102"                 | newest first |

Daily paths answer the trading days in [sdate, edate] up to the current day
and from the instrument's listing (never before 2010-01-04); a span without
such a day, or an unknown code, answers no records. The stock listings come
in no particular order; the index and fund listings in their natural order.
"""

from __future__ import annotations

import datetime as _dt

from . import generator as g
from . import instruments as ins
from .fields import d_int, d_iso, d_text, newest_first, on_market, span
from .krx_calendar import last_trading_day_on_or_before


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
    sym, start, end = span(fields)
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
    return newest_first(out)


def _stock_mass(fields, today):
    sym, start, end = span(fields)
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
    return newest_first(out)


def _stock_short(fields, today):
    sym, start, end = span(fields)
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
    sym, start, end = span(fields)
    out = []
    for day in g.stock_days(sym, start, end, today):
        s = g.stock_lend(sym, day)
        out.append({
            "F12506": d_text(day), "F16013": sym,
            "F34929": s["new"], "F34930": s["repay"], "F14214": s["chg"], "F31813": s["prev"],
            "F14212": s["acc"], "F14216": s["ratio"], "F14213": s["amount_acc"],
            "F14215": s["amount_chg"],
        })
    return newest_first(out)


_MARGIN_CODES = {
    "long": ("F34529", "F34530", "F34531", "F34532", "F14218", "F14219", "F14090", "F14076",
             "F34533", "F34534"),
    "short": ("F34523", "F34524", "F34525", "F34526", "F14221", "F14222", "F14081", "F14077",
              "F34527", "F34528"),
}
_MARGIN_KEYS = ("new_v", "new_a", "repay_v", "repay_a", "chg_v", "chg_a", "acc_v", "acc_a",
                "supply", "ratio")


def _stock_credit(fields, today):
    sym, start, end = span(fields)
    out = []
    for day in g.stock_days(sym, start, end, today):
        m = g.stock_margin(sym, day)
        rec = {"F12506": d_int(day), "F16013": sym}
        for side, codes in _MARGIN_CODES.items():
            rec.update(zip(codes, (m[side][k] for k in _MARGIN_KEYS)))
        out.append(rec)
    return out


# adjusted price fields of the stock history: open, high, low, close, change
_ADJUSTED = ("F15009", "F15010", "F15011", "F15001", "F15472")


def split_adjusted(path, records, splits):
    """The records of a stock's daily prices (m001, m003 `hist_info`) with
    the splits announced for it since (`StandIn.announce_split`): each
    adjusted price of a day before a split's day divided by its ratio, to the
    nearest won; every other path and field as it was."""
    if not path.endswith("/hist_info") or path.split("/")[2] not in (ins.KOSPI, ins.KOSDAQ):
        return records
    out = []
    for rec in records:
        day = _dt.datetime.strptime(rec["F12506"], "%Y%m%d").date()
        ratio = 1
        for split_day, r in splits:
            if day < split_day:
                ratio *= r
        if ratio > 1:
            rec = dict(rec)
            for code in _ADJUSTED:
                rec[code] = int(round(rec[code] / ratio))
        out.append(rec)
    return out


# ---------------------------------------------------------------- indices, funds

def _index_hist(prefix):
    def handler(fields, today):
        sym, start, end = span(fields)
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
        sym, start, end = span(fields)
        out = []
        for day in g.index_days(prefix, sym, start, end, today):
            inv = g.index_investors(prefix, sym, day)
            rec = {"F12506": d_text(day), "F16013": sym}
            rec.update((f"F06508_{s}", inv["volume"][s]) for s in _INVESTOR_SUFFIXES)
            rec.update((f"F06511_{s}", inv["amount"][s]) for s in _INVESTOR_SUFFIXES)
            out.append(rec)
        return newest_first(out)
    return handler


def _fund_hist(fields, today):
    sym, start, end = span(fields)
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


def register(reg):
    """Add the paths to the registry `reg`."""
    for prefix, stocks in ((ins.KOSPI, ins.KOSPI_STOCKS), (ins.KOSDAQ, ins.KOSDAQ_STOCKS)):
        reg[f"/stock/{prefix}/code_info"] = (lambda st: lambda fields, today: _stock_listing(st, today))(stocks)
        reg[f"/stock/{prefix}/hist_info"] = on_market(prefix, _stock_hist)
        reg[f"/stock/{prefix}/mass_hist_info"] = on_market(prefix, _stock_mass)
        reg[f"/stock/{prefix}/short_hist_info"] = on_market(prefix, _stock_short)
        reg[f"/stock/{prefix}/loan_hist_info"] = on_market(prefix, _stock_loan)
        reg[f"/stock/{prefix}/credit_hist_info"] = on_market(prefix, _stock_credit)
    for prefix, indices in ((ins.KOSPI_INDEX, ins.KOSPI_INDICES), (ins.KOSDAQ_INDEX, ins.KOSDAQ_INDICES)):
        reg[f"/stock/{prefix}/code_info"] = (lambda ix: lambda fields, today: _index_listing(ix))(indices)
        reg[f"/stock/{prefix}/hist_info"] = _index_hist(prefix)
        reg[f"/stock/{prefix}/invest_hist_info"] = _index_investors(prefix)
    reg[f"/stock/{ins.FUND}/code_info"] = lambda fields, today: _fund_listing()
    reg[f"/stock/{ins.FUND}/hist_info"] = _fund_hist
