"""A small query against the local stand-in: hv.daily_stock over 7 days.

Prints the median time per query of both ways to post, measured in this same
run, and their ratio:
  kept-alive = call_api's own session (one TLS connection per thread)
  fresh      = `post` rebound to a plain requests.post (a new TCP and TLS
               connection for every query, as before)
"""
import os
import statistics
import sys
import time

import requests

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "standin"))

from orbit_standin import StandIn, halvik_pointed_at  # noqa: E402

ROUNDS = 7
QUERIES = 40


def per_query(fn):
    t0 = time.perf_counter()
    for _ in range(QUERIES):
        fn()
    return (time.perf_counter() - t0) / QUERIES


def fresh_post(*args, **kwargs):
    return requests.post(*args, **kwargs)


def main():
    import halvik as hv
    import halvik.data._core_ as core

    def query():
        return hv.daily_stock("005930", "20230102", "20230110")

    with StandIn() as srv, halvik_pointed_at(srv):
        query()  # the directory's listings, fetched once
        kept, fresh = [], []
        for _ in range(ROUNDS):  # alternating, so both see the same machine load
            core.post = requests.post
            kept.append(per_query(query))
            core.post = fresh_post
            fresh.append(per_query(query))
        core.post = requests.post
        connections = srv.connections
    k, f = statistics.median(kept), statistics.median(fresh)
    print(f"daily_stock, 7 days, {ROUNDS} x {QUERIES} queries each way "
          f"({connections} connections in all)")
    print(f"  kept-alive session : {k * 1e3:7.2f} ms per query")
    print(f"  fresh requests.post: {f * 1e3:7.2f} ms per query")
    print(f"  ratio kept-alive / fresh = {k / f:.2f}")


if __name__ == "__main__":
    main()
