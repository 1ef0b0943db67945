"""Technical indicators and signal tests for price tables.

    >>> from halvik.data import daily_stock
    >>> from halvik.analysis.stock.ta import *
    >>> df = rsi(daily_stock("005930"))

Every indicator function of the group packages is offered here, loaded on
first use.
"""

from halvik import _EXPORTS as _PACKAGE_EXPORTS
from halvik._lazy import attach as _attach

_EXPORTS: dict[str, str] = {
    name: path for name, path in _PACKAGE_EXPORTS.items() if path.startswith(__name__ + ".")
}

__getattr__, __dir__ = _attach(__name__, _EXPORTS)
