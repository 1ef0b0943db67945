"""Helpers of the backtests."""

from __future__ import annotations

import math
import numbers

__all__ = ["calc_init_cash_from_df_result"]


def calc_init_cash_from_df_result(df_result) -> int:
    """The initial cash, in won, of the backtest that produced ``df_result``.

    It is the cash before the first day's trade: CASH minus CASHFLOW of the
    first day's row (the earliest DATE; of rows sharing it, the first).
    Works on a single stock's result table (0 for a stock's table inside a
    portfolio) and on a portfolio total ("TOTAL").

    :param df_result: a backtest result table with at least one row.
    :return: the initial cash as an ``int``.
    :raises ValueError: the table has no rows, or the first row's CASH or
        CASHFLOW is missing or not a whole number of won.
    """
    if len(df_result) == 0:
        raise ValueError("calc_init_cash_from_df_result: the result table has no rows")
    # two cells, not a whole row: this runs once per update call
    table = _in_date_order(df_result)
    return _as_won(table["CASH"].iloc[0], "CASH") - _as_won(table["CASHFLOW"].iloc[0], "CASHFLOW")


def _in_date_order(df_result):
    # A table whose rows are out of date order (a user's concatenation, say)
    # starts at its earliest day all the same; the tables the backtests make
    # are in order already and are read as they are.
    if "DATE" not in df_result.columns or df_result["DATE"].is_monotonic_increasing:
        return df_result
    return df_result.sort_values("DATE", kind="stable")


def _as_won(value, column: str) -> int:
    # Tables carry int64 columns, float64 ones (a portfolio total built from
    # tables that lack some dates) or plain Python objects (a portfolio total
    # before its first stock); all hold whole won.
    if isinstance(value, numbers.Integral):
        return int(value)
    if isinstance(value, numbers.Real):
        number = float(value)
        if math.isfinite(number) and number.is_integer():
            return int(number)
    raise ValueError(
        f"calc_init_cash_from_df_result: {column} of the first row is not a whole number: {value!r}"
    )
