"""Market-wide period totals of the stand-in: per stock (investor classes,
trading sessions with block trades, short sales) and per member firm.

Every figure is built from the daily figures of `generator`, so the totals
agree with the daily paths and with one another:

- a stock's period volume and amount are the sums of its daily ones; its
  session volumes, block trades and short sales are the sums of the daily
  session and short-sale figures;
- investor classes: every traded share has a buyer and a seller, so the
  all-investors buy and sell totals both equal the stock's volume (amount);
  the institutions' total is the sum of its eight sub-classes, the
  foreigners' total that of registered and other foreigners, and every net
  figure is buy minus sell (so the nets of the four main classes add up to 0);
- member firms: the agency trading of a market is split among the firms, so
  the firms' buy (and sell) figures add up to the agency share of the sum,
  over the market's listed stocks, of the period volume (amount).
"""

from __future__ import annotations

from functools import lru_cache

from . import generator as g
from . import instruments as ins

# Investor classes in the service's suffix numbering.
INS_SUBCLASSES = ("01", "02", "03", "04", "05", "06", "13", "07")
BASE_CLASSES = INS_SUBCLASSES + ("10", "14", "15", "09")   # they partition all trading
TOTALS = {"08": INS_SUBCLASSES, "11": ("14", "15")}
ALL = "12"
CLASS_ORDER = ("12", "08", "10", "11", "09") + INS_SUBCLASSES + ("14", "15")
NET_CLASSES = CLASS_ORDER[1:]

# Typical share of each class in a stock's trading (individuals dominate).
_CLASS_WEIGHT = {"01": 0.05, "02": 0.006, "03": 0.012, "04": 0.002, "05": 0.002, "06": 0.015,
                 "13": 0.008, "07": 0.001, "10": 0.62, "14": 0.24, "15": 0.004, "09": 0.03}

# Member firms: code, Korean name, English short name, markets where the firm trades.
BOTH = (ins.KOSPI, ins.KOSDAQ)
BROKERS = (
    (1, "교보증권", "KYOBO", BOTH),
    (2, "신영증권", "SHINYOUNG", (ins.KOSPI,)),
    (3, "한국투자증권", "KIS", BOTH),
    (5, "대신증권", "DAISHIN", BOTH),
    (8, "신한투자증권", "SHINHAN", BOTH),
    (12, "유안타증권", "YUANTA", BOTH),
    (17, "KB증권", "KB", BOTH),
    (30, "NH투자증권", "NH", BOTH),
    (36, "하이투자증권", "HI", (ins.KOSDAQ,)),
    (44, "삼성증권", "SAMSUNG", BOTH),
    (50, "키움증권", "KIWOOM", BOTH),
    (56, "미래에셋증권", "MIRAE ASSET", BOTH),
    (61, "모건스탠리", "MORGAN STANLEY", (ins.KOSPI,)),
    (264, "토스증권", "TOSS", (ins.KOSDAQ,)),
)
AGENCY_SHARE = 0.92   # the rest is the firms' own-account trading


def allocate(total: int, weights) -> list:
    """`total` split in proportion to `weights` into integers that add up to it."""
    s = sum(weights)
    parts = [int(total * w / s) for w in weights]
    rest = total - sum(parts)
    order = sorted(range(len(weights)), key=lambda i: -weights[i])
    for i in range(rest):
        parts[order[i % len(order)]] += 1
    return parts


def _weights(rng):
    return [_CLASS_WEIGHT[c] * rng.uniform(0.5, 1.5) for c in BASE_CLASSES]


def investors(volume: int, amount: int, *key) -> dict:
    """Buy, sell and net figures per class suffix: {"volume_buy": {sfx: n}, ...}."""
    rng = g.rng_of("investors-sum", *key)
    out = {}
    for side in ("buy", "sell"):
        w = _weights(rng)
        vol = dict(zip(BASE_CLASSES, allocate(volume, w)))
        # the price paid differs a little between classes
        aw = [x * rng.uniform(0.97, 1.03) for x in w]
        amt = dict(zip(BASE_CLASSES, allocate(amount, aw)))
        for figures in (vol, amt):
            for tot, parts in TOTALS.items():
                figures[tot] = sum(figures[p] for p in parts)
            figures[ALL] = sum(figures[c] for c in ("08", "10", "11", "09"))
        out["volume_" + side], out["amount_" + side] = vol, amt
    for kind in ("volume", "amount"):
        out[kind + "_net"] = {c: out[kind + "_buy"][c] - out[kind + "_sell"][c] for c in NET_CLASSES}
    return out


# Service field stems of the investor figures.
INVESTOR_STEMS = {"volume_buy": "F06507", "volume_sell": "F06505", "volume_net": "F06508",
                  "amount_buy": "F06510", "amount_sell": "F06509", "amount_net": "F06511"}


def investor_fields(figures: dict) -> dict:
    rec = {}
    for kind, stem in INVESTOR_STEMS.items():
        for sfx, value in figures[kind].items():
            rec[f"{stem}_{sfx}"] = value
    return rec


@lru_cache(maxsize=4096)
def stock_period(symbol: str, start, end, today):
    """Sums of a stock's daily figures over the trading days of [start, end]
    (None when it has none)."""
    days = g.stock_days(symbol, start, end, today)
    if not days:
        return None
    t = dict.fromkeys(("volume", "amount", "short_volume", "short_amount", "pre_closing",
                       "pre_block", "regular", "regular_block", "post_closing", "post_single",
                       "post_block"), 0)
    for day in days:
        d = g.stock_day(symbol, day)
        t["volume"] += d["volume"]
        t["amount"] += d["amount"]
        s = g.stock_short(symbol, day)
        t["short_volume"] += s["short_volume"]
        t["short_amount"] += s["short_amount"]
        for k, v in g.stock_sessions(symbol, day).items():
            if k != "post_price":
                t[k] += v
    t["pre_sum"] = t["pre_closing"] + t["pre_block"]
    t["regular_sum"] = t["regular"] + t["regular_block"]
    t["post_sum"] = t["post_closing"] + t["post_single"] + t["post_block"]
    t["blocks"] = t["pre_block"] + t["regular_block"] + t["post_block"]
    return t


def market_stocks(prefix):
    return ins.KOSPI_STOCKS if prefix == ins.KOSPI else ins.KOSDAQ_STOCKS


def market_period(prefix, start, end, today):
    """(volume, amount) of the whole market over the period."""
    vol = amt = 0
    for s in market_stocks(prefix):
        t = stock_period(s.symbol, start, end, today)
        if t:
            vol += t["volume"]
            amt += t["amount"]
    return vol, amt


def brokers(prefix, start, end, today) -> list:
    """Agency buy and sell volume and amount per member firm of the market."""
    vol, amt = market_period(prefix, start, end, today)
    if not vol:
        return []
    firms = [b for b in BROKERS if prefix in b[3]]
    rng = g.rng_of("brokers", prefix, start, end)
    agency_v, agency_a = round(vol * AGENCY_SHARE), round(amt * AGENCY_SHARE)
    out = [{"code": f[0], "name": f[1], "name_en": f[2]} for f in firms]
    for side in ("buy", "sell"):
        w = [rng.uniform(0.2, 3.0) for _ in firms]
        aw = [x * rng.uniform(0.95, 1.05) for x in w]
        for rec, v, a in zip(out, allocate(agency_v, w), allocate(agency_a, aw)):
            rec["volume_" + side], rec["amount_" + side] = v, a
    return out
