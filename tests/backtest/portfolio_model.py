"""A plain pandas model of the portfolio's table work: the fill-in of a
stock's result table for the portfolio's dates and the portfolio total.

It follows the rules step by step with the data-frame library's own
operations (zero-filled records of the layout, concatenation, addition by
date), the slow and obvious way, so that the module's tables can be compared
with it value for value and type for type, whichever way the module makes
them.
"""

from __future__ import annotations

import warnings
from functools import reduce

import numpy as np
import pandas as pd

from halvik._utils import _date2dt
from halvik.types import HalvikMissingPrice

TOTAL_COLS = ["POSITION", "FEE", "TRADE_TAX", "SLIPPAGE", "CASHFLOW", "CASH", "HIST_VALUE", "STOCK_VALUE",
              "TOTAL_VALUE", "REAL_PROFIT", "UNREAL_PROFIT", "PROFIT"]
CARRIED = ["PRICE", "POSITION", "AVG_PRICE", "CASH", "HIST_VALUE", "STOCK_VALUE", "TOTAL_VALUE", "UNREAL_PROFIT",
           "PROFIT", "HIGHWATERMARK", "DRAWDOWN"]


def _records(info, rows, symbol):
    """The rows (dicts of DATE and the carried columns) as a table made from
    zero-filled records of the layout `info`."""
    df = pd.DataFrame(np.zeros(len(rows), dtype=np.dtype(info)))
    for col in ["DATE"] + CARRIED:
        df[col] = np.array([r[col] for r in rows], dtype=df[col].dtype)
    df["SYMBOL"] = symbol
    return df


def _instant(stamp):
    """A DATE value as the table's array holds it: a time stamp with a time
    zone as its UTC time, without one."""
    return stamp.tz_convert(None) if stamp is not pd.NaT and stamp.tzinfo is not None else stamp


def model_fill_in(df_result, df_position, dates, daily_stock, info):
    """interpolate_df_result by the rules: the filled table, and the warnings
    it issues as (category, text) pairs."""
    if df_result["SYMBOL"].nunique(dropna=False) > 1:
        raise ValueError("not unique symbol")
    symbol = df_result.loc[0, "SYMBOL"]
    min_date = df_result["DATE"].min()
    days = [pd.Timestamp(_date2dt(d)) for d in dates]
    own = {_instant(t) for t in df_result["DATE"]}
    closes = {}
    if any(d < min_date or day not in own for d, day in zip(dates, days)):
        try:
            prices = daily_stock(symbol, min(days).date(), max(days).date())
        except Exception:
            prices = None
        if prices is not None:
            for day, close in zip(prices["DATE"], prices["CLOSE"]):
                closes.setdefault(day, int(close))

    # The table's rows in its order, each carried row placed in it: a day
    # after the current last row (or one that no row precedes, where only a
    # time of day put the element at or after the first DATE) is carried from
    # that last row and appended; a day between two rows is carried from the
    # latest row before it and goes right after that row.
    own_rows = df_result.to_dict("records")
    rows = list(own_rows)
    last = rows[-1]
    zeros, carried, missing = [], [], []
    for d, day in zip(dates, days):
        if d < min_date:
            zeros.append(dict(DATE=day, PRICE=closes.get(day)))
            own.add(day)
            continue
        if day in own:
            continue
        before = [r for r in rows if _instant(r["DATE"]) < day]
        after = last["DATE"] is pd.NaT or day > _instant(last["DATE"]) or not before
        # the latest row before the day; of rows of one date, the last
        prev = last if after else max(reversed(before), key=lambda r: _instant(r["DATE"]))
        if after:  # after the last day: the holding is what the lots hold
            position = int(df_position["QTY"].sum())
        else:
            position = int(prev["POSITION"])
        price = closes.get(day)
        if price is None:
            price = int(prev["PRICE"])
            missing.append(day)
        row = dict(DATE=day, PRICE=price, POSITION=position, CASH=int(prev["CASH"]),
                   HIST_VALUE=int(prev["HIST_VALUE"]))
        row["AVG_PRICE"] = (float(prev["AVG_PRICE"]) / (position / int(prev["POSITION"]))
                            if prev["POSITION"] != 0 and position != 0 else 0.0)
        row["STOCK_VALUE"] = price * position
        row["TOTAL_VALUE"] = row["CASH"] + row["STOCK_VALUE"]
        row["UNREAL_PROFIT"] = row["STOCK_VALUE"] - row["HIST_VALUE"]
        row["PROFIT"] = int(prev["PROFIT"]) + row["TOTAL_VALUE"] - int(prev["TOTAL_VALUE"])
        row["HIGHWATERMARK"] = max(row["TOTAL_VALUE"], int(prev["HIGHWATERMARK"]))
        row["DRAWDOWN"] = row["HIGHWATERMARK"] - row["TOTAL_VALUE"]
        if after:
            rows.append(row)
            last = row
        else:
            rows.insert(next(i for i, r in enumerate(rows) if r is prev) + 1, row)
        carried.append(row)
        own.add(day)

    zeros.sort(key=lambda r: r["DATE"])
    known = 0
    for z in zeros:
        if z["PRICE"] is None:
            z["PRICE"] = known
            missing.append(z["DATE"])
        known = z["PRICE"]
        z.update({c: 0 for c in CARRIED if c != "PRICE"})
    caught = []
    if missing:
        days_text = ", ".join(d.strftime("%Y-%m-%d") for d in sorted(set(missing)))
        caught.append((HalvikMissingPrice,
                       f"가격이 없는 날짜의 주식 종목 단축코드: {symbol} ({days_text}), 직전 가격으로 평가"))

    if not zeros and not carried:
        return df_result.reset_index(drop=True), caught
    parts = ([_records(info, zeros, symbol)] if zeros else []) + [df_result] + \
        ([_records(info, carried, symbol)] if carried else [])
    out = pd.concat(parts, ignore_index=True)
    # the table's rows and the carried ones in the order placed above
    number = {id(r): len(zeros) + k for k, r in enumerate(own_rows + carried)}
    order = list(range(len(zeros))) + [number[id(r)] for r in rows]
    return out.take(order).reset_index(drop=True), caught


def model_total(dict_df_result, init_cash, info):
    """calc_df_result_total by the rules."""
    tables = [t for k, t in dict_df_result.items() if k != "TOTAL"]
    dates = sorted(set(reduce(lambda x, y: x + y, [list(t["DATE"]) for t in tables])))
    total = pd.DataFrame(np.zeros(len(dates), dtype=np.dtype(info)))
    total["SYMBOL"] = "TOTAL"
    total["DATE"] = dates
    for col in TOTAL_COLS:
        summed = reduce(lambda a, b: a.add(b, fill_value=0), [t[col].set_axis(t["DATE"]) for t in tables])
        total[col] = summed.reindex(dates).to_numpy()
    total["CASH"] = total["CASH"] + init_cash
    total["TOTAL_VALUE"] = total["TOTAL_VALUE"] + init_cash
    total["HIGHWATERMARK"] = np.maximum.accumulate(np.array([init_cash] + list(total["TOTAL_VALUE"])))[1:]
    total["DRAWDOWN"] = total["HIGHWATERMARK"] - total["TOTAL_VALUE"]
    return total


def caught_warnings(fn, *args):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = fn(*args)
    return out, [(w.category, str(w.message)) for w in caught]
