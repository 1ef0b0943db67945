"""Types shared across the package: the date input and the warning categories
that the backtests issue.

The backtests report a refused order or a bad stock code as a warning of one
of these categories (and in their log); they never raise them.  Note that
loading the data modules installs an "ignore" filter, so to see them::

    import warnings
    from halvik.types import HalvikNotAllowLoan
    warnings.simplefilter("always", HalvikNotAllowLoan)
"""

from __future__ import annotations

import datetime
from typing import Union

import numpy as np
import pandas as pd

__all__ = [
    "DATE_IN",
    "HalvikInvalidSymbol",
    "HalvikNotAllowLoan",
    "HalvikNotAllowShort",
    "HalvikUpperLimit",
    "HalvikLowerLimit",
    "HalvikDuplicatedSymbolInPort",
    "HalvikNotTradingDay",
    "HalvikMissingPrice",
]

#: A date as the package's functions accept it: text such as "20220101" or
#: "2023-01-01", a calendar date, a date-time, a pandas time stamp, a numpy
#: datetime64, or None (which means today, or a default of the function).
DATE_IN = Union[str, datetime.date, datetime.datetime, pd.Timestamp, np.datetime64, None]


class HalvikInvalidSymbol(Warning):
    """A stock code that is not in the KOSPI or KOSDAQ stock listings."""


class HalvikNotAllowLoan(Warning):
    """A trade refused because it takes money out and would leave the cash below zero while loans are not allowed."""


class HalvikNotAllowShort(Warning):
    """A sale refused because it would sell more shares than are held (a short sale)."""


class HalvikUpperLimit(Warning):
    """A buy refused because the stock closed at its upper price limit that day."""


class HalvikLowerLimit(Warning):
    """A sale refused because the stock closed at its lower price limit that day."""


class HalvikDuplicatedSymbolInPort(Warning):
    """A stock code given more than once among one day's portfolio orders."""


class HalvikNotTradingDay(Warning):
    """An order dated on a day that is not a trading day."""


class HalvikMissingPrice(Warning):
    """A portfolio day without a closing price of a stock: its row carries the last known price."""
