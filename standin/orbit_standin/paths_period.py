"""The period paths of the stand-in: `term_hist_info` for stocks (m001,
m003), sector indices (m002, m004) and listed funds (m008).

Request fields: `jcode`, `term` ("daily", "weekly", "monthly", "quarterly"
or "yearly"), `sdate` and `edate` (YYYYMMDD). A missing field or another
term is refused. The rows are those of `gen_period`: one per period that
holds trading days of the instrument in [sdate, edate] (up to the current
day); a span without such a day, or an unknown code, answers no records.

How each path sends its dates, numbers and order (the client must cope with
every form):

| path                        | date (F12506)      | record order |
|-----------------------------|--------------------|--------------|
| m001, m003 `term_hist_info` | text "20230102"    | newest first |
| m002, m004 `term_hist_info` | integer 20230102   | oldest first |
| m008 `term_hist_info`       | text "2023-01-02"  | newest first |

The stock rows deliver VOLUME (F15015) and CHG (F15472) as JSON floats
(1234.0) and AMOUNT (F15023) as decimal text ("123456789.0"); every record
also carries the period's change rate F15004, a field that the period
tables do not name.
"""

from __future__ import annotations

from . import gen_period as gp
from . import generator as g
from . import instruments as ins
from .fields import ServiceError, d_int, d_iso, d_text, date, field, newest_first, on_market


def _request(fields):
    sym = field(fields, "jcode")
    term = field(fields, "term")
    if term not in gp.TERMS:
        raise ServiceError(f"주기 구분 값이 올바르지 않습니다: term={term}")
    return sym, term, date(fields, "sdate"), date(fields, "edate")


def stock_term_hist(fields, today):
    sym, term, start, end = _request(fields)
    out = []
    for days in gp.periods(term, g.stock_days(sym, start, end, today)):
        p = gp.stock_period(sym, days)
        out.append({
            "F12506": d_text(p["day"]), "F16013": sym,
            "F15009": p["open"], "F15010": p["high"], "F15011": p["low"], "F15001": p["close"],
            "F15015": float(p["volume"]), "F15023": f"{p['amount']}.0",
            "F15472": float(p["chg"]), "F15004": p["chg_pct"],
            "F30704": p["open_n"], "F30705": p["high_n"], "F30706": p["low_n"],
            "F30700": p["close_n"], "F30701": p["chg_n"],
            "F15028": p["marketcap"], "F16143": p["shares"],
        })
    return newest_first(out)


def index_term_hist(prefix):
    def handler(fields, today):
        sym, term, start, end = _request(fields)
        out = []
        for days in gp.periods(term, g.index_days(prefix, sym, start, end, today)):
            p = gp.index_period(prefix, sym, days)
            out.append({
                "F12506": d_int(p["day"]), "F16013": sym,
                "F15009": p["open"], "F15010": p["high"], "F15011": p["low"], "F15001": p["close"],
                "F15015": p["volume"], "F15023": p["amount"], "F15472": p["chg"],
                "F15004": p["chg_pct"], "F15028": p["marketcap"], "F16143": p["shares"],
                "F06023": p["foreign_ratio"], "F30812": p["float_marketcap"],
                "F18417": p["float_shares"], "F33094": p["short_volume"],
                "F33095": p["short_amount"],
            })
        return out
    return handler


def fund_term_hist(fields, today):
    sym, term, start, end = _request(fields)
    out = []
    for days in gp.periods(term, g.fund_days(sym, start, end, today)):
        p = gp.fund_period(sym, days)
        out.append({
            "F12506": d_iso(p["day"]), "F16013": sym,
            "F15009": p["open"], "F15010": p["high"], "F15011": p["low"], "F15001": p["close"],
            "F15015": p["volume"], "F15023": p["amount"], "F15472": p["chg"],
            "F15004": p["chg_pct"], "F15028": p["marketcap"], "F16143": p["shares"],
        })
    return newest_first(out)


def register(reg):
    """Add the paths to the registry `reg`."""
    for prefix in (ins.KOSPI, ins.KOSDAQ):
        reg[f"/stock/{prefix}/term_hist_info"] = on_market(prefix, stock_term_hist)
    for prefix in (ins.KOSPI_INDEX, ins.KOSDAQ_INDEX):
        reg[f"/stock/{prefix}/term_hist_info"] = index_term_hist(prefix)
    reg[f"/stock/{ins.FUND}/term_hist_info"] = fund_term_hist
