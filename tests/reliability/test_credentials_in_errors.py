"""An error that leaves a query carries no credential: the request that the
web client attaches to it (and to the answer it may carry) has the form's
cust_id and auth_key masked, and the error's type and message are the web
client's own, as they would be without the masking."""
import socket
import types

import pytest
import requests

import halvik as hv
import halvik.data._core_ as core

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
@pytest.mark.parametrize("route", ["kept-alive", "own post"])
def test_an_error_carries_no_credential(service, monkeypatch, route, make, error, as_the_library):
    if route == "own post":   # a caller's own post built on the web client
        monkeypatch.setattr(core, "post", lambda *args, **kw: requests.post(*args, **kw))
    make(service, monkeypatch)
    with pytest.raises(error) as info:
        hv.daily_stock("005930", "20230102", "20230110")
    got = info.value
    assert type(got) is error
    assert texts_holding(got, [service.auth_key, service.cust_id]) == []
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


def test_headers_that_are_not_pairs_are_passed_over(service, monkeypatch):
    """A request carried by an error may be any object: header items that are
    not pairs are no headers (nothing read past them), the pairs are masked."""
    class Headers(dict):
        def items(self):
            return [["X-Listed", service.auth_key], "loose", ("X-Pair", "key " + service.auth_key)]

    request = types.SimpleNamespace(body=f"cust_id={service.cust_id}&auth_key={service.auth_key}",
                                    headers=Headers())
    failure = requests.ConnectionError("refused", request=request)

    def post(*args, **kwargs):
        raise failure

    monkeypatch.setattr(core, "post", post)
    with pytest.raises(requests.ConnectionError) as info:
        hv.daily_stock("005930", "20230102", "20230110")
    assert info.value is failure and str(failure) == "refused"
    assert request.body == "cust_id=***&auth_key=***"
    assert dict(request.headers) == {"X-Pair": "key ***"}
