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
