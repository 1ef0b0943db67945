"""An error that leaves a query carries no credential: the request that the
web client attaches to it (and to the answer it may carry, and a double's
wrapper or record of it) is the error's own copy, with the form's cust_id and
auth_key masked, and the error's type and message are the web client's own,
as they would be without the masking.  What a double, a log record or the
caller holds keeps what was sent."""
import logging
import pickle
import socket
import types

import pytest
import requests
import requests_mock
import responses
import vcr
import vcr.errors

import halvik as hv
import halvik.data._core_ as core
from reliability_support import in_thread

PATH = "/stock/m001/hist_info"


def texts_holding(root, secrets, depth=10):
    """The paths from `root` to every text or bytes reachable through
    attributes, arguments, the exception chain and containers that holds one
    of `secrets`."""
    found, seen = [], set()

    def walk(obj, path, left):
        if id(obj) in seen or left < 0:
            return
        seen.add(id(obj))
        if isinstance(obj, (str, bytes, bytearray)):
            text = obj if isinstance(obj, str) else bytes(obj).decode("latin-1")
            if any(s in text for s in secrets):
                found.append(path)
            return
        if isinstance(obj, (type, types.ModuleType, types.FunctionType, types.BuiltinFunctionType,
                            types.MethodType)):
            return
        children = []
        if isinstance(obj, BaseException):
            children += [(".args", obj.args), (".__cause__", obj.__cause__),
                         (".__context__", obj.__context__)]
        if isinstance(obj, dict):
            children += [(f"[{k!r}]", v) for k, v in obj.items()] + [("<key>", k) for k in obj]
        elif isinstance(obj, (list, tuple, set, frozenset)):
            children += [(f"[{i}]", v) for i, v in enumerate(obj)]
        elif hasattr(obj, "items") and callable(obj.items):   # the web client's header mappings
            try:
                children += [(f"[{k!r}]", v) for k, v in obj.items()]
            except Exception:
                pass
        attributes = getattr(obj, "__dict__", None)
        if isinstance(attributes, dict):
            children += [(f".{k}", v) for k, v in attributes.items()]
        for name, child in children:
            walk(child, path + name, left - 1)

    walk(root, "error", depth)
    return found


def assert_no_credential(error, service):
    """Nowhere in the error, nor in its pickle (when it can be pickled)."""
    secrets = [service.auth_key, service.cust_id]
    assert texts_holding(error, secrets) == []
    try:
        data = pickle.dumps(error)
    except Exception:
        return
    assert not [s for s in secrets if s.encode() in data]


def picklable(error):
    try:
        pickle.dumps(error)
        return True
    except Exception:
        return False


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def refused(service, monkeypatch):
    monkeypatch.setattr(core, "API_URL", f"https://127.0.0.1:{closed_port()}")


def untrusted(service, monkeypatch):
    monkeypatch.delenv("REQUESTS_CA_BUNDLE")


def fault(kind, **opts):
    return lambda service, monkeypatch: service.set_fault("*", kind, **opts)


# the failure, the error, whether the web client's own post fails the same way
FAILURES = [
    ("connection refused", refused, requests.ConnectionError, True),
    ("connection closed", fault("drop"), requests.ConnectionError, True),
    ("time-out", fault("delay", seconds=2), requests.exceptions.ReadTimeout, True),
    ("certificate not trusted", untrusted, requests.exceptions.SSLError, True),
    ("redirect", fault("redirect", status=307, location="https://127.0.0.1:9/x"), requests.HTTPError, False),
    ("HTTP 500, not JSON", fault("http500"), requests.exceptions.JSONDecodeError, True),
]


@pytest.mark.parametrize("make, error, as_the_library", [f[1:] for f in FAILURES],
                         ids=[f[0] for f in FAILURES])
@pytest.mark.parametrize("route", ["kept-alive cold", "kept-alive warm", "own post"])
def test_an_error_carries_no_credential(service, monkeypatch, route, make, error, as_the_library):
    if route == "own post":   # a caller's own post built on the web client
        monkeypatch.setattr(core, "post", lambda *args, **kw: requests.post(*args, **kw))

    def run():   # on a thread of its own: cold, or warm with its connection open
        if route == "kept-alive warm":
            hv.daily_stock("005930", "20230102", "20230110")
        make(service, monkeypatch)
        with pytest.raises(error) as info:
            hv.daily_stock("005930", "20230102", "20230110")
        return info.value

    got = in_thread(run)
    assert type(got) is error
    assert_no_credential(got, service)
    for request in (got.request, getattr(got.response, "request", None)):
        if request is not None:
            assert request.body.startswith("cust_id=***&auth_key=***&jcode=005930&")
    if as_the_library:
        form = {"cust_id": service.cust_id, "auth_key": service.auth_key}
        with pytest.raises(error) as plain:
            requests.post(core.API_URL + PATH, form, timeout=core.API_TIMEOUT,
                          allow_redirects=False).json()
        assert str(got) == str(plain.value)
        assert plain.value.request is None or "auth_key=" + service.auth_key in plain.value.request.body
    else:
        assert str(got) == "ORBIT API가 HTTP 307 리다이렉트로 응답함: 인증 정보를 보내지 않도록 따라가지 않음"


# credentials whose values other text of a request holds too
LIKE_HEADER_TEXT = ("keep-alive", "application")


@pytest.mark.parametrize("route", ["kept-alive", "own post"])
def test_only_the_credentials_values_are_masked(service, monkeypatch, route):
    cust_id, auth_key = LIKE_HEADER_TEXT
    monkeypatch.setattr(core, "get_api", lambda: LIKE_HEADER_TEXT)
    carried = {}
    if route == "own post":   # a caller's own post that also sends the key in headers
        carried = {"X-Auth-Key": auth_key, "Authorization": f"Bearer {auth_key}",
                   "Cookie": f"session=1; key={auth_key}", "X-Note": f"{auth_key}-level, {cust_id}s"}
        monkeypatch.setattr(core, "post", lambda url, data, **kw: requests.post(url, data, headers=carried, **kw))
    refused(service, monkeypatch)
    with pytest.raises(requests.ConnectionError) as info:
        hv.daily_stock("005930", "20230102", "20230110")
    request = info.value.request
    assert request.body == "cust_id=***&auth_key=***&jcode=005930&sdate=20230102&edate=20230110"
    assert request.headers["Content-Type"] == "application/x-www-form-urlencoded"
    assert request.headers["Connection"] == "keep-alive"
    if carried:
        assert {k: request.headers[k] for k in carried} == {
            "X-Auth-Key": "***", "Authorization": "Bearer ***", "Cookie": "session=1; key=***",
            "X-Note": "application-level, keep-alives"}


def test_a_key_that_holds_separators_is_masked_whole(service, monkeypatch):
    key = "c2VjcmV0LWtleQ=="   # as base64 ends
    monkeypatch.setattr(core, "get_api", lambda: (service.cust_id, key))
    carried = {"Authorization": f"Bearer {key}", "X-Key": key}
    monkeypatch.setattr(core, "post", lambda url, data, **kw: requests.post(url, data, headers=carried, **kw))
    refused(service, monkeypatch)
    with pytest.raises(requests.ConnectionError) as info:
        hv.daily_stock("005930", "20230102", "20230110")
    request = info.value.request
    assert {k: request.headers[k] for k in carried} == {"Authorization": "Bearer ***", "X-Key": "***"}
    assert request.body.startswith("cust_id=***&auth_key=***&jcode=")
    assert texts_holding(info.value, [key, service.cust_id]) == []


def test_a_request_of_any_shape_is_masked_in_the_errors_copy_and_left_where_others_hold_it(
        service, monkeypatch, caplog):
    """A request carried by an error may be any object, its headers any
    mapping: the error gets its own masked copy (the mapping's type kept,
    header lists and pairs masked); the caller's request, the error's
    identity and message, and a log record that holds the request are as
    they were."""
    class Headers(dict):
        pass

    sent_body = f"cust_id={service.cust_id}&auth_key={service.auth_key}"
    headers = Headers({"X-Listed": ["X-Listed", service.auth_key], "X-Pair": ("X-Pair", "key " + service.auth_key),
                       "Connection": "keep-alive"})
    request = types.SimpleNamespace(body=sent_body, headers=headers)
    failure = requests.ConnectionError("refused", request=request)

    def post(*args, **kwargs):
        logging.getLogger("a.double").warning("sending %s", request)
        raise failure

    monkeypatch.setattr(core, "post", post)
    with pytest.raises(requests.ConnectionError) as info:
        hv.daily_stock("005930", "20230102", "20230110")
    got = info.value
    assert got is failure and str(got) == "refused"
    assert got.request is not request and type(got.request.headers) is Headers
    assert got.request.body == "cust_id=***&auth_key=***"
    assert dict(got.request.headers) == {"X-Listed": ["X-Listed", "***"], "X-Pair": ("X-Pair", "key ***"),
                                         "Connection": "keep-alive"}
    assert_no_credential(got, service)
    # what the caller and the log hold is unchanged
    assert request.body == sent_body and request.headers is headers
    assert headers["X-Listed"][1] == headers["X-Pair"][1][-len(service.auth_key):] == service.auth_key
    record, = [r for r in caplog.records if r.name == "a.double"]
    assert record.args[0] is request


# ------------------------------------------------------------------ the doubles' errors

PATH = "/stock/m001/hist_info"
FIELDS = {"jcode": "005930", "sdate": "20230102", "edate": "20230110"}
ELSEWHERE = "https://127.0.0.1:9/x"


def plain_post(service):
    form = {"cust_id": service.cust_id, "auth_key": service.auth_key, **FIELDS}
    return requests.post(core.API_URL + PATH, form, timeout=core.API_TIMEOUT, allow_redirects=False)


# Each makes (the double, its record of the requests it saw).

def responses_unmatched(tmp_path):
    rsps = responses.RequestsMock(assert_all_requests_are_fired=False)
    rsps.add(responses.POST, core.API_URL + "/stock/m001/code_info", json={"success": True})
    return rsps, lambda: [c.request for c in rsps.calls]


def responses_raising(tmp_path):
    rsps = responses.RequestsMock(assert_all_requests_are_fired=False)
    rsps.add(responses.POST, core.API_URL + PATH, body=requests.ConnectionError("refused by the double"))
    return rsps, lambda: [c.request for c in rsps.calls]


def responses_redirect(tmp_path):
    rsps = responses.RequestsMock(assert_all_requests_are_fired=False)
    rsps.add(responses.POST, core.API_URL + PATH, status=307, headers={"Location": ELSEWHERE})
    return rsps, lambda: [c.request for c in rsps.calls]


def requests_mock_unmatched(tmp_path):
    m = requests_mock.Mocker()
    m.post(core.API_URL + "/stock/m001/code_info", json={"success": True})
    return m, lambda: m.request_history + [r._request for r in m.request_history]


def requests_mock_redirect(tmp_path):
    m = requests_mock.Mocker()
    m.post(core.API_URL + PATH, status_code=307, headers={"Location": ELSEWHERE})
    return m, lambda: m.request_history + [r._request for r in m.request_history]


def vcr_unrecorded(tmp_path):
    cassette = tmp_path / "empty.yaml"
    cassette.write_text("interactions: []\nversion: 1\n")
    return vcr.VCR(record_mode="none").use_cassette(str(cassette)), lambda: []


# the double, the error a query raises, whether requests.post raises it too
# (a redirect is an answer to requests.post)
DOUBLES = [
    ("responses, no match", responses_unmatched, requests.ConnectionError, True),
    ("responses, an error as the body", responses_raising, requests.ConnectionError, True),
    ("responses, a 307", responses_redirect, requests.HTTPError, False),
    ("requests-mock, NoMockAddress", requests_mock_unmatched, requests_mock.exceptions.NoMockAddress, True),
    ("requests-mock, a 307", requests_mock_redirect, requests.HTTPError, False),
    ("vcrpy, not recorded", vcr_unrecorded, vcr.errors.CannotOverwriteExistingCassetteException, True),
]


@pytest.mark.parametrize("warm", [False, True], ids=["cold", "warm"])
@pytest.mark.parametrize("make, error, as_the_library", [d[1:] for d in DOUBLES], ids=[d[0] for d in DOUBLES])
def test_an_error_from_a_double_carries_no_credential_and_its_record_keeps_what_was_sent(
        service, tmp_path, make, error, as_the_library, warm):
    def run():
        if warm:
            core.call_api(PATH, dict(FIELDS))       # this thread's connection is open from here on
        double, record = make(tmp_path)
        with double:
            with pytest.raises(error) as info:
                core.call_api(PATH, dict(FIELDS))
            # before requests.post: responses raises one error object each time
            assert_no_credential(info.value, service)
            try:
                plain = plain_post(service)
            except Exception as exc:
                plain = exc
            return info.value, plain, record()

    got, plain, recorded = in_thread(run)
    assert type(got) is error
    if as_the_library:
        assert type(plain) is error and str(got) == str(plain)
        assert picklable(got) == picklable(plain)
    else:
        assert plain.status_code == 307
        assert str(got) == "ORBIT API가 HTTP 307 리다이렉트로 응답함: 인증 정보를 보내지 않도록 따라가지 않음"
        assert got.response.status_code == 307 and got.response.headers["Location"] == ELSEWHERE
        assert got.request.body.startswith("cust_id=***&auth_key=***&jcode=005930&")
    # the double's record of what was sent: the credentials as sent
    for request in recorded:
        assert f"cust_id={service.cust_id}&auth_key={service.auth_key}&" in request.body
