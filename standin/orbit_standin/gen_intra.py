"""Deterministic intraday data of the stand-in: trade ticks of stocks, sector
indices and listed funds, and a stock's ten-level order book.

Everything is derived from the day's 10-second bars of `generator`, so the
ticks agree with the bars and with the daily row: the first continuous tick
trades at the day's open, the closing-auction match at the close, the
cumulative volume of the regular session equals the bars' volume.

A day's ticks, in time order (TIME is HHMMSScc):

- session 1 ("동시호가"): the opening call auction's expected price every
  minute 08:30-08:59 (stocks; 08:40-08:59 for indices and funds), change
  types 6-9 ("기세": a quoted price without a trade), volume and cumulative
  volume expected;
- session 2 ("접속"): one to three ticks per 10-second bar, 09:00:00.00 on
  (the first one the opening match, trade kind 3 "동시"), then the closing
  call auction's expected prices every 30 seconds 15:20-15:29 (session 1) and
  its match at 15:30:00.00 (trade kind 3);
- the close marker 31000000 (session 2, no volume);
- stocks only: the after-hours single-price matches every 10 minutes 16:10 to
  17:00 (session 3) and the after-hours close marker 41000000 (session 4).

Prices are on the tick grid and within the day's price limits; CHG, CHG_PCT
and CHG_TYPE are measured against the previous close. AMOUNT_ACC counts the
regular session only (the after-hours matches leave it unchanged).
"""

from __future__ import annotations

from functools import lru_cache

from . import generator as g
from . import instruments as ins

PRE_OPEN_STOCK = 8 * 3600 + 30 * 60     # 08:30:00
PRE_OPEN_OTHER = 8 * 3600 + 40 * 60     # 08:40:00
CLOSING_CALL = 15 * 3600 + 20 * 60      # 15:20:00
CLOSE_MARK = 31000000
AFTER_HOURS_MARK = 41000000

# a quoted (expected) price keeps the direction of its change type as "기세"
_QUOTED = {1: 6, 2: 7, 3: 3, 4: 8, 5: 9}


def _hms(seconds: float) -> int:
    """HHMMSScc of a time in seconds, hundredths kept."""
    whole = int(seconds)
    cc = int(round((seconds - whole) * 100))
    return g.hhmmsscc(whole) + min(cc, 99)


def _clip(x, lo, hi):
    return lo if x < lo else hi if x > hi else x


def _quote_path(rng, start, end, n, snap):
    """n expected prices drifting from `start` to `end` with some noise."""
    out = []
    for k in range(n):
        u = (k + 1) / n
        x = start + (end - start) * u + rng.gauss(0, abs(end - start) * 0.2 + 1e-9) * (1 - u)
        out.append(snap(x))
    out[-1] = snap(end)
    return out


# ---------------------------------------------------------------- stock ticks

@lru_cache(maxsize=32)
def stock_ticks(symbol: str, day) -> tuple:
    """Every tick of a stock's day, in time order, as service records."""
    d = g.stock_day(symbol, day)
    f = d["factor"]
    flat = d["flat"]
    prev, up, lo = d["prev"] * f, d["upper"] * f, d["lower"] * f
    o, c = d["open"] * f, d["close"] * f
    shares = d["shares"]
    bars = g.stock_bars(symbol, day)
    rng = g.rng_of("ticks", symbol, day.toordinal())

    def snap(x):
        return _clip(g.grid_near(max(x, 1), 1, flat), lo, up)

    out = []
    state = {"vacc": 0, "aacc": 0}

    def add(t, session, price, vol, kind, quoted=False, vacc=None):
        ct = g.chg_type(price, prev, up, lo)
        if quoted:
            ct = _QUOTED[ct]
        t_up = g.tick(price, flat)
        t_dn = g.tick(max(price - 1, 1), flat)
        if kind in (1, 2):  # bought at the ask
            ask, bid = price, price - t_dn
        else:
            ask, bid = price + t_up, price
        ask, bid = min(ask, up), max(bid, lo)
        out.append({
            "F16013": symbol, "F16604": 0, "F15312": session, "F30612": t,
            "F30613": price, "F30615": price - prev, "F30616": g.pct(price, prev),
            "F30614": ct, "F30618": vol,
            "F30617": state["vacc"] if vacc is None else vacc,
            "F15023": state["aacc"], "F15022": kind,
            "F14501": ask, "F14531": bid,
            "F14511": rng.randint(1, 400) * 10, "F14541": rng.randint(1, 400) * 10,
            "F15028": price * shares,
            "F15311": "KRX",  # a field the client does not ask for
        })

    # opening call auction: expected price and volume
    first_vol = bars[0][5]
    pre = _quote_path(rng, prev, o, 30, snap)
    for k, p in enumerate(pre):
        exp_vol = max(1, round(first_vol * (k + 1) / 30))
        add(_hms(PRE_OPEN_STOCK + 60 * k), 1, p, exp_vol, 3, quoted=True, vacc=exp_vol)

    # continuous session
    last = c
    for i, (t, bo, bh, bl, bc, v) in enumerate(bars[:-1]):
        pts = [bo] + ([bh] if bh != max(bo, bc) else []) + ([bl] if bl != min(bo, bc) else []) + [bc]
        pts = pts[:3] if len(pts) > 3 else pts
        if len(pts) > v:
            pts = pts[-v:] if v > 0 else []
        n = len(pts)
        for j, p in enumerate(pts):
            vol = v // n + (1 if j < v % n else 0)
            state["vacc"] += vol
            state["aacc"] += vol * p
            if i == 0 and j == 0:
                kind = 3
            else:
                kind = (1 if rng.random() < 0.9 else 2) if p >= last else (4 if rng.random() < 0.9 else 5)
            step = 10 / n
            at = t + j * step + (rng.uniform(0, 0.9 * step) if (i or j) else 0)
            add(_hms(at), 2, p, vol, kind)
            last = p

    # closing call auction: expected prices, then the match
    auction = bars[-1]
    exp = _quote_path(rng, last, c, 20, snap)
    for k, p in enumerate(exp):
        add(_hms(CLOSING_CALL + 30 * k), 1, p, auction[5], 3, quoted=True,
            vacc=state["vacc"] + auction[5])
    state["vacc"] += auction[5]
    state["aacc"] += auction[5] * c
    add(_hms(auction[0]), 2, c, auction[5], 3)
    add(CLOSE_MARK, 2, c, 0, 3)

    # after-hours single-price matches (within +/-10% of the close and the limits)
    ah_lo, ah_hi = max(lo, snap(c * 0.9)), min(up, snap(c * 1.1))
    p = c
    aacc = state["aacc"]
    for k in range(6):
        p = _clip(snap(p * (1 + rng.gauss(0, 0.002))), ah_lo, ah_hi)
        vol = max(1, round(auction[5] * rng.uniform(0.002, 0.02)))
        state["vacc"] += vol
        add(g.hhmmsscc(16 * 3600 + 600 * (k + 1)), 3, p, vol, 3)
    state["aacc"] = aacc
    add(AFTER_HOURS_MARK, 4, p, 0, 3)

    for serial, rec in enumerate(out, start=1):
        rec["F16604"] = serial
    return tuple(out)


def stock_hoga(symbol: str, day, today_seed) -> dict:
    """A snapshot of a stock's ten-level order book around the day's close."""
    d = g.stock_day(symbol, day)
    f = d["factor"]
    flat = d["flat"]
    c, up, lo = d["close"] * f, d["upper"] * f, d["lower"] * f
    rng = g.rng_of("hoga", symbol, day.toordinal(), today_seed)
    rec = {"F16012": ins.STOCKS[symbol].isin, "F16013": symbol}
    ask = min(c + g.tick(c, flat), up) if c < up else None
    bid = c if c > lo else None
    asks, bids = [], []
    for n in range(1, 11):
        if ask is not None and ask <= up:
            qty = rng.randint(1, 3000) * (10 if c < 100000 else 1)
            asks.append((ask, qty))
            ask = ask + g.tick(ask, flat) if ask < up else None
        else:
            asks.append((0, 0))
        if bid is not None and bid >= lo:
            qty = rng.randint(1, 3000) * (10 if c < 100000 else 1)
            bids.append((bid, qty))
            bid = bid - g.tick(bid - 1, flat) if bid > lo else None
        else:
            bids.append((0, 0))
    for n, ((ap, aq), (bp, bq)) in enumerate(zip(asks, bids), start=1):
        rec[f"F145{n:02d}"] = ap
        rec[f"F145{10 + n:02d}"] = aq
        rec[f"F145{30 + n:02d}"] = bp
        rec[f"F145{40 + n:02d}"] = bq
    rec["F14565"] = sum(q for _, q in asks)
    rec["F14567"] = sum(q for _, q in bids)
    rec["F14566"] = rng.randint(-5000, 5000)
    rec["F14568"] = rng.randint(-5000, 5000)
    rec["F15001"] = c  # a field the client does not ask for
    return rec


# ---------------------------------------------------------------- index and fund ticks

@lru_cache(maxsize=32)
def index_ticks(prefix: str, symbol: str, day) -> tuple:
    d = g.index_day(prefix, symbol, day)
    prev, o, c = d["prev"], d["open"], d["close"]
    bars = g.index_bars(prefix, symbol, day)
    rng = g.rng_of("idx-ticks", prefix, symbol, day.toordinal())
    scale = d["marketcap"] / c if c else 0

    def snap(x):
        return round(x, 2)

    out = []
    vacc = aacc = 0

    def add(t, session, level, vol, amount, vacc_, quoted=False):
        ct = g.chg_type(level, prev)
        out.append({
            "F16013": symbol, "F15312": session, "F30531": t, "F15313": level,
            "F15316": round(level - prev, 2), "F15326": g.pct(level, prev),
            "F15317": _QUOTED[ct] if quoted else ct, "F15314": vol, "F30544": amount,
            "F15315": vacc_, "F30546": aacc, "F15028": round(level * scale),
        })

    first_vol = bars[0][5]
    for k, p in enumerate(_quote_path(rng, prev, o, 20, snap)):
        v = max(1, round(first_vol * (k + 1) / 20))
        add(_hms(PRE_OPEN_OTHER + 60 * k), 1, p, v, 0, v, quoted=True)
    for t, bo, bh, bl, bc, v, a in g.with_amounts(bars):
        vacc += v
        aacc += a
        add(_hms(t), 2, bc, v, a, vacc)
    add(CLOSE_MARK, 2, c, 0, 0, vacc)
    return tuple(out)


@lru_cache(maxsize=32)
def fund_ticks(symbol: str, day) -> tuple:
    d = g.fund_day(symbol, day)
    prev, up, lo, o, c = d["prev"], d["upper"], d["lower"], d["open"], d["close"]
    shares = d["shares"]
    bars = g.fund_bars(symbol, day)
    rng = g.rng_of("fund-ticks", symbol, day.toordinal())

    def snap(x):
        return _clip(g.grid_near(max(x, 1)), lo, up)

    out = []
    vacc = aacc = 0

    def add(t, session, price, vol, vacc_, kind, quoted=False):
        ct = g.chg_type(price, prev, up, lo)
        out.append({
            "F16013": symbol, "F16604": 0, "F15312": session, "F30531": t, "F15313": price,
            "F15316": price - prev, "F15326": g.pct(price, prev),
            "F15317": _QUOTED[ct] if quoted else ct, "F15314": vol, "F15315": vacc_,
            "F15023": aacc, "F15022": kind,
            "F14501": min(price + g.tick(price), up), "F14531": max(price - g.tick(price - 1), lo),
            "F15028": price * shares,
        })

    first_vol = bars[0][5]
    for k, p in enumerate(_quote_path(rng, prev, o, 20, snap)):
        v = max(1, round(first_vol * (k + 1) / 20))
        add(_hms(PRE_OPEN_OTHER + 60 * k), 1, p, v, v, 3, quoted=True)
    last = o
    for i, (t, bo, bh, bl, bc, v) in enumerate(bars):
        vacc += v
        aacc += v * bc
        kind = 3 if i in (0, len(bars) - 1) else 1 if bc >= last else 4
        add(_hms(t + (rng.uniform(0, 9) if 0 < i < len(bars) - 1 else 0)), 2, bc, v, vacc, kind)
        last = bc
    add(CLOSE_MARK, 2, c, 0, vacc, 3)
    for serial, rec in enumerate(out, start=1):
        rec["F16604"] = serial
    return tuple(out)
