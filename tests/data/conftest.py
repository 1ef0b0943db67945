import pytest

from halvik.data.stock import symbol


@pytest.fixture
def srv(orbit_clean):
    """The stand-in, with the directory's stock listings already cached and the
    request log cleared, so a test sees only the requests of its own query.
    (Modules whose tests need another state define their own `srv`.)"""
    symbol.symbol_stock()
    orbit_clean.clear_requests()
    return orbit_clean


@pytest.fixture
def fresh_directory(orbit_clean):
    """The stand-in, with every cache of the symbol directory emptied around
    the test."""
    for name in symbol.__all__:
        getattr(symbol, name).cache_clear()
    yield orbit_clean
    for name in symbol.__all__:
        getattr(symbol, name).cache_clear()
