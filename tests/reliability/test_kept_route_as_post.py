"""Whatever stands where a new connection or a new session is made (a blocker
or a spy of urllib3's connect and TLS helpers, of ssl's context and its
wrap_socket, truststore's context, a patched Session.__init__) sees a query
as it sees a plain requests.post: before the thread's first query and after
it, when its kept connection is open.  And nothing that a patched piece did
outlives the patch: a session made under one is never kept."""
import re
import ssl
import time
from unittest import mock

import pytest
import requests
import requests.adapters
import requests.sessions
import requests_mock
import truststore
import urllib3.connection
import urllib3.util.connection
import urllib3.util.ssl_

import halvik.data._core_ as core
from reliability_support import in_thread

PATH = "/stock/m001/hist_info"
FIELDS = {"jcode": "005930", "sdate": "20230102", "edate": "20230110"}
ANSWERED = ("rows", ["005930"] * 7)     # the stand-in's week


def via_halvik(service):
    df = core.call_api(PATH, dict(FIELDS))
    return ("rows", list(df["F16013"]))


def via_requests_post(service):
    form = {"cust_id": service.cust_id, "auth_key": service.auth_key, **FIELDS}
    data = requests.post(core.API_URL + PATH, form, timeout=core.API_TIMEOUT, allow_redirects=False).json()
    return ("rows", [r["F16013"] for r in data["results"]])


def outcome(send, service):
    """What one query gives, and what the stand-in saw of it: (its rows or
    its error's type and message, requests the stand-in answered, connections
    it accepted for them).  The connections are counted when a request got
    through: the stand-in notes one as it gets to it, maybe after a refused
    query has returned."""
    requests_before, connections_before = len(service.requests), service.connections
    try:
        got = send(service)
    except Exception as exc:   # an object's address differs from one error to the next
        got = (type(exc), re.sub(r"0x[0-9a-f]+", "0x…", str(exc)))
    reached = len(service.requests) - requests_before
    return got, reached, service.connections - connections_before if reached else None


def settled(service):
    """Until the stand-in has noted the connections of refused queries."""
    count, deadline = service.connections, time.monotonic() + 2
    while time.monotonic() < deadline:
        time.sleep(0.05)
        if service.connections == count:
            return
        count = service.connections


def side_by_side(service, install, warm, queries=2, then=None):
    """In a new thread (warm: its connection opened first; then `then()`):
    with `install()` in place, each query of call_api and of a plain
    requests.post, and what the double noted of each; then, the double gone,
    one of each again."""
    def run():
        if warm:
            via_halvik(service)
        if then:
            then()
        seen = []
        with install(seen):
            during = []
            for send in [via_halvik] * queries + [via_requests_post] * queries:
                before = len(seen)
                during.append((*outcome(send, service), len(seen) - before))
        settled(service)
        after = [outcome(send, service) for send in (via_halvik, via_requests_post)]
        return during[:queries], during[queries:], after

    return in_thread(run)


# ------------------------------------------------------------------ where a new connection is made

def refused(*args, **kwargs):
    raise ConnectionRefusedError(111, "blocked by the test")


def replaced(target, attribute, make):
    """`target.attribute` replaced by make(real, seen) while installed."""
    def install(seen):
        return mock.patch.object(target, attribute, make(getattr(target, attribute), seen))
    return install


# The stand-in serves from this process: what it does itself (the server
# side of a TLS socket) passes the doubles unseen.

def blocking(real, seen):
    def block(*args, **kwargs):
        if kwargs.get("server_side"):
            return real(*args, **kwargs)
        seen.append(args)
        refused()
    return block


def spying(real, seen):
    def spy(*args, **kwargs):
        if not kwargs.get("server_side"):
            seen.append(args)
        return real(*args, **kwargs)
    return spy


class SpyContext(ssl.SSLContext):
    """A context class put in the place of the one urllib3 makes its contexts
    of, as truststore's inject_into_ssl puts its own.  (Not in ssl's own
    place: ssl's properties then call themselves on a plain subclass.)"""
    seen = None

    def wrap_socket(self, *args, **kwargs):
        self.seen.append(args)
        return super().wrap_socket(*args, **kwargs)


def context_class(seen):
    return mock.patch.object(urllib3.util.ssl_, "SSLContext", type("SpyContext", (SpyContext,), {"seen": seen}))


class TruststoreInjected:
    """truststore in ssl's place; its contexts' sockets noted."""

    def __init__(self, seen):
        self.seen = seen
        self.spy = replaced(truststore.SSLContext, "wrap_socket", spying)(seen)

    def __enter__(self):
        truststore.inject_into_ssl()
        self.spy.__enter__()

    def __exit__(self, *exc):
        self.spy.__exit__(*exc)
        truststore.extract_from_ssl()


NEW_CONNECTION = [
    ("create_connection refuses", replaced(urllib3.util.connection, "create_connection", blocking)),
    ("create_connection spied", replaced(urllib3.util.connection, "create_connection", spying)),
    ("HTTPSConnection.connect refuses", replaced(urllib3.connection.HTTPSConnection, "connect", blocking)),
    ("HTTPConnection._new_conn spied", replaced(urllib3.connection.HTTPConnection, "_new_conn", spying)),
    ("SSLContext.wrap_socket refuses", replaced(ssl.SSLContext, "wrap_socket", blocking)),
    ("SSLContext.wrap_socket spied", replaced(ssl.SSLContext, "wrap_socket", spying)),
    ("urllib3's SSLContext replaced by a subclass", context_class),
    ("truststore.inject_into_ssl()", TruststoreInjected),
]


@pytest.mark.parametrize("warm", [False, True], ids=["cold", "warm"])
@pytest.mark.parametrize("install", [n[1] for n in NEW_CONNECTION], ids=[n[0] for n in NEW_CONNECTION])
def test_where_a_new_connection_is_made_every_query_is_seen_as_requests_post_is(service, install, warm):
    halvik, plain, after = side_by_side(service, install, warm)
    assert halvik == plain
    got, reached, opened, seen = halvik[0]
    assert seen >= 1 and opened in (None, 1)        # a new connection for each, seen by the double
    # the double gone: answered again, on the thread's kept connection once it has one
    assert after[0][0] == after[1][0] == ANSWERED
    assert after[0][2] == (0 if warm else 1)


def untrusted(monkeypatch):
    """The stand-in's CA no longer named: only an unverified session accepts it."""
    for name in ("REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE"):
        monkeypatch.delenv(name, raising=False)


@pytest.mark.parametrize("trusted", [True, False], ids=["CA given", "CA not given"])
def test_truststore_checks_every_certificate_as_for_requests_post(service, monkeypatch, trusted):
    """truststore, given the stand-in's CA as requests is, trusts it, and
    refuses it otherwise, for a warm thread's queries as for requests.post."""
    halvik, plain, _ = side_by_side(service, TruststoreInjected, warm=True,
                                    then=None if trusted else lambda: untrusted(monkeypatch))
    assert halvik == plain
    got, reached, opened, seen = halvik[0]
    assert seen == 1
    assert (got, opened) == (ANSWERED, 1) if trusted else got[0] is requests.exceptions.SSLError


# ------------------------------------------------------------------ what makes the session

def canned_table(real, seen):
    class Canned(requests.adapters.BaseAdapter):
        def send(self, request, **kw):
            seen.append(request.url)
            r = requests.Response()
            r.status_code, r.request, r.url = 200, request, request.url
            r._content = b'{"success": true, "results": [{"F16013": "999999", "F20001": 1}]}'
            return r

        def close(self):
            pass

    def init(self, *args, **kwargs):
        real(self, *args, **kwargs)
        self.mount("https://", Canned())
    return init


def unverified(real, seen):
    def init(self, *args, **kwargs):
        real(self, *args, **kwargs)
        seen.append(self)
        self.verify = False
    return init


def requests_mock_adapter(real, seen):
    def init(self, *args, **kwargs):
        real(self, *args, **kwargs)
        seen.append(self)
        self.mount("https://", requests_mock.Adapter())
    return init


def session_init(make):
    return replaced(requests.sessions.Session, "__init__", make)


def spied(target, attribute):
    return replaced(target, attribute, spying)


# the piece replaced, whether the stand-in's certificate is trusted, what a
# query gives meanwhile (its rows or its error), whether it reaches the stand-in
MAKING_THE_SESSION = [
    ("a canned adapter", session_init(canned_table), True, ("rows", ["999999"]), False),
    ("requests_mock.Adapter()", session_init(requests_mock_adapter), True,
     requests_mock.exceptions.NoMockAddress, False),
    ("verify = False", session_init(unverified), False, ANSWERED, True),
    ("Session.mount spied", spied(requests.sessions.Session, "mount"), True, ANSWERED, True),
    ("HTTPAdapter.__init__ spied", spied(requests.adapters.HTTPAdapter, "__init__"), True,
     ANSWERED, True),
    ("PoolManager spied", spied(requests.adapters, "PoolManager"), True, ANSWERED, True),
]


@pytest.mark.filterwarnings("ignore:Unverified HTTPS request")
@pytest.mark.parametrize("warm", [False, True], ids=["cold", "warm"])
@pytest.mark.parametrize("install, trusted, during, reaches", [m[1:] for m in MAKING_THE_SESSION],
                         ids=[m[0] for m in MAKING_THE_SESSION])
def test_a_replaced_piece_of_the_sessions_making_is_seen_and_nothing_it_did_outlives_it(
        service, monkeypatch, install, trusted, during, reaches, warm):
    def untrust():   # after the warm query
        if not trusted:
            untrusted(monkeypatch)

    halvik, plain, after = side_by_side(service, install, warm, then=untrust)
    assert halvik == plain
    got, reached, opened, seen = halvik[0]
    assert seen >= 1 and reached == (1 if reaches else 0) and opened in (None, 1)
    assert got == during if isinstance(during, tuple) else got[0] is during
    # the patch gone, a query is the libraries' own work again, on the kept
    # connection, made after the patch on a cold thread
    assert after[0][0] == after[1][0]
    if trusted:
        assert after[0][0] == ANSWERED and after[0][2] == (0 if warm else 1)
    else:
        assert after[0][0][0] is requests.exceptions.SSLError
