"""A local market-data store: the service's answers kept in one SQLite file,
so that research runs again, offline and in worker processes without
asking the service for the same days again.

    >>> import halvik.store
    >>> halvik.store.use("~/halvik-store.db")          # on, in this process and its new workers
    >>> halvik.store.use("~/halvik-store.db", offline=True)   # nothing is sent
    >>> halvik.store.info()["rows"]
    >>> halvik.store.use(None)                          # off

The daily series of ``halvik.data.stock.daily`` and the symbol listings are
kept; every other query is sent as always (offline, it is refused).  A table
made from the store is shaped as the service's answer is, and equals it.
``HALVIK_STORE=<file>`` (and ``HALVIK_STORE_OFFLINE=1``) in the environment
turn it on as the data modules load.  Command line: ``python -m halvik.store``.
"""

from __future__ import annotations

import os
from collections.abc import Sequence
from typing import Any

from halvik.store._store import (
    DAILY_PATHS,
    LISTING_PATHS,
    NotInStoreError,
    Send,
    Store,
    StoreError,
    daily_query,
)

__all__ = ["NotInStoreError", "StoreError", "clear", "info", "use"]

_ENV_FILE = "HALVIK_STORE"
_ENV_OFFLINE = "HALVIK_STORE_OFFLINE"

_active: Store | None = None


def _answer(url: object, payload: object, send: Send) -> Any:
    """call_api's hook while a store is on: the records of a query of a kind
    the store keeps, or NotImplemented (the query is sent as always)."""
    store = _active
    if store is None:
        return NotImplemented
    if type(url) is str:
        if url in LISTING_PATHS and type(payload) is dict and not payload:
            return store.listing(url, send)
        if url in DAILY_PATHS:
            query = daily_query(url, payload)
            if query is not None:
                return store.daily(query, send)
    if store.offline:
        raise NotInStoreError(f"오프라인: 저장소가 보관하지 않는 조회 ({url!r}; 저장소 {store.file})")
    return NotImplemented


# What call_api calls for each query while a store is on; None when off.
_hook = None


def use(path: str | os.PathLike[str] | None, offline: bool = False) -> None:
    """Turn the store in the file `path` on (a new file becomes an empty
    store, readable and writable by its owner alone), or off with None.

    With ``offline=True`` nothing is sent to the service: a query that the
    store does not cover raises :class:`NotInStoreError`.  A file that is
    not a halvik store, a store of a newer format or a place that cannot be
    written raise :class:`StoreError`, and the store in use stays as it
    was.  The choice also goes into the environment (``HALVIK_STORE``,
    ``HALVIK_STORE_OFFLINE``), so that worker processes started afterwards
    use the same store."""
    global _active, _hook
    if path is None:
        old, _active, _hook = _active, None, None
        if old is not None:
            old.close()
        os.environ.pop(_ENV_FILE, None)
        os.environ.pop(_ENV_OFFLINE, None)
        return
    file = os.path.abspath(os.path.expanduser(os.fspath(path)))
    store = Store(file, bool(offline))
    old, _active, _hook = _active, store, _answer
    if old is not None:
        old.close()
    os.environ[_ENV_FILE] = file
    if offline:
        os.environ[_ENV_OFFLINE] = "1"
    else:
        os.environ.pop(_ENV_OFFLINE, None)


def _from_environment() -> None:
    """Turn the store on from the environment, as the data modules load
    (unless this process has turned one on already)."""
    if _active is not None:
        return
    file = os.environ.get(_ENV_FILE, "")
    if file:
        use(file, offline=os.environ.get(_ENV_OFFLINE, "") not in ("", "0"))


def _in_use() -> Store:
    if _active is None:
        raise StoreError("halvik 저장소가 꺼져 있음: halvik.store.use(파일) 또는 HALVIK_STORE=<파일>")
    return _active


def info() -> dict[str, Any]:
    """What the store in use holds: ``file``, ``offline``, ``format``,
    ``size`` (bytes), ``rows`` (records), ``series`` (per series: ``path``,
    ``code``, ``spans`` as pairs of dates, ``rows``) and ``listings``."""
    return _in_use().info()


def clear(codes: Sequence[str] | None = None) -> int:
    """Drop the stored series of the codes given (every query of each), or
    everything with no codes; returns the number of series dropped."""
    return _in_use().clear(list(codes) if codes else None)
