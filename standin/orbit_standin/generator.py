"""Deterministic market data of the stand-in.

Every value is a pure function of the instrument and the day: the same
question always gets the same answer, whatever span it is asked for.

Price model. The log level of an instrument on a trading day is a Brownian
bridge between monthly anchors (the anchor of a month sits on its first
trading day and is itself a smooth pseudo-random function of the month), so
any day is computed from its own month alone, never by replaying the history.
Stock prices are then put on the exchange's tick grid (the grid in force since
2023, for every year; ETFs and ETNs on a flat 5-won grid). Ordinary days move
well inside the +/-30% price limits; the only limit closes are the fixed days
of `instruments.UPPER_LIMIT_DAYS` / `LOWER_LIMIT_DAYS`. The upper limit is the
highest grid price not above 1.3 x the previous close, the lower limit the
lowest grid price not below 0.7 x the previous close.

Balances (short, lending, margin) are bridged levels of the same kind, and the
daily changes are the differences between consecutive days, so balances,
previous balances and changes always agree.
"""

from __future__ import annotations

import datetime as _dt
import hashlib
import math
import random
from functools import lru_cache

from . import instruments as ins
from .krx_calendar import month_days, prev_trading_day, trading_days

# Short selling was suspended on the whole market during these spans (only
# the market makers' residual remains, which the stand-in shows as zero).
SHORT_BAN_PERIODS = ((_dt.date(2020, 3, 16), _dt.date(2021, 5, 2)),
                     (_dt.date(2023, 11, 6), _dt.date(2025, 3, 28)))

FLAT_TICK = {"EF": 5, "EN": 5}


# ---------------------------------------------------------------- randomness

def seed_of(*parts) -> int:
    text = "|".join(str(p) for p in parts).encode()
    return int.from_bytes(hashlib.blake2b(text, digest_size=8).digest(), "big")


def rng_of(*parts) -> random.Random:
    return random.Random(seed_of(*parts))


class _Stream:
    """A day's share of its month's random numbers (one generator per month
    instead of one per day keeps the daily rows cheap)."""

    __slots__ = ("_u", "_i")

    def __init__(self, uniforms):
        self._u, self._i = uniforms, 0

    def random(self) -> float:
        v = self._u[self._i]
        self._i += 1
        return v

    def uniform(self, a, b) -> float:
        return a + (b - a) * self.random()

    def gauss(self, mu, sigma) -> float:
        u1 = self.random() or 1e-12
        u2 = self.random()
        return mu + sigma * math.sqrt(-2.0 * math.log(u1)) * math.cos(2.0 * math.pi * u2)


@lru_cache(maxsize=20000)
def _month_uniforms(key, year, month, n):
    rng = rng_of(key, "u", year, month)
    return {d: tuple(rng.random() for _ in range(n)) for d in month_days(year, month)}


def day_rng(key, day, n: int = 24) -> _Stream:
    return _Stream(_month_uniforms(key, day.year, day.month, n)[day])


def _clip(x, lo, hi):
    return lo if x < lo else hi if x > hi else x


# ---------------------------------------------------------------- tick grid

def tick(price, flat: int | None = None) -> int:
    if flat:
        return flat
    if price < 20000:
        return 1 if price < 2000 else 5 if price < 5000 else 10
    if price < 200000:
        return 50 if price < 50000 else 100
    return 500 if price < 500000 else 1000


def on_grid(price, flat: int | None = None) -> bool:
    return price > 0 and price % tick(price, flat) == 0


def _valid(p, ratio, flat):
    return on_grid(p, flat) and (ratio == 1 or on_grid(p * ratio, flat))


def _step(x, ratio, flat):
    t = tick(x, flat)
    if ratio == 1:
        return t
    t_r = tick(x * ratio, flat)
    need = t_r // math.gcd(ratio, t_r)
    return t * need // math.gcd(t, need)


# The grid functions take a price as a value x/den (den > 1 only with an integer x), so
# that limit prices are exact. With ratio 1 the nearest multiple of the tick at
# x is always on the grid (every band edge is a multiple of both ticks around
# it); with a ratio the result must also be on the grid once multiplied.

def grid_down(x, ratio: int = 1, flat: int | None = None, den: int = 1) -> int:
    """Highest grid price <= x/den (with a ratio: whose multiple is on the grid too)."""
    s = _step(x / den, ratio, flat)
    p = max(s, math.floor(x / s) * s if den == 1 else x // (den * s) * s)
    while not _valid(p, ratio, flat):
        s = _step(p - 1, ratio, flat)
        p = (p - 1) // s * s
    return int(p)


def grid_up(x, ratio: int = 1, flat: int | None = None, den: int = 1) -> int:
    s = _step(x / den, ratio, flat)
    p = max(s, math.ceil(x / s) * s if den == 1 else -(-x // (den * s)) * s)
    while not _valid(p, ratio, flat):
        s = _step(p + 1, ratio, flat)
        p = -(-(p + 1) // s) * s
    return int(p)


def grid_near(x, ratio: int = 1, flat: int | None = None) -> int:
    if ratio == 1:
        t = tick(x, flat)
        return max(t, int(math.floor(x / t + 0.5)) * t)
    lo, hi = grid_down(x, ratio, flat), grid_up(x, ratio, flat)
    return lo if x - lo <= hi - x else hi


def upper_limit(prev_close: int, ratio: int = 1, flat: int | None = None) -> int:
    return grid_down(prev_close * 13, ratio, flat, den=10)


def lower_limit(prev_close: int, ratio: int = 1, flat: int | None = None) -> int:
    return grid_up(prev_close * 7, ratio, flat, den=10)


def chg_type(close, base, upper=None, lower=None) -> int:
    if upper is not None and close == upper:
        return 1
    if lower is not None and close == lower:
        return 4
    return 2 if close > base else 5 if close < base else 3


def pct(close, base) -> float:
    return round((close - base) / base * 100, 2) if base else 0.0


# ---------------------------------------------------------------- level paths

def _year_z(key, year):
    return _clip(rng_of(key, "y", year).gauss(0, 1), -2.2, 2.2)


def _anchor(key, year, month, amp_y, amp_m):
    f = (month - 1) / 12
    z = _year_z(key, year) * (1 - f) + _year_z(key, year + 1) * f
    n = _clip(rng_of(key, "m", year, month).gauss(0, 1), -2.5, 2.5)
    return amp_y * z + amp_m * n


@lru_cache(maxsize=20000)
def _month_path(key, year, month, vol, amp_y, amp_m):
    """Log deviation from the instrument's level on each trading day of a
    month: a bridge from this month's anchor to the next month's."""
    days = month_days(year, month)
    a0 = _anchor(key, year, month, amp_y, amp_m)
    ny, nm = (year + 1, 1) if month == 12 else (year, month + 1)
    a1 = _anchor(key, ny, nm, amp_y, amp_m)
    rng = rng_of(key, "b", year, month)
    k = len(days)
    w = [0.0]
    for _ in range(k):
        w.append(w[-1] + _clip(rng.gauss(0, vol), -3.5 * vol, 3.5 * vol))
    drift = w[k] - (a1 - a0)
    return {d: a0 + w[i] - i / k * drift for i, d in enumerate(days)}


def level(key, day, vol, amp_y=0.30, amp_m=0.05) -> float:
    return _month_path(key, day.year, day.month, vol, amp_y, amp_m)[day]


# ---------------------------------------------------------------- stocks

def split_factor(symbol: str, day) -> int:
    if symbol == ins.SPLIT_SYMBOL and day < ins.SPLIT_DATE:
        return ins.SPLIT_RATIO
    return 1


_FORCED = {**{d: 1 for d in ins.UPPER_LIMIT_DAYS}, **{d: -1 for d in ins.LOWER_LIMIT_DAYS}}
_SHOCK = {1: math.log(1.3), -1: math.log(0.7)}


def _forced(symbol, day):
    return _FORCED.get(day) if symbol == ins.LIMIT_SYMBOL else None


def _shock(symbol, day):
    if symbol != ins.LIMIT_SYMBOL:
        return 0.0
    return sum(_SHOCK[v] for d, v in _FORCED.items() if d <= day)


@lru_cache(maxsize=262144)
def stock_close(symbol: str, day) -> int:
    """Adjusted close of a stock on a trading day."""
    s = ins.STOCKS[symbol]
    flat = FLAT_TICK.get(s.sec_type)
    ratio = split_factor(symbol, day)
    forced = _forced(symbol, day)
    if forced:
        prev = stock_close(symbol, prev_trading_day(day))
        return upper_limit(prev, ratio, flat) if forced > 0 else lower_limit(prev, ratio, flat)
    x = level(("stk", symbol), day, s.vol) + _shock(symbol, day)
    return grid_near(s.price * math.exp(x), ratio, flat)


# (room for the days of 100 stocks over five years, so that a series asked
# again is answered from memory, as a service answers from its store)
@lru_cache(maxsize=131072)
def stock_day(symbol: str, day) -> dict:
    """Everything the daily paths say about one stock on one trading day.
    Prices are adjusted; `factor` turns them into traded prices."""
    s = ins.STOCKS[symbol]
    flat = FLAT_TICK.get(s.sec_type)
    ratio = split_factor(symbol, day)
    prev_day = prev_trading_day(day)
    p = stock_close(symbol, prev_day)
    c = stock_close(symbol, day)
    up, lo = upper_limit(p, ratio, flat), lower_limit(p, ratio, flat)
    forced = _forced(symbol, day)
    rng = day_rng(("stk-day", symbol), day)
    sig = s.vol
    move = math.log(c / p)
    if forced and forced > 0:
        o = grid_near(p * math.exp(rng.uniform(0.02, 0.2)), ratio, flat)
        o = _clip(o, lo, c)
        h = c
        l = min(o, grid_near(o * math.exp(-abs(rng.gauss(0, sig))), ratio, flat))
        l = max(l, lo)
    elif forced:
        o = grid_near(p * math.exp(-rng.uniform(0.02, 0.2)), ratio, flat)
        o = _clip(o, c, up)
        l = c
        h = max(o, grid_near(o * math.exp(abs(rng.gauss(0, sig))), ratio, flat))
        h = min(h, up)
    else:
        o = grid_near(p * math.exp(0.3 * move + rng.gauss(0, 0.3 * sig)), ratio, flat)
        o = _clip(o, grid_up(p * 0.8, ratio, flat), grid_down(p * 1.2, ratio, flat))
        h = grid_near(max(o, c) * math.exp(abs(rng.gauss(0, 0.6 * sig))), ratio, flat)
        l = grid_near(min(o, c) * math.exp(-abs(rng.gauss(0, 0.6 * sig))), ratio, flat)
        h = _clip(max(h, o, c), 0, up)
        l = _clip(min(l, o, c), lo, h)
    f = ratio
    shares = s.shares // f
    boost = 3.0 if forced else 1.0 + 6.0 * abs(move)
    volume = max(1, round(s.shares * s.turnover * math.exp(rng.gauss(0, 0.45)) * boost / f))
    vwap = f * (o + h + l + 2 * c) / 5
    if day == ins.SPLIT_DATE and symbol == ins.SPLIT_SYMBOL:
        ex = "99"
    elif s.dividend and s.sec_type == "ST" and day == _last_day_of_year(day.year):
        ex = "02"
    elif s.sec_type == "EF" and day.month in (1, 4, 7, 10) and day == month_days(day.year, day.month)[-1]:
        ex = "03"
    else:
        ex = "00"
    return {
        "day": day, "prev_day": prev_day, "factor": f, "shares": shares, "flat": flat,
        "open": o, "high": h, "low": l, "close": c, "prev": p, "upper": up, "lower": lo,
        "chg": c - p, "chg_pct": pct(c, p), "chg_type": chg_type(c, p, up, lo),
        "volume": volume, "amount": int(volume * vwap), "ex_event": ex,
        "marketcap": c * f * shares,
    }


def _last_day_of_year(year):
    return month_days(year, 12)[-1]


def stock_days(symbol: str, start, end, today) -> list:
    """Trading days on which the stock has data within [start, end]."""
    s = ins.STOCKS.get(symbol)
    if s is None:
        return []
    start = max(start, s.listed, ins.HISTORY_START)
    return trading_days(start, min(end, today))


def _bal_level(kind, symbol, day, base_ratio, vol=0.03):
    return base_ratio * math.exp(level((kind, symbol), day, vol, amp_y=0.5, amp_m=0.15))


@lru_cache(maxsize=50000)
def _balance(kind, symbol, day, base_ratio):
    d = stock_day(symbol, day)
    return round(d["shares"] * _bal_level(kind, symbol, day, base_ratio))


def _ratio_of(symbol, kind, lo, hi):
    return rng_of("ratio", kind, symbol).uniform(lo, hi)


def short_banned(day) -> bool:
    return any(a <= day <= b for a, b in SHORT_BAN_PERIODS)


def stock_short(symbol, day) -> dict:
    d = stock_day(symbol, day)
    f = d["factor"]
    rng = day_rng(("short", symbol), day)
    if short_banned(day):
        sv = 0
    else:
        sv = round(d["volume"] * rng.uniform(0.003, 0.06))
    avg = grid_near(f * (d["low"] + (d["high"] - d["low"]) * rng.uniform(0.2, 0.8)), 1, d["flat"])
    base = _ratio_of(symbol, "short", 0.001, 0.012)
    acc = _balance("short-bal", symbol, day, base)
    close_n = d["close"] * f
    return {
        "short_volume": sv, "short_amount": sv * avg, "short_avg_price": avg if sv else 0,
        "short_volume_acc": acc, "short_amount_acc": acc * close_n,
        "short_ratio": round(acc / d["shares"] * 100, 2),
    }


def stock_lend(symbol, day) -> dict:
    d = stock_day(symbol, day)
    pd_ = stock_day(symbol, d["prev_day"])
    base = _ratio_of(symbol, "lend", 0.005, 0.06)
    acc = _balance("lend-bal", symbol, day, base)
    prev = _balance("lend-bal", symbol, d["prev_day"], base)
    if pd_["factor"] > d["factor"]:
        prev *= pd_["factor"] // d["factor"]
    chg = acc - prev
    extra = round(acc * day_rng(("lend", symbol), day).uniform(0.002, 0.02))
    new = max(chg, 0) + extra
    amount_acc = acc * d["close"] * d["factor"]
    amount_prev = prev * pd_["close"] * d["factor"]
    return {
        "new": new, "repay": new - chg, "chg": chg, "prev": prev, "acc": acc,
        "ratio": round(acc / d["shares"] * 100), "amount_acc": amount_acc,
        "amount_chg": amount_acc - amount_prev,
    }


def stock_margin(symbol, day) -> dict:
    d = stock_day(symbol, day)
    pd_ = stock_day(symbol, d["prev_day"])
    close_n, prev_close_n = d["close"] * d["factor"], pd_["close"] * d["factor"]
    out = {}
    rng = day_rng(("margin", symbol), day)
    for side, lo, hi in (("long", 0.002, 0.03), ("short", 0.00002, 0.0004)):
        base = _ratio_of(symbol, "margin-" + side, lo, hi)
        acc = _balance("margin-" + side, symbol, day, base)
        prev = _balance("margin-" + side, symbol, d["prev_day"], base)
        if pd_["factor"] > d["factor"]:
            prev *= pd_["factor"] // d["factor"]
        chg = acc - prev
        new = max(chg, 0) + round(acc * rng.uniform(0.005, 0.03))
        repay = new - chg
        out[side] = {
            "new_v": new, "new_a": new * close_n, "repay_v": repay, "repay_a": repay * close_n,
            "chg_v": chg, "chg_a": acc * close_n - prev * prev_close_n,
            "acc_v": acc, "acc_a": acc * close_n,
            "supply": round(new / d["volume"] * 100, 2) if d["volume"] else 0.0,
            "ratio": round(acc / d["shares"] * 100, 2),
        }
    return out


def stock_sessions(symbol, day) -> dict:
    """The day's volume split by trading session (traded shares)."""
    d = stock_day(symbol, day)
    v = d["volume"]
    rng = day_rng(("sessions", symbol), day)
    pre_close = round(v * rng.uniform(0.0, 0.004))
    post_close = round(v * rng.uniform(0.002, 0.015))
    post_single = round(v * rng.uniform(0.001, 0.01))
    blocks = [round(v * rng.uniform(0.01, 0.08)) if rng.random() < 0.15 else 0 for _ in range(3)]
    regular = v - pre_close - post_close - post_single - sum(blocks)
    close_n = d["close"] * d["factor"]
    post_price = grid_near(close_n * math.exp(rng.gauss(0, 0.006)), 1, d["flat"])
    post_price = _clip(post_price, grid_up(close_n * 0.9, 1, d["flat"]), grid_down(close_n * 1.1, 1, d["flat"]))
    return {
        "pre_closing": pre_close, "pre_block": blocks[0], "regular": regular,
        "regular_block": blocks[1], "post_closing": post_close, "post_single": post_single,
        "post_block": blocks[2], "post_price": post_price,
    }


# ---------------------------------------------------------------- indices, funds

def _index_close(prefix, idx, day):
    return round(idx.level * math.exp(level(("idx", prefix, idx.symbol), day, idx.vol, 0.18, 0.03)), 2)


@lru_cache(maxsize=50000)
def index_day(prefix: str, symbol: str, day) -> dict:
    idx = ins.INDICES[prefix][symbol]
    c = _index_close(prefix, idx, day)
    prev_day = prev_trading_day(day)
    p = _index_close(prefix, idx, prev_day)
    rng = day_rng(("idx-day", prefix, symbol), day)
    sig = idx.vol
    o = round(p * math.exp(0.3 * math.log(c / p) + rng.gauss(0, 0.3 * sig)), 2)
    h = round(max(o, c) * math.exp(abs(rng.gauss(0, 0.5 * sig))), 2)
    l = round(min(o, c) * math.exp(-abs(rng.gauss(0, 0.5 * sig))), 2)
    scale = c / idx.level
    turnover = 0.006 * math.exp(rng.gauss(0, 0.3))
    volume = round(idx.shares * turnover)
    amount = round(idx.marketcap * scale * turnover * 0.55)
    marketcap = round(idx.marketcap * scale)
    short_v = 0 if short_banned(day) else round(volume * rng.uniform(0.01, 0.05))
    return {
        "day": day, "prev_day": prev_day, "open": o, "high": h, "low": l, "close": c, "prev": p,
        "chg": round(c - p, 2), "chg_pct": pct(c, p), "chg_type": chg_type(c, p),
        "volume": volume, "amount": amount, "marketcap": marketcap, "shares": idx.shares,
        "foreign_ratio": round(30 + 4 * level(("idx-for", prefix, symbol), day, 0.01, 0.2, 0.05), 2),
        "float_marketcap": round(marketcap * 0.62), "float_shares": round(idx.shares * 0.66),
        "short_volume": short_v, "short_amount": round(short_v * amount / volume) if volume else 0,
    }


def index_days(prefix, symbol, start, end, today) -> list:
    if symbol not in ins.INDICES.get(prefix, {}):
        return []
    return trading_days(max(start, ins.HISTORY_START), min(end, today))


# Investor classes, in the service's suffix numbering.
INSTITUTION_SUBCLASSES = ("01", "02", "03", "04", "05", "06", "13", "07")


def index_investors(prefix, symbol, day) -> dict:
    """Net volume and amount per investor-class suffix; the classes sum to
    zero, the institutions' total is the sum of its sub-classes and the
    foreigners' total the sum of registered and other."""
    d = index_day(prefix, symbol, day)
    rng = day_rng(("investors", prefix, symbol), day, 48)
    avg = d["amount"] / d["volume"] if d["volume"] else 1.0
    scale = d["volume"] * 0.02
    vol, amt = {}, {}
    for sfx in INSTITUTION_SUBCLASSES + ("14", "15", "09"):
        v = round(rng.gauss(0, scale * (0.2 if sfx in ("02", "04", "05", "13", "15") else 0.6)))
        vol[sfx] = v
        amt[sfx] = round(v * avg * math.exp(rng.gauss(0, 0.1)))
    for tot, parts in (("08", INSTITUTION_SUBCLASSES), ("11", ("14", "15"))):
        vol[tot] = sum(vol[p] for p in parts)
        amt[tot] = sum(amt[p] for p in parts)
    vol["10"] = -(vol["08"] + vol["11"] + vol["09"])
    amt["10"] = -(amt["08"] + amt["11"] + amt["09"])
    return {"volume": vol, "amount": amt}


def _fund_close(fund, day):
    return grid_near(fund.price * math.exp(level(("fund", fund.symbol), day, fund.vol, 0.12, 0.03)))


@lru_cache(maxsize=50000)
def fund_day(symbol: str, day) -> dict:
    fund = ins.FUND_BY_CODE[symbol]
    c = _fund_close(fund, day)
    prev_day = prev_trading_day(day)
    p = _fund_close(fund, prev_day)
    up, lo = upper_limit(p), lower_limit(p)
    rng = day_rng(("fund-day", symbol), day)
    o = _clip(grid_near(p * math.exp(rng.gauss(0, 0.002))), lo, up)
    h = min(up, max(o, c, grid_near(max(o, c) * (1 + abs(rng.gauss(0, 0.003))))))
    l = max(lo, min(o, c, grid_near(min(o, c) * (1 - abs(rng.gauss(0, 0.003))))))
    volume = max(1, round(fund.shares * 0.0008 * math.exp(rng.gauss(0, 0.6))))
    ex = "03" if day.month in (3, 9) and day == month_days(day.year, day.month)[-1] else "00"
    return {
        "day": day, "prev_day": prev_day, "open": o, "high": h, "low": l, "close": c, "prev": p,
        "upper": up, "lower": lo, "chg": c - p, "chg_pct": pct(c, p),
        "chg_type": chg_type(c, p, up, lo), "volume": volume,
        "amount": int(volume * (o + h + l + 2 * c) / 5), "ex_event": ex,
        "marketcap": c * fund.shares, "shares": fund.shares,
    }


def fund_days(symbol, start, end, today) -> list:
    if symbol not in ins.FUND_BY_CODE:
        return []
    return trading_days(max(start, ins.HISTORY_START), min(end, today))


# ---------------------------------------------------------------- intraday bars

SESSION_START = 9 * 3600
CONTINUOUS_BARS_10S = 2280          # 09:00:00 .. 15:19:50
CLOSE_AUCTION = 15 * 3600 + 30 * 60  # 15:30:00


def hhmmsscc(seconds: int) -> int:
    h, rem = divmod(seconds, 3600)
    m, s = divmod(rem, 60)
    return h * 1000000 + m * 10000 + s * 100


def _path(rng, o, h, l, c, n):
    """n+1 points from o to c that stay within [l, h] and touch both."""
    w = [0.0]
    for _ in range(n):
        w.append(w[-1] + rng.gauss(0, 1))
    end = w[-1]
    b = [w[j] - j / n * end for j in range(n + 1)]
    bmax = max(b) or 1.0
    bmin = min(b) or -1.0
    out = []
    for j, x in enumerate(b):
        lin = o + (c - o) * j / n
        out.append(lin + x / bmax * (h - lin) if x >= 0 else lin + x / bmin * (l - lin))
    return out


def _bars_10s(rng, o, h, l, c, vol_total, rounder):
    """(time, open, high, low, close, volume) of every 10-second bar of a
    regular session, the closing auction bar last; bars without volume are
    left out."""
    n = CONTINUOUS_BARS_10S
    raw = _path(rng, o, h, l, c, 2 * n)
    pts = [rounder(x) for x in raw]
    pts[0], pts[-1] = o, c
    inner = range(1, len(raw) - 1)
    hi_j = max(inner, key=raw.__getitem__)
    lo_j = min(inner, key=raw.__getitem__)
    pts[hi_j], pts[lo_j] = h, l
    weights = []
    for i in range(n):
        u = i / n
        shape = 1.0 + 3.0 * (1 - u) ** 8 + 1.5 * u ** 6
        weights.append(shape * math.exp(rng.gauss(0, 0.7)) * (rng.random() > 0.03))
    auction_share = 0.06
    cont_total = vol_total - round(vol_total * auction_share)
    wsum = sum(weights) or 1.0
    vols = [int(cont_total * w / wsum) for w in weights]
    # the opening bar and the bars that reach the day's high and low trade
    for i in {0, min(hi_j // 2, n - 1), min(lo_j // 2, n - 1)}:
        vols[i] = max(vols[i], 1)
    auction_vol = max(1, vol_total - sum(vols))
    bars = []
    for i in range(n):
        a, b_, prev = pts[2 * i + 1], pts[2 * i + 2], pts[2 * i]
        if vols[i] <= 0:
            continue
        bars.append((SESSION_START + 10 * i, prev, max(prev, a, b_), min(prev, a, b_), b_, vols[i]))
    bars.append((CLOSE_AUCTION, c, c, c, c, auction_vol))
    return bars


@lru_cache(maxsize=64)
def stock_bars(symbol: str, day) -> tuple:
    """10-second bars of a stock's regular session (traded prices)."""
    d = stock_day(symbol, day)
    f = d["factor"]
    o, h, l, c = (d[k] * f for k in ("open", "high", "low", "close"))
    vol = stock_sessions(symbol, day)["regular"]
    rng = rng_of("bars", symbol, day.toordinal())
    flat = d["flat"]
    return tuple(_bars_10s(rng, o, h, l, c, vol, lambda x: grid_near(x, 1, flat)))


@lru_cache(maxsize=64)
def index_bars(prefix: str, symbol: str, day) -> tuple:
    d = index_day(prefix, symbol, day)
    rng = rng_of("idx-bars", prefix, symbol, day.toordinal())
    return tuple(_bars_10s(rng, d["open"], d["high"], d["low"], d["close"], d["volume"],
                           lambda x: round(x, 2)))


@lru_cache(maxsize=64)
def fund_bars(symbol: str, day) -> tuple:
    d = fund_day(symbol, day)
    rng = rng_of("fund-bars", symbol, day.toordinal())
    return tuple(_bars_10s(rng, d["open"], d["high"], d["low"], d["close"], d["volume"],
                           lambda x: grid_near(x)))


def to_minutes(bars) -> list:
    """1-minute bars from 10-second bars, each labelled with its minute."""
    out = []
    for t, o, h, l, c, v in bars:
        minute = t - t % 60
        if out and out[-1][0] == minute:
            m = out[-1]
            out[-1] = (minute, m[1], max(m[2], h), min(m[3], l), c, m[5] + v, m[6] + _amount(o, h, l, c, v))
        else:
            out.append((minute, o, h, l, c, v, _amount(o, h, l, c, v)))
    return out


def _amount(o, h, l, c, v):
    return int(v * (o + h + l + c) / 4)


def with_amounts(bars) -> list:
    return [(t, o, h, l, c, v, _amount(o, h, l, c, v)) for t, o, h, l, c, v in bars]
