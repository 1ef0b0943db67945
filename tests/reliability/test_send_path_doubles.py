"""Whatever a test stands in the web client's way (a mocking library, a
recorder, a socket blocker, a double of any piece of the send path) sees
every query, before the thread's first query and after it, when its kept
connection is already open: the kept-alive route gives way to it, and the
query takes `post` on a new connection.  Nothing reaches the stand-in behind
a double that answers or blocks, and the error a blocker raises is its own."""
import http.client
import json
import socket
import subprocess
import sys
import textwrap
from unittest import mock

import pytest
import requests
import requests.adapters
import requests.sessions
import requests_mock
import responses
import urllib3
import urllib3.connection
import urllib3.connectionpool
import vcr
import vcr.errors

import halvik.data._core_ as core
from reliability_support import in_thread

PATH = "/stock/m001/hist_info"
FIELDS = {"jcode": "005930", "sdate": "20230102", "edate": "20230110"}
ANSWER = {"success": True, "message": "", "results": [{"F16013": "005930", "F20001": 65000}]}
BODY = json.dumps(ANSWER).encode()


def query():
    return core.call_api(PATH, dict(FIELDS))


def answered(df):
    return list(df["F16013"]) == ["005930"]


# ------------------------------------------------------------------ the doubles
# Each is a context manager factory taking the list in which the double notes
# every request it sees.

def a_response(request=None):
    r = requests.Response()
    r.status_code, r._content, r.request = 200, BODY, request
    r.headers["Content-Type"] = "application/json"
    r.url = getattr(request, "url", None)
    return r


class Answer:
    status_code = 200

    def json(self):
        return ANSWER


def with_responses(seen):
    rsps = responses.RequestsMock(assert_all_requests_are_fired=False)
    rsps.add_callback(responses.POST, core.API_URL + PATH,
                      callback=lambda request: seen.append(request.url) or (200, {}, BODY))
    return rsps


def with_requests_mock(seen):
    m = requests_mock.Mocker()
    m.post(core.API_URL + PATH, json=lambda request, context: seen.append(request.url) or ANSWER)
    return m


def api_request(seen):
    return mock.patch("requests.api.request",
                      lambda method, url, **kw: seen.append(url) or Answer())


class FakeSession:
    seen = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False

    def request(self, method, url, **kw):
        self.seen.append(url)
        return Answer()


def session_class(seen):
    return mock.patch("requests.sessions.Session", type("FakeSession", (FakeSession,), {"seen": seen}))


def session_method(name, fake):
    def make(seen):
        return mock.patch.object(requests.sessions.Session, name, lambda *a, **kw: fake(seen, *a, **kw))
    return make


class FakeAdapter(requests.adapters.BaseAdapter):
    def __init__(self, seen):
        super().__init__()
        self.seen = seen

    def send(self, request, **kw):
        self.seen.append(request.url)
        return a_response(request)

    def close(self):
        pass


def blocked(*args, **kwargs):
    raise ConnectionRefusedError(111, "blocked by the test")


def blocker(target, attribute=None):
    """A double in the place of `target` (or of its `attribute`) that notes
    the request and refuses it as a closed port would."""
    def make(seen):
        def refuse(*args, **kwargs):
            seen.append(args)
            blocked()
        if attribute is None:
            return mock.patch(target, refuse)
        return mock.patch.object(target, attribute, refuse)
    return make


class SocketBlockedError(RuntimeError):
    """What a pytest-socket style blocker raises."""


def socket_blocker(seen):
    """socket.socket and socket.getaddrinfo guarded, as pytest-socket's
    disable_socket() does."""
    class GuardedSocket(socket.socket):
        def __new__(cls, *args, **kwargs):
            seen.append(args)
            raise SocketBlockedError("A test tried to use socket.socket.")

    def guarded_getaddrinfo(*args, **kwargs):
        seen.append(args)
        raise SocketBlockedError("A test tried to use socket.getaddrinfo.")

    patches = [mock.patch("socket.socket", GuardedSocket), mock.patch("socket.getaddrinfo", guarded_getaddrinfo)]
    return stacked(patches)


def connect_blocker(seen):
    """socket.socket.connect guarded, as pytest-socket's allow_hosts does."""
    def guarded_connect(sock, *args):
        seen.append(args)
        raise SocketBlockedError("A test tried to use socket.socket.connect().")
    return mock.patch.object(socket.socket, "connect", guarded_connect)


def answer_begin(seen):
    """The answer's first step replaced: the answer read, then refused."""
    real = http.client.HTTPResponse.begin

    def begin(self):
        real(self)
        seen.append(self.status)
        blocked()
    return mock.patch.object(http.client.HTTPResponse, "begin", begin)


def connection_class(seen):
    class Refusing(urllib3.connection.HTTPSConnection):
        def connect(self):
            seen.append(self.host)
            blocked()
    return mock.patch.object(urllib3.connectionpool.HTTPSConnectionPool, "ConnectionCls", Refusing)


class stacked:
    def __init__(self, managers):
        self.managers = managers

    def __enter__(self):
        for m in self.managers:
            m.__enter__()

    def __exit__(self, *exc):
        for m in reversed(self.managers):
            m.__exit__(*exc)


# name, the double, the error the query raises (None: the double's answer),
# whether the request still reaches the stand-in
DOUBLES = [
    ("responses", with_responses, None, False),
    ("requests-mock", with_requests_mock, None, False),
    ("requests.api.request", api_request, None, False),
    ("requests.sessions.Session", session_class, None, False),
    ("Session.request", session_method("request", lambda seen, s, method, url, **kw:
                                       seen.append(url) or Answer()), None, False),
    ("Session.send", session_method("send", lambda seen, s, request, **kw:
                                    seen.append(request.url) or a_response(request)), None, False),
    ("Session.get_adapter", session_method("get_adapter", lambda seen, s, url: FakeAdapter(seen)), None, False),
    ("HTTPAdapter.send", blocker(requests.adapters.HTTPAdapter, "send"), ConnectionRefusedError, False),
    ("HTTPSConnectionPool.urlopen", blocker(urllib3.connectionpool.HTTPSConnectionPool, "urlopen"),
     requests.ConnectionError, False),
    ("HTTPSConnectionPool._make_request", blocker(urllib3.connectionpool.HTTPSConnectionPool, "_make_request"),
     requests.ConnectionError, False),
    ("HTTPSConnectionPool.ConnectionCls", connection_class, requests.ConnectionError, False),
    ("HTTPResponse.begin", answer_begin, requests.ConnectionError, True),
    ("socket blocker", socket_blocker, SocketBlockedError, False),
    ("socket.socket.connect", connect_blocker, SocketBlockedError, False),
]

QUERIES = 2


@pytest.mark.parametrize("warm", [False, True], ids=["cold", "warm"])
@pytest.mark.parametrize("make, error, reaches", [d[1:] for d in DOUBLES], ids=[d[0] for d in DOUBLES])
def test_a_double_on_the_send_path_sees_every_query(service, make, error, reaches, warm):
    def run():
        if warm:
            query()                       # this thread's connection is open from here on
        seen = []
        requests_before, connections_before = len(service.requests), service.connections
        outcomes = []
        with make(seen):
            for _ in range(QUERIES):
                try:
                    outcomes.append(answered(query()))
                except Exception as exc:
                    outcomes.append(type(exc))
        reached = len(service.requests) - requests_before
        opened = service.connections - connections_before
        # the double gone, the thread's kept connection serves again
        connections_after = service.connections
        query()
        return seen, outcomes, reached, opened, service.connections - connections_after

    seen, outcomes, reached, opened, reopened = in_thread(run)
    assert len(seen) == QUERIES
    assert outcomes == [True if error is None else error] * QUERIES
    assert reached == (QUERIES if reaches else 0)
    assert opened == reached                    # a new connection for each request that got through
    assert reopened == (0 if warm else 1)


# ------------------------------------------------------------------ vcrpy

def recorder(path, mode):
    return vcr.VCR(record_mode=mode,
                   filter_post_data_parameters=["cust_id", "auth_key"]).use_cassette(str(path), allow_playback_repeats=True)


@pytest.mark.parametrize("warm", [False, True], ids=["cold", "warm"])
def test_vcrpy_records_every_query_and_plays_them_back_without_the_network(service, tmp_path, warm):
    cassette = tmp_path / "queries.yaml"

    def run():
        if warm:
            query()
        before = len(service.requests)
        with recorder(cassette, "all") as tape:
            frames = [query() for _ in range(QUERIES)]
        recorded, reached = len(tape), len(service.requests) - before
        before = len(service.requests)
        with recorder(cassette, "none") as tape:
            replayed = [query() for _ in range(QUERIES)]
            play_count = tape.play_count
        return frames, recorded, reached, replayed, play_count, len(service.requests) - before

    frames, recorded, reached, replayed, play_count, replay_reached = in_thread(run)
    assert recorded == reached == QUERIES
    assert play_count == QUERIES and replay_reached == 0
    for got, expected in zip(replayed, frames):
        assert got.equals(expected) and len(got) == 7
    text = cassette.read_text()
    assert service.auth_key not in text and service.cust_id not in text


def test_vcrpy_playback_only_refuses_an_unrecorded_query_instead_of_sending_it(service, tmp_path):
    cassette = tmp_path / "empty.yaml"
    cassette.write_text("interactions: []\nversion: 1\n")

    def run():
        query()
        before = len(service.requests)
        with recorder(cassette, "none"):
            with pytest.raises(vcr.errors.CannotOverwriteExistingCassetteException):
                query()
        return len(service.requests) - before

    assert in_thread(run) == 0


# ------------------------------------------------------------------ doubles in place before the first load

BEFORE_THE_FIRST_LOAD = textwrap.dedent("""
    import json, socket, sys
    import requests
    seen = []
    kind, url = sys.argv[1], sys.argv[2]

    class Answer:
        status_code = 200
        def json(self):
            return {"success": True, "results": [{"F16013": "005930"}]}

    if kind == "plain function as requests.post and requests.api.post":
        real = requests.api.post
        def fake(url, data=None, **kwargs):
            seen.append(url)
            return Answer()
        requests.post = requests.api.post = fake
        undo = lambda: setattr(requests.api, "post", real)
    elif kind == "responses":
        import responses
        double = responses.RequestsMock(assert_all_requests_are_fired=False)
        double.add_callback(responses.POST, url + "/stock/m001/code_info",
                            callback=lambda r: seen.append(r.url) or (200, {}, json.dumps(Answer().json())))
        double.start()
        undo = lambda: (double.stop(), double.reset())
    else:
        real = socket.socket
        class GuardedSocket(socket.socket):
            def __new__(cls, *args, **kwargs):
                seen.append(args)
                raise RuntimeError("A test tried to use socket.socket.")
        socket.socket = GuardedSocket
        undo = lambda: setattr(socket, "socket", real)

    import halvik.data._core_ as core
    core.API_URL = url
    try:
        first = len(core.call_api("/stock/m001/code_info"))
    except RuntimeError as exc:
        first = str(exc)
    undo()
    later = [len(core.call_api("/stock/m001/code_info")) > 1 for _ in range(3)]
    print(json.dumps([len(seen), first, later]))
""")

# the double, what the first query gives, whether later queries (double
# gone) reach the stand-in
FIRST_LOAD = [
    ("plain function as requests.post and requests.api.post", 1, False),
    ("responses", 1, True),
    ("socket blocker", "A test tried to use socket.socket.", True),
]


@pytest.mark.parametrize("kind, first, later_reach", FIRST_LOAD, ids=[f[0] for f in FIRST_LOAD])
def test_a_double_in_place_before_the_first_load_sees_the_query(service, kind, first, later_reach):
    requests_before, connections_before = len(service.requests), service.connections
    out = subprocess.run([sys.executable, "-c", BEFORE_THE_FIRST_LOAD, kind, service.base_url],
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    seen, got, later = json.loads(out.stdout.splitlines()[-1])
    assert seen >= 1 and got == first
    reached = len(service.requests) - requests_before
    if later_reach:
        assert later == [True] * 3 and reached == 3
        # the load saw a replaced piece: the route stays off, a new connection each
        assert service.connections - connections_before == 3
    else:
        assert later == [False] * 3 and reached == 0
