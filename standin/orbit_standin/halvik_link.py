"""Point halvik at a running stand-in: trust its certificate, use its
credentials, send to its base address; everything restored on exit."""

from __future__ import annotations

import contextlib
import os

_ENV = ("REQUESTS_CA_BUNDLE", "HALVIK_CUST_ID", "HALVIK_AUTH_KEY")


@contextlib.contextmanager
def halvik_pointed_at(srv):
    saved = {k: os.environ.get(k) for k in _ENV}
    core = old_url = None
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
