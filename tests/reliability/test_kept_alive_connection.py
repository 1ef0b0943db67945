"""call_api keeps one HTTPS connection alive per thread while `post` is still
requests.post; a caller's own `post` is called as before."""
import os
import threading
import time
import warnings

import pytest
import requests

import halvik as hv
import halvik.data._core_ as core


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


def in_thread(fn):
    out = {}

    def run():
        try:
            out["value"] = fn()
        except BaseException as exc:  # reported in the caller's thread
            out["error"] = exc

    t = threading.Thread(target=run)
    t.start()
    t.join(timeout=30)
    assert not t.is_alive()
    if "error" in out:
        raise out["error"]
    return out.get("value")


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
