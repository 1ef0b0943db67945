"""Market-data queries of the ORBIT API.

    >>> from halvik.data import daily_stock
    >>> df = daily_stock("005930")

The query functions of ``halvik.data.stock`` are offered here too, loaded on
first use; the service call itself is in ``halvik.data._core_``.
"""

from halvik import _EXPORTS as _PACKAGE_EXPORTS
from halvik._lazy import attach as _attach

_EXPORTS: dict[str, str] = {
    name: path for name, path in _PACKAGE_EXPORTS.items() if path.startswith(__name__ + ".")
}

__getattr__, __dir__ = _attach(__name__, _EXPORTS)
