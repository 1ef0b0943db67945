"""What the store's tests share besides their fixtures (conftest.py)."""
import datetime as dt
import os
import subprocess
import sys
import textwrap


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


def rows(code):
    """In a worker: the rows of one daily query."""
    import halvik as hv

    return len(hv.daily_stock(code, "20230101", "20230630"))
