"""Public utilities of the package."""

from __future__ import annotations

import bisect
import math
import numbers

__all__ = ["ticksize"]

# Price tick of KRX stocks (KOSPI and KOSDAQ alike) since 2023-01-25:
# a price in [_TICK_BOUNDS[i-1], _TICK_BOUNDS[i]) moves by _TICKS[i] won.
_TICK_BOUNDS = (2_000, 5_000, 20_000, 50_000, 200_000, 500_000)
_TICKS = (1, 5, 10, 50, 100, 500, 1_000)


def ticksize(price, up=True) -> int:
    """The exchange's price tick, in won, at ``price``.

    ========================  ======
    price (won)               tick
    ========================  ======
    below 2,000               1
    2,000 to below 5,000      5
    5,000 to below 20,000     10
    20,000 to below 50,000    50
    50,000 to below 200,000   100
    200,000 to below 500,000  500
    500,000 and above         1,000
    ========================  ======

    :param price: the price in won (0 or more).
    :param up: True (default) for a move up from ``price``; False for a move
        down, which at a band boundary takes the tick of the band below
        (``ticksize(2000) == 5`` but ``ticksize(2000, up=False) == 1``).
    :return: the tick as an ``int``.
    """
    if isinstance(price, bool) or not isinstance(price, numbers.Real):
        raise TypeError(f"price must be a number, got {type(price).__name__}")
    if math.isnan(price) or price < 0:
        raise ValueError(f"price must be 0 or more, got {price!r}")
    search = bisect.bisect_right if up else bisect.bisect_left
    return _TICKS[search(_TICK_BOUNDS, price)]
