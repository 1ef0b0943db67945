"""Helpers of the backtest tests: a plain pandas model of one booked day, a
stand-in daily price query, and a logger that keeps its lines.

The model follows the booking rules step by step with the data-frame
library's own operations (the slow, obvious way), so the module's booking can
be compared with it row by row, bit for bit and type for type.
"""

from __future__ import annotations

import datetime
import logging
import math
import os
import sys

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "standin"))

from orbit_standin import generator as _gen  # noqa: E402
from orbit_standin import instruments as _ins  # noqa: E402

CLOSE_TEXT = "정리 매매: 주문수량 무시하고 잔고 매도"
SHORT_TEXT = "공매도 금지 오류: 매도 수량이 현재 보유수량보다 큼"
LOAN_TEXT = "융자 금지 오류: 매매가능 현금 미보유"


# --------------------------------------------------------------------- logging

class LineLogger(logging.Logger):
    """A logger that keeps (level name, message) of every line it accepts."""

    def __init__(self, name="solobook-test"):
        super().__init__(name, logging.INFO)
        self.lines = []

    def handle(self, record):
        self.lines.append((record.levelname, record.getMessage()))

    def texts(self, level=None):
        return [m for lv, m in self.lines if level is None or lv == level]


# ------------------------------------------------------------------- the model

def model_book_day(date_dt, symbol, order, price, df_result, df_position, init_cash, trade_close,
                   allow_loan, broker_fee_percent, exchange_fee_percent, trade_tax_percent, slippage_tick,
                   ticksize, events):
    """One booked day the plain pandas way.  `events` receives
    ("warn", category name, message) and ("info" | "warning", text)."""
    day = f"{date_dt:%Y-%m-%d}"
    df_result_dtypes = df_result.dtypes.to_dict()
    df_position_dtypes = df_position.dtypes.to_dict()
    df_position = df_position.copy()
    if len(df_position) > 0:
        prev_position = df_position.QTY.sum()
        prev_avg_price = df_position.HIST_VALUE.sum() / prev_position
    else:
        prev_position, prev_avg_price = 0, 0.0
    if len(df_result) > 0:
        prev_cash = df_result.CASH.iloc[-1]
        prev_total_value = df_result.TOTAL_VALUE.iloc[-1]
        prev_profit = df_result.PROFIT.iloc[-1]
    else:
        prev_cash = prev_total_value = init_cash
        prev_profit = 0

    def calculate_cash():
        if qty > 0:
            trade_price = price + slippage_tick * ticksize(price)
        elif qty < 0:
            trade_price = price - slippage_tick * ticksize(price, up=False)
        else:
            trade_price = 0
        trade_amount = qty * trade_price
        broker_fee = math.ceil(abs(trade_amount) * broker_fee_percent * 0.01)
        exchange_fee = math.ceil(abs(trade_amount) * exchange_fee_percent * 0.01)
        fee = broker_fee + exchange_fee
        trade_tax = 0
        if qty < 0:
            trade_tax = math.ceil(abs(trade_amount) * trade_tax_percent * 0.01)
        cashflow = -trade_amount - fee - trade_tax
        return trade_price, fee, trade_tax, cashflow, prev_cash + cashflow

    def refuse(category, text):
        events.append(("warn", category, text))
        events.append(("warning", f"[{day}] <{category}> {text}"))

    qty = order
    if trade_close:
        events.append(("info", CLOSE_TEXT))
        qty = -prev_position
    position = prev_position + qty
    if position < 0:
        refuse("HalvikNotAllowShort", SHORT_TEXT)
        qty, position = 0, prev_position
    trade_price, fee, trade_tax, cashflow, cash = calculate_cash()
    # only a trade that takes money out and leaves the cash below zero needs a loan
    if cashflow < 0 and cash < 0 and not allow_loan:
        refuse("HalvikNotAllowLoan", LOAN_TEXT)
        qty, position = 0, prev_position
        trade_price, fee, trade_tax, cashflow, cash = calculate_cash()

    if qty == 0:
        avg_price, real_profit, slippage = prev_avg_price, 0, 0
    elif qty > 0:
        row = [pd.Timestamp(date_dt), symbol, int(qty), int(trade_price), int(qty * trade_price), int(fee), True]
        df_position = pd.concat([pd.DataFrame([row], columns=df_position.columns), df_position])
        avg_price = (df_position.QTY * df_position.TRADE_PRICE).sum() / df_position.QTY.sum()
        real_profit = -fee
        slippage = abs((trade_price - price) * qty)
    else:
        qty_remain = qty
        buy_values = []
        for k, q in enumerate(df_position.to_dict("records")):
            s = q["QTY"] + qty_remain
            if s > 0:
                old_qty = df_position.iloc[k, 2]
                df_position.iloc[k, 2] = old_qty + qty_remain
                cur_qty = df_position.iloc[k, 2]
                df_position.iloc[k, 4] = cur_qty * q["TRADE_PRICE"]
                new_ratio = cur_qty / old_qty
                df_position.iloc[k, 5] = int(new_ratio * df_position.iloc[k, 5])
                buy_values.append(abs(qty_remain) * q["TRADE_PRICE"])
                break
            df_position.iloc[k, 6] = False
            if s == 0:
                buy_values.append(abs(qty_remain) * q["TRADE_PRICE"])
                break
            qty_remain += q["QTY"]
            buy_values.append(q["QTY"] * q["TRADE_PRICE"])
        df_position = df_position[df_position.NOT_DELETE]
        if len(df_position) == 0:
            avg_price = 0.0
        else:
            avg_price = (df_position.QTY * df_position.TRADE_PRICE).sum() / df_position.QTY.sum()
        real_profit = cashflow - sum(buy_values)
        slippage = abs((price - trade_price) * qty)

    hist_value = int(position * avg_price)
    stock_value = position * price
    unreal_profit = stock_value - hist_value
    total_value = cash + stock_value
    value_change = total_value - prev_total_value
    if len(df_result) > 0:
        prev_hwm = df_result.HIGHWATERMARK.iloc[-1]
        highwatermark = prev_hwm if prev_hwm > total_value else total_value
    else:
        highwatermark = init_cash
    drawdown = highwatermark - total_value
    profit = prev_profit + value_change
    new_row = pd.Series({
        "DATE": pd.Timestamp(date_dt), "SYMBOL": symbol, "PRICE": price, "ORDER": order, "QTY": qty,
        "TRADE_PRICE": trade_price, "FEE": fee, "TRADE_TAX": trade_tax, "SLIPPAGE": slippage,
        "CASHFLOW": cashflow, "CASH": cash, "POSITION": position, "AVG_PRICE": avg_price,
        "HIST_VALUE": hist_value, "STOCK_VALUE": stock_value, "TOTAL_VALUE": total_value,
        "REAL_PROFIT": real_profit, "UNREAL_PROFIT": unreal_profit, "PROFIT": profit,
        "HIGHWATERMARK": highwatermark, "DRAWDOWN": drawdown,
    })
    df_result = pd.concat([df_result, new_row.to_frame().T], ignore_index=True).astype(df_result_dtypes)
    df_position = df_position.astype(df_position_dtypes)
    df_result["SYMBOL"] = df_result["SYMBOL"].astype("string")
    df_position["SYMBOL"] = df_position["SYMBOL"].astype("string")
    df_position = df_position.sort_values("DATE", kind="stable").reset_index(drop=True)
    events.append(("info", f"[{day}] 종목: {symbol}, 주문전 보유수량: {prev_position:6,} 주문수량: {order:6,}, "
                           f"매매수량: {qty:6,}, 주문후 보유수량: {position:6,}"))
    return df_result, df_position


def model_update_days(symbol, order, date_dt, days, df_result, df_position, init_cash, trade_close, allow_loan,
                      broker_fee_percent, exchange_fee_percent, trade_tax_percent, slippage_tick, ticksize, events,
                      booked=None):
    """The update's day loop the plain way, over `days`: the fetched rows after
    the last booked day as (date, price, CHG_TYPE), in date order.  `events`
    as for model_book_day; `booked`, when given, receives the tables after
    each day."""
    def refuse(category, text):
        events.append(("warn", category, text))
        events.append(("warning", f"[{date_dt:%Y-%m-%d}] <{category}> {text}"))

    if order != 0 and date_dt not in [day for day, _, _ in days]:
        refuse("HalvikNotTradingDay", f"거래일이 아닌 주문일 주식 종목 단축코드: {symbol}")
    for i, (day, price, chg_type) in enumerate(days):
        order_i = order if day == date_dt else 0
        if chg_type in (1, 6) and order_i > 0:
            refuse("HalvikUpperLimit", f"상한가 주식 종목 단축코드: {symbol}")
            order_i = 0
        if chg_type in (4, 8) and order_i < 0:
            refuse("HalvikLowerLimit", f"하한가 주식 종목 단축코드: {symbol}")
            order_i = 0
        df_result, df_position = model_book_day(
            day, symbol, order_i, price, df_result, df_position, init_cash, trade_close and i == len(days) - 1,
            allow_loan, broker_fee_percent, exchange_fee_percent, trade_tax_percent, slippage_tick, ticksize, events)
        if booked is not None:
            booked.append((df_result, df_position))
    return df_result, df_position


class EventLog:
    """Warnings and log lines in the one order they arise, in the events form
    of the model: use as a context (it routes the warnings shown) and as the
    logger's record list."""

    def __init__(self):
        self.events = []
        self._catch = None

    def __enter__(self):
        import warnings

        self._catch = warnings.catch_warnings()
        self._catch.__enter__()
        warnings.simplefilter("always")
        warnings.showwarning = lambda message, category, *a, **k: self.events.append(
            ("warn", category.__name__, str(message)))
        return self

    def __exit__(self, *exc):
        return self._catch.__exit__(*exc)

    def logger(self, name="solobook-events", level=logging.INFO):
        events = self.events

        class Logger(logging.Logger):
            def handle(self, record):
                events.append((record.levelname.lower(), record.getMessage()))

        return Logger(name, level)


# ------------------------------------------------------------- price queries

class StandinDaily:
    """A daily_stock stand-in: the stand-in's daily rows of a stock (DATE,
    SYMBOL, CLOSE, CLOSE_NOTADJ, CHG_TYPE) in ascending order, numbered from
    0.  Records every call; rows can be overridden per day with `patch`."""

    def __init__(self, today=datetime.date(2025, 6, 30)):
        self.calls = []
        self.today = today
        self.patches = {}

    def patch(self, day, **values):
        self.patches[day] = values

    def __call__(self, symbol, start_date, end_date):
        self.calls.append((symbol, start_date, end_date))
        rows = []
        for day in _gen.stock_days(symbol, start_date, end_date, self.today):
            d = _gen.stock_day(symbol, day)
            row = {"DATE": pd.Timestamp(day), "SYMBOL": symbol, "CLOSE": d["close"],
                   "CLOSE_NOTADJ": d["close"] * d["factor"], "CHG_TYPE": d["chg_type"]}
            row.update(self.patches.get(day, {}))
            rows.append(row)
        if not rows:
            raise ValueError("데이터 없음")
        df = pd.DataFrame(rows)
        return df.astype({"CLOSE": np.int64, "CLOSE_NOTADJ": np.int64, "CHG_TYPE": np.int64})


def trading_days(start, end):
    from orbit_standin.krx_calendar import trading_days as days

    return days(start, end)


SPLIT_SYMBOL = _ins.SPLIT_SYMBOL
SPLIT_DATE = _ins.SPLIT_DATE
SPLIT_RATIO = _ins.SPLIT_RATIO
LIMIT_SYMBOL = _ins.LIMIT_SYMBOL
UPPER_LIMIT_DAYS = _ins.UPPER_LIMIT_DAYS
LOWER_LIMIT_DAYS = _ins.LOWER_LIMIT_DAYS
REFERENCE_SYMBOL = _ins.REFERENCE_SYMBOL


def price_queries(srv):
    """The request fields of every daily-price query the stand-in received."""
    return [dict(r["fields"]) for r in srv.requests if r["path"].endswith("/hist_info")]
