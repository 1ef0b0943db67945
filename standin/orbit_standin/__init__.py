"""Local stand-in of the ORBIT market-data service, for tests and demos.

    from orbit_standin import StandIn
    with StandIn() as srv:          # or srv = StandIn().start(); ...; srv.stop()
        srv.base_url, srv.ca_file

Modules: `server` (HTTPS server, request log, fault switches), `tls`
(certificates), `paths` (service path -> handler), the `paths_*` handlers
(date forms per path), `fields` (what the handlers share: request fields,
refusals, date forms), `generator` (deterministic market data),
`krx_calendar` (trading days), `instruments` (listed instruments and the
fixed market events).
"""

from .instruments import (
    HISTORY_START,
    LIMIT_SYMBOL,
    LOWER_LIMIT_DAYS,
    REFERENCE_SYMBOL,
    SPLIT_DATE,
    SPLIT_RATIO,
    SPLIT_SYMBOL,
    UPPER_LIMIT_DAYS,
)
from .halvik_link import halvik_pointed_at
from .server import AUTH_FAILED, FAULT_KINDS, StandIn

__all__ = [
    "StandIn", "halvik_pointed_at", "FAULT_KINDS", "AUTH_FAILED", "HISTORY_START", "REFERENCE_SYMBOL",
    "SPLIT_SYMBOL", "SPLIT_DATE", "SPLIT_RATIO", "LIMIT_SYMBOL", "UPPER_LIMIT_DAYS",
    "LOWER_LIMIT_DAYS",
]
