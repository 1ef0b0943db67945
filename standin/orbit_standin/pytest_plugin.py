"""pytest fixtures that run halvik against the stand-in.

Load with `pytest_plugins = ["orbit_standin.pytest_plugin"]` (with the
stand-in's directory on sys.path).

- `orbit` (session): one running StandIn; REQUESTS_CA_BUNDLE points at its CA,
  HALVIK_CUST_ID / HALVIK_AUTH_KEY hold its credentials, and
  `halvik.data._core_.API_URL` is its base address. Everything is restored at
  the end of the session.
- `orbit_clean` (function): the same server, with its faults, fixed records,
  announced splits and request log cleared before and after the test.
"""

from __future__ import annotations

import pytest

from .halvik_link import halvik_pointed_at
from .server import StandIn


@pytest.fixture(scope="session")
def orbit():
    srv = StandIn().start()
    try:
        with halvik_pointed_at(srv):
            yield srv
    finally:
        srv.stop()


def _reset(srv):
    srv.clear_faults()
    srv.clear_records()
    srv.clear_requests()
    srv.clear_splits()


@pytest.fixture
def orbit_clean(orbit):
    _reset(orbit)
    yield orbit
    _reset(orbit)
