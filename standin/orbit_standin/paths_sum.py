"""The aggregation paths of the stand-in (market-wide totals, m001 / m003).

| path                  | request fields                               | one record per            |
|-----------------------|----------------------------------------------|---------------------------|
| `rank_invest`         | criteria_code, sort_code                     | stock (latest trading day)|
| `rank_invest_date`    | criteria_code, sort_code, sdate, edate       | stock                     |
| `member_date`         | criteria_code, sdate, edate                  | member firm               |
| `rank_mass_date`      | criteria_code, sdate, edate                  | stock with block trades   |
| `rank_short_date`     | criteria_code, sdate, edate                  | stock                     |

Records come ordered by the criteria field, largest first, as the service
ranks them (the client sorts). SDATE and EDATE echo the requested dates as
text "20240102". A span without trading days (or a start after the end)
answers no records.
"""

from __future__ import annotations

from . import gen_sum as gs
from . import instruments as ins
from .fields import ServiceError, d_text, date, field
from .krx_calendar import last_trading_day_on_or_before


def _criteria(fields, expected):
    code = field(fields, "criteria_code")
    if code not in expected:
        raise ServiceError(f"지원하지 않는 criteria_code 입니다: {code}")
    return code


def _sort_code(fields):
    code = field(fields, "sort_code")
    if code not in ("0", "1"):
        raise ServiceError(f"sort_code 는 0 또는 1 이어야 합니다: {code}")
    return code


def _period(fields):
    return date(fields, "sdate"), date(fields, "edate")


def _ranked(records, criteria, ascending=False):
    records.sort(key=lambda r: r.get(criteria, 0), reverse=not ascending)
    return records


def _investor_codes():
    codes = []
    for kind, stem in gs.INVESTOR_STEMS.items():
        classes = gs.NET_CLASSES if kind.endswith("net") else gs.CLASS_ORDER
        codes += [f"{stem}_{c}" for c in classes]
    return codes


INVESTOR_CODES = tuple(_investor_codes())


def _rank_invest(prefix):
    def handler(fields, today):
        criteria = _criteria(fields, INVESTOR_CODES)
        ascending = _sort_code(fields) == "1"
        day = last_trading_day_on_or_before(today)
        out = []
        for s in gs.market_stocks(prefix):
            t = gs.stock_period(s.symbol, day, day, today)
            if t is None:
                continue
            rec = {"F16013": s.symbol}
            rec.update(gs.investor_fields(gs.investors(t["volume"], t["amount"], s.symbol, day, day)))
            out.append(rec)
        return _ranked(out, criteria, ascending)
    return handler


def _rank_invest_date(prefix):
    def handler(fields, today):
        criteria = _criteria(fields, INVESTOR_CODES)
        ascending = _sort_code(fields) == "1"
        start, end = _period(fields)
        out = []
        for s in gs.market_stocks(prefix):
            t = gs.stock_period(s.symbol, start, end, today)
            if t is None:
                continue
            rec = {"F16013": s.symbol, "SDATE": d_text(start), "EDATE": d_text(end)}
            rec.update(gs.investor_fields(gs.investors(t["volume"], t["amount"], s.symbol, start, end)))
            out.append(rec)
        return _ranked(out, criteria, ascending)
    return handler


def _member_date(prefix):
    def handler(fields, today):
        _criteria(fields, ("BRKBUYVOL", "BRKBUYAMT", "BRKSELLVOL", "BRKSELLAMT"))
        start, end = _period(fields)
        out = [{
            "BRKCODE": f["code"], "SDATE": d_text(start), "EDATE": d_text(end),
            "KORBRKNAME": f["name"], "BRKNAMEE": f["name_en"],
            "BRKBUYVOL": f["volume_buy"], "BRKBUYAMT": f["amount_buy"],
            "BRKSELLVOL": f["volume_sell"], "BRKSELLAMT": f["amount_sell"],
        } for f in gs.brokers(prefix, start, end, today)]
        return _ranked(out, fields["criteria_code"])
    return handler


def _rank_mass_date(prefix):
    def handler(fields, today):
        _criteria(fields, ("F33368",))
        start, end = _period(fields)
        out = []
        for s in gs.market_stocks(prefix):
            t = gs.stock_period(s.symbol, start, end, today)
            if t is None or not t["blocks"]:
                continue
            out.append({
                "F16013": s.symbol, "SDATE": d_text(start), "EDATE": d_text(end),
                "F33368": t["blocks"],   # the ranking field: block-trade volume of the period
                "F33371": t["pre_sum"], "F33372": t["regular_sum"], "F33373": t["post_sum"],
                "F30600": t["pre_closing"], "F15292": t["regular"], "F15041": t["post_closing"],
                "F30718": t["post_single"], "F30601": t["pre_block"], "F30696": t["regular_block"],
                "F15085": t["post_block"],
            })
        return _ranked(out, "F33368")
    return handler


def _rank_short_date(prefix):
    def handler(fields, today):
        _criteria(fields, ("F33094", "F33095"))
        start, end = _period(fields)
        out = []
        for s in gs.market_stocks(prefix):
            t = gs.stock_period(s.symbol, start, end, today)
            if t is None:
                continue
            out.append({
                "F16013": s.symbol, "SDATE": d_text(start), "EDATE": d_text(end),
                "F15015": t["volume"], "F15023": t["amount"],
                "F33094": t["short_volume"], "F33095": t["short_amount"],
            })
        return _ranked(out, fields["criteria_code"])
    return handler


def register(reg: dict) -> None:
    for prefix in (ins.KOSPI, ins.KOSDAQ):
        reg[f"/stock/{prefix}/rank_invest"] = _rank_invest(prefix)
        reg[f"/stock/{prefix}/rank_invest_date"] = _rank_invest_date(prefix)
        reg[f"/stock/{prefix}/member_date"] = _member_date(prefix)
        reg[f"/stock/{prefix}/rank_mass_date"] = _rank_mass_date(prefix)
        reg[f"/stock/{prefix}/rank_short_date"] = _rank_short_date(prefix)
