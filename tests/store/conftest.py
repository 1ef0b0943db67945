import datetime as dt
import os
import subprocess
import sys
import textwrap

import pytest

import halvik.store as store
import halvik.store._store as store_impl
from halvik.data.stock import symbol


@pytest.fixture
def srv(orbit_clean):
    """The stand-in, with the stock listings cached and the request log
    cleared, so that a test sees only the requests of its own queries."""
    symbol.symbol_stock()
    orbit_clean.clear_requests()
    return orbit_clean


@pytest.fixture
def store_file(tmp_path):
    """A new store's file; whatever store a test turns on is off after it."""
    yield tmp_path / "market.db"
    store.use(None)


@pytest.fixture
def korea_today(monkeypatch):
    """Pins the current day in Korea, as the store sees it."""
    def pin(day):
        monkeypatch.setattr(store_impl, "today", lambda: day.toordinal())
    return pin


def spans(srv, path=None):
    """The (jcode, sdate, edate) of the requests the stand-in got (of `path`)."""
    return [tuple(v for k, v in r["fields"] if k in ("jcode", "sdate", "edate"))
            for r in srv.requests if path is None or r["path"] == path]


def run_python(code, srv, *args, env=None, timeout=180):
    """Runs `code` in a new interpreter pointed at the stand-in."""
    full = dict(os.environ, HALVIK_API_URL=srv.base_url, **(env or {}))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code), *map(str, args)], env=full,
                          capture_output=True, text=True, timeout=timeout)


D = dt.date
