"""A small query against the local stand-in (in a process of its own):
hv.daily_stock over 7 days, both ways to post, timed in turns in the same run:
  kept-alive = call_api's own session (one TLS connection per thread)
  fresh      = `post` rebound to a plain requests.post (a new TCP and TLS
               connection for every query)
The first figure is the kept route's cost per query, the one to compare
between builds (`--baseline DIR`): the identity checks of the send path that
every query makes are in it.

  python bench/query_bench.py [--baseline DIR]
"""
import os
import sys

import requests

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import benchkit  # noqa: E402


def fresh_post(*args, **kwargs):
    return requests.post(*args, **kwargs)


def measure():
    import halvik as hv
    import halvik.data._core_ as core

    def query():
        return hv.daily_stock("005930", "20230102", "20230110")

    def kept():
        core.post = requests.post
        query()

    def fresh():
        core.post = fresh_post
        query()

    with benchkit.standin_process():
        query()  # the directory's listings, fetched once
        t = benchkit.costs({"kept": kept, "fresh": fresh}, rounds=15, batch=40)
        core.post = requests.post
    return {
        "daily_stock, 7 days: kept-alive session ms per query": (t["kept"] * 1e3, "{:8.3f}"),
        "daily_stock, 7 days: fresh requests.post ms per query": (t["fresh"] * 1e3, "{:8.3f}"),
        "daily_stock, 7 days: kept-alive / fresh": (t["kept"] / t["fresh"], "{:8.2f}"),
    }


if __name__ == "__main__":
    benchkit.run(measure, __doc__)
