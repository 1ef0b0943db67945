"""pytest fixtures that run halvik against the stand-in.

Load with `pytest_plugins = ["orbit_standin.pytest_plugin"]` (with the
stand-in's directory on sys.path).

- `orbit` (session): one running StandIn; REQUESTS_CA_BUNDLE points at its CA,
  HALVIK_CUST_ID / HALVIK_AUTH_KEY hold its credentials, and
  `halvik.data._core_.API_URL` is its base address. Everything is restored at
  the end of the session.
- `orbit_clean` (function): the same server, with its faults, fixed records
  and request log cleared before and after the test.
"""

from __future__ import annotations

import os

import pytest

from .server import StandIn

_ENV = ("REQUESTS_CA_BUNDLE", "HALVIK_CUST_ID", "HALVIK_AUTH_KEY")


@pytest.fixture(scope="session")
def orbit():
    srv = StandIn().start()
    saved = {k: os.environ.get(k) for k in _ENV}
    core = None
    try:
        os.environ["REQUESTS_CA_BUNDLE"] = srv.ca_file
        os.environ["HALVIK_CUST_ID"] = srv.cust_id
        os.environ["HALVIK_AUTH_KEY"] = srv.auth_key
        import halvik.data._core_ as core

        old_url = core.API_URL
        core.API_URL = srv.base_url
        yield srv
    finally:
        if core is not None:
            core.API_URL = old_url
        for k, v in saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v
        srv.stop()


def _reset(srv):
    srv.clear_faults()
    srv.clear_records()
    srv.clear_requests()


@pytest.fixture
def orbit_clean(orbit):
    _reset(orbit)
    yield orbit
    _reset(orbit)
