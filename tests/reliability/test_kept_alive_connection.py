"""call_api keeps one HTTPS connection alive per thread while `post` is the
web client's own post function; any other `post` (a caller's own, a test
double) is called as before.  A kept connection that the service closed
while it lay idle costs no query."""
import functools
import http.client
import json
import os
import subprocess
import sys
import textwrap
import threading
import time
import warnings
from unittest import mock

import pytest
import requests
import urllib3.connectionpool

import halvik as hv
import halvik.data._core_ as core
from reliability_support import in_thread


def query():
    return hv.daily_stock("005930", "20230102", "20230110")


def test_queries_share_one_connection(service):
    query()                      # this thread's connection is open from here on
    before = service.connections
    for _ in range(20):
        assert len(query()) == 7
    assert service.connections == before
    assert len(service.requests) == 21


def test_a_rebound_post_is_called_with_the_same_arguments(service, monkeypatch):
    calls = []

    def post(url, data, **kw):
        calls.append((url, list(data), kw))
        return requests.post(url, data, **kw)

    monkeypatch.setattr(core, "post", post)
    before = service.connections
    for _ in range(3):
        query()
    assert service.connections == before + 3          # requests.post: a connection per call
    assert [c[0] for c in calls] == [service.base_url + "/stock/m001/hist_info"] * 3
    assert calls[0][1] == ["cust_id", "auth_key", "jcode", "sdate", "edate"]
    assert calls[0][2] == {"timeout": core.API_TIMEOUT, "allow_redirects": False}


def test_a_connection_the_service_closed_while_idle_is_replaced(service, monkeypatch):
    monkeypatch.setattr(service, "idle_timeout", 0.2)
    before = service.connections

    def two_queries_apart():   # a new thread: a new session, whose connection has the short idle limit
        query()
        time.sleep(0.6)
        return len(query())

    assert in_thread(two_queries_apart) == 7
    assert service.connections == before + 2


def test_each_thread_has_its_own_connection(service):
    before = service.connections
    results, errors = [], []

    def work():
        try:
            for _ in range(5):
                results.append(len(query()))
        except Exception as exc:
            errors.append(exc)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=30)
    assert errors == [] and results == [7] * 20
    assert service.connections == before + 4


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_a_forked_child_opens_its_own_connection(service):
    query()
    before = service.connections
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)   # fork with the stand-in's threads running
        pid = os.fork()
    if pid == 0:
        code = 1
        try:
            code = 0 if len(query()) == 7 else 2
        finally:
            os._exit(code)
    deadline = time.monotonic() + 30
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done or time.monotonic() > deadline:
            break
        time.sleep(0.02)
    if not done:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
    assert done and os.waitstatus_to_exitcode(status) == 0
    assert service.connections == before + 1          # the child's own
    assert len(query()) == 7                           # the parent's connection is intact
    assert service.connections == before + 1


def test_certificates_are_checked_as_requests_post_checks_them(service, monkeypatch):
    query()
    monkeypatch.delenv("REQUESTS_CA_BUNDLE")        # the stand-in's CA is no longer trusted
    with pytest.raises(requests.exceptions.SSLError):
        requests.post(service.base_url + "/stock/m001/hist_info", {}, timeout=5)
    with pytest.raises(requests.exceptions.SSLError):
        query()
    monkeypatch.undo()
    assert len(query()) == 7


# ------------------------------------------------------------------ a connection closed while idle

def exchange_on_a_kept_connection(service, between):
    """In a new thread: a query that opens the thread's connection, then
    `between()`, then a query on the kept connection: (its error or None, the
    requests that the service saw of it, the connections it opened)."""
    def run():
        query()
        between()
        requests_before, connections_before = len(service.requests), service.connections
        try:
            query()
            error = None
        except Exception as exc:
            error = exc
        return error, len(service.requests) - requests_before, service.connections - connections_before
    return in_thread(run)


def closed_unnoticed(service, monkeypatch):
    # The service has closed the idle connection and the pool's check before
    # reuse missed it: the moment of the race, made to last.
    def between():
        time.sleep(0.5)
        monkeypatch.setattr(urllib3.connectionpool, "is_connection_dropped", lambda conn: False)
    return between


def reset_after_the_answer_began(service, monkeypatch):
    # The answer's first bytes are in, then the transport reports a reset (as
    # some platforms do for a connection cut in the middle of an answer).
    def between():
        read_status = http.client.HTTPResponse._read_status

        def reset_once(self):
            monkeypatch.setattr(http.client.HTTPResponse, "_read_status", read_status)
            raise ConnectionResetError(104, "Connection reset by peer")
        monkeypatch.setattr(http.client.HTTPResponse, "_read_status", reset_once)
    return between


def fault(kind, **opts):
    return lambda service, monkeypatch: lambda: service.set_fault("*", kind, **opts)


# how the kept connection fails, the idle timeout of the thread's connection,
# the query's error, the requests the service saw, the connections opened
KEPT_CONNECTION_FAILS = [
    ("closed while idle", closed_unnoticed, 0.2, None, 1, 1),
    ("closed after the request arrived", fault("drop", count=1), None, None, 2, 1),
    ("the new connection closed too", fault("drop"), None, requests.ConnectionError, 2, 1),
    ("time-out", fault("delay", seconds=1), None, requests.exceptions.ReadTimeout, 1, 0),
    ("reset after the answer began", reset_after_the_answer_began, None, requests.ConnectionError, 1, 0),
]


@pytest.mark.parametrize("between, idle, error, seen, opened", [k[1:] for k in KEPT_CONNECTION_FAILS],
                         ids=[k[0] for k in KEPT_CONNECTION_FAILS])
def test_a_reused_connection_closed_before_any_answer_is_sent_once_more(service, monkeypatch, between,
                                                                       idle, error, seen, opened):
    if idle is not None:
        monkeypatch.setattr(service, "idle_timeout", idle)
    got, requests_seen, connections_opened = exchange_on_a_kept_connection(
        service, between(service, monkeypatch))
    if error is None:
        assert got is None
    else:
        assert type(got) is error
    assert (requests_seen, connections_opened) == (seen, opened)


def test_whether_an_answer_began_is_noted_per_exchange_not_per_thread(service, monkeypatch):
    # A kept connection closed after the request arrived, before any answer
    # byte: the request is sent once more.  Meanwhile another query runs on
    # the same thread (as a green thread would while this one waits) and is
    # answered; its answer says nothing about this one's.
    def run():
        query()                                      # opens the thread's connection
        service.set_fault("*", "drop", count=1)
        read_status, started, between = http.client.HTTPResponse._read_status, [], []

        def another_query_first(self):
            if not started:
                started.append(True)
                between.append(len(query()))         # on a second connection of this thread
            return read_status(self)

        monkeypatch.setattr(http.client.HTTPResponse, "_read_status", another_query_first)
        before = len(service.requests)
        rows = len(query())
        return rows, between, len(service.requests) - before

    # the dropped request, the query between, the resent request
    assert in_thread(run) == (7, [7], 3)


def test_a_new_connection_is_never_tried_twice(service):
    service.set_fault("*", "drop")
    requests_before, connections_before = len(service.requests), service.connections
    with pytest.raises(requests.ConnectionError):
        in_thread(query)              # a new thread: its first query opens its connection
    assert len(service.requests) == requests_before + 1
    assert service.connections == connections_before + 1


IDLE_TIMEOUT = 0.2
GAPS = (0.17, 0.19, 0.2, 0.21, 0.23)   # seconds between one thread's queries


def queries_around_the_idle_timeout(service, monkeypatch, threads_per_gap=1, rounds=6):
    """With the stand-in's idle timeout short, threads send `rounds` queries
    each, a gap of GAPS apart: (the errors, the number of queries)."""
    monkeypatch.setattr(service, "idle_timeout", IDLE_TIMEOUT)
    errors = []

    def poll(gap):
        for i in range(rounds):
            if i:
                time.sleep(gap)
            try:
                query()
            except Exception as exc:
                errors.append(exc)

    threads = [threading.Thread(target=poll, args=(gap,)) for gap in GAPS for _ in range(threads_per_gap)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
    return errors, rounds * len(threads)


def test_queries_around_the_idle_timeout_never_fail(service, monkeypatch):
    before = len(service.requests)
    errors, queries = queries_around_the_idle_timeout(service, monkeypatch)
    assert errors == []
    assert len(service.requests) - before == queries   # each query answered once


# ------------------------------------------------------------------ test doubles of the web client's post

RECORDS = [{"F16013": "005930"}, {"F16013": "000660"}]


class Answer:
    status_code = 200

    def json(self):
        return {"success": True, "results": RECORDS}


def doubles(calls):
    def fake(*args, **kwargs):
        calls.append((args, kwargs))
        return Answer()

    @functools.wraps(requests.post)
    def wrapper(*args, **kwargs):
        return fake(*args, **kwargs)

    return {
        "function": fake,
        "wrapper": wrapper,
        "MagicMock": mock.MagicMock(side_effect=fake),
        "autospec": mock.create_autospec(requests.post, side_effect=fake),
    }


@pytest.mark.parametrize("kind", list(doubles([])))
def test_a_double_of_post_is_called_and_nothing_reaches_the_service(service, kind):
    calls = []
    double = doubles(calls)[kind]
    connections = service.connections
    with mock.patch("requests.post", double), mock.patch.object(core, "post", double):
        df = core.call_api("/stock/m001/code_info", {"x": "1"})
    assert list(df["F16013"]) == ["005930", "000660"]
    assert calls == [((service.base_url + "/stock/m001/code_info",
                       {"cust_id": service.cust_id, "auth_key": service.auth_key, "x": "1"}),
                      {"timeout": core.API_TIMEOUT, "allow_redirects": False})]
    assert service.requests == [] and service.connections == connections


FIRST_LOAD_UNDER_A_DOUBLE = textwrap.dedent("""
    import sys
    from unittest import mock
    calls = []

    class Answer:
        status_code = 200
        def json(self):
            return {"success": True, "results": [{"F16013": "005930"}]}

    def fake(url, data=None, **kwargs):
        calls.append(url)
        return Answer()

    with mock.patch("requests.post", fake):
        import halvik as hv
        import halvik.data._core_ as core
        assert core.post is fake
        core.API_URL = sys.argv[1]
        print(len(core.call_api("/stock/m001/code_info")), calls)
""")


def test_a_double_installed_before_the_first_load_is_called(service):
    connections = service.connections
    out = subprocess.run([sys.executable, "-c", FIRST_LOAD_UNDER_A_DOUBLE, service.base_url],
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split("\n")[0] == f"1 ['{service.base_url}/stock/m001/code_info']"
    assert service.requests == [] and service.connections == connections


LOAD_WITHOUT_THE_POOL_HOOK = textwrap.dedent("""
    import sys
    import urllib3.connectionpool as pools
    real = pools.HTTPSConnectionPool
    pools.HTTPSConnectionPool = type("HTTPSConnectionPool", (), {})   # a release without _make_request
    import halvik as hv
    import halvik.data._core_ as core
    pools.HTTPSConnectionPool = real
    core.API_URL = sys.argv[1]
    print(sum(len(hv.daily_stock("005930", "20230102", "20230110")) for _ in range(3)))
""")


def test_without_the_web_clients_inner_pool_names_every_query_takes_a_new_connection(service):
    requests_before, connections_before = len(service.requests), service.connections
    out = subprocess.run([sys.executable, "-c", LOAD_WITHOUT_THE_POOL_HOOK, service.base_url],
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split("\n")[0] == "21"
    requests_seen = len(service.requests) - requests_before
    assert requests_seen >= 3
    assert service.connections - connections_before == requests_seen


# ------------------------------------------------------------------ through a proxy

def test_through_a_proxy_queries_around_the_idle_timeout_never_fail(service, proxy, monkeypatch):
    requests_before, connections_before = len(service.requests), service.connections
    errors, queries = queries_around_the_idle_timeout(service, monkeypatch, threads_per_gap=2)
    assert errors == []
    assert len(service.requests) - requests_before == queries      # each query answered once
    # no tunnel is kept: each query opened its own, as requests.post does
    assert proxy.tunnels == service.connections - connections_before == queries


# ------------------------------------------------------------------ green threads

UNDER_GEVENT = textwrap.dedent("""
    from gevent import monkey
    monkey.patch_all()                            # first, as gevent asks
    import http.client, json, sys
    import gevent
    import halvik as hv
    import halvik.data._core_ as core
    core.API_URL = sys.argv[1]
    hv.get_stock_market("005930")                 # the listing, before the greenlets

    # one answer is cut after its first bytes arrived (the transport reports a reset)
    read_status, cut = http.client.HTTPResponse._read_status, []
    def reset_once(self):
        if not cut:
            cut.append(True)
            cut.append(len(self.fp.peek(1)[:1]))  # the greenlets switch here
            raise ConnectionResetError(104, "Connection reset by peer")
        return read_status(self)
    http.client.HTTPResponse._read_status = reset_once

    def work():
        out = []
        for _ in range(3):
            try:
                out.append(len(hv.daily_stock("005930", "20230102", "20230110")))
            except Exception as exc:
                out.append(type(exc).__name__)
        return out
    greenlets = [gevent.spawn(work) for _ in range(2)]
    gevent.joinall(greenlets, raise_error=True)
    print(json.dumps([sum((g.value for g in greenlets), []), cut[1]]))
""")


def test_under_gevent_every_query_takes_post_and_none_is_sent_twice(service):
    # gevent's sockets are not the library's: the route gives way, and each
    # query of the two greenlets takes post on a new connection; the one whose
    # answer began and was then reset is not sent again
    requests_before, connections_before = len(service.requests), service.connections
    out = subprocess.run([sys.executable, "-c", UNDER_GEVENT, service.base_url],
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    results, answer_bytes = json.loads(out.stdout.splitlines()[-1])
    assert answer_bytes == 1                            # the cut answer had begun
    assert sorted(results, key=str) == [7] * 5 + ["ConnectionError"]
    paths = [r["path"] for r in service.requests[requests_before:]]
    assert paths == ["/stock/m001/code_info"] + ["/stock/m001/hist_info"] * 6
    assert service.connections - connections_before == len(paths)
