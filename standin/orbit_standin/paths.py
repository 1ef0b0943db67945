"""The service paths that the stand-in answers, each mapped to its handler.

A handler takes the request fields (a dict) and the service's current day,
and returns the list of records, keyed by service field codes. It raises
`fields.ServiceError` for a request that the service refuses (a missing or
malformed field), which the server answers with `success` false.

The handlers live by kind of path, each module with the date forms and the
record order of its paths:

| module         | paths                                                          |
|----------------|----------------------------------------------------------------|
| `paths_daily`  | `code_info` and the daily histories (`*hist_info`)             |
| `paths_intra`  | `intra_info`, `intra_date`, `tick_info`, `hoga_info`           |
| `paths_period` | `term_hist_info`                                               |
| `paths_sum`    | the market-wide totals (`rank_*`, `member_date`)               |
"""

from __future__ import annotations

from . import paths_daily, paths_intra, paths_period, paths_sum


def _build():
    reg = {}
    for kind in (paths_daily, paths_intra, paths_period, paths_sum):
        kind.register(reg)
    return reg


PATHS = _build()
