"""call_api against the local HTTPS stand-in of the ORBIT service."""
import inspect
import json

import pandas as pd
import pytest
import requests

import halvik.data._core_ as core

BARS = [
    {"F20004": 9000000, "F20005": "20230102", "F15001": 100},
    {"F20004": 9010000, "F20005": "20230102", "F15001": 101},
]


def test_module_surface():
    assert core.__all__ == ["call_api", "format_columns"]
    names = [k for k in vars(core) if not k.startswith("__")]
    # the answer route's state is bound last, once the route is checked
    assert names[-5:] == ["API_URL", "API_TIMEOUT", "call_api", "format_columns", "_FAST_ROUTE"]
    assert core.API_URL.startswith("https://") and not core.API_URL.endswith("/")
    f = core.call_api
    assert f.__defaults__[1:] == (None, None, True, None, None, False)
    assert f.__defaults__[0] == {} and type(f.__defaults__[0]) is dict
    assert f.__annotations__ == {
        "url": "str", "payload": "Dict[str, str]",
        "column_info": "Optional[List[Tuple[str, str, Any]]]",
        "sort_key": "Optional[Union[str, List[str]]]", "ascending": "bool",
        "preprocessing_1": "Optional[Callable]", "preprocessing_2": "Optional[Callable]",
        "no_convert": "bool", "return": "pd.DataFrame"}
    assert f.__doc__.splitlines()[:2] == ["ORBIT API 호출함수", ""]
    assert f.__doc__.splitlines()[-2:] == ["    :param bool no_convert: True이면 원본 데이터프레임 반환", "    "]
    assert list(inspect.signature(core.format_columns).parameters) == [
        "df", "column_info", "sort_key", "ascending", "preprocessing_1", "preprocessing_2"]
    assert core.format_columns.__defaults__ == (None, True, None, None)


def test_request_form_and_round_trip(orbit_clean):
    srv = orbit_clean
    srv.set_records("/stock/m001/intra_date", BARS)
    df = core.call_api("/stock/m001/intra_date", {"jcode": "005930", "edate": "20230102"})
    assert list(df.columns) == ["F20004", "F20005", "F15001"] and len(df) == 2
    sent = srv.requests[-1]
    assert sent["path"] == "/stock/m001/intra_date"
    assert sent["fields"] == [("cust_id", "test-user"), ("auth_key", "***"),
                              ("jcode", "005930"), ("edate", "20230102")]
    # url alone: the credentials and nothing else; a path without "/" is the same address
    core.call_api("stock/m001/intra_date")
    assert [k for k, _ in srv.requests[-1]["fields"]] == ["cust_id", "auth_key"]
    assert srv.requests[-1]["path"] == "/stock/m001/intra_date"
    # a payload entry named like a credential replaces it in place
    payload = {"cust_id": "someone", "x": "1"}
    with pytest.raises(Exception, match=".*"):
        core.call_api("/stock/m001/intra_date", payload)
    assert srv.requests[-1]["fields"][0] == ("cust_id", "someone")
    assert payload == {"cust_id": "someone", "x": "1"}
    assert core.call_api.__defaults__[0] == {}


def test_column_spec_shapes_and_sorts(orbit_clean):
    import datetime
    import numpy as np
    orbit_clean.set_records("/stock/m001/intra_date", list(reversed(BARS)))
    spec = [("F20005", "DATE", datetime.datetime), ("F20004", "DATETIME", datetime.datetime),
            ("", "TIME", datetime.time), ("F15001", "CLOSE", np.int64)]
    df = core.call_api("/stock/m001/intra_date", {}, spec, "DATETIME")
    assert list(df["DATETIME"]) == [pd.Timestamp("2023-01-02 09:00"), pd.Timestamp("2023-01-02 09:01")]
    assert list(df.index) == [0, 1] and df["CLOSE"].dtype == np.int64
    raw = core.call_api("/stock/m001/intra_date", {}, spec, "DATETIME", no_convert=True)
    assert list(raw["F20004"]) == [9010000, 9000000]


@pytest.mark.parametrize("args, message", [
    ((b"/x",), "Argument 'url' has incorrect type (expected str, got bytes)"),
    (("/x", None), "Argument 'payload' has incorrect type (expected dict, got NoneType)"),
    ((1, None), "Argument 'url' has incorrect type (expected str, got int)"),
    (("/x", {}, ()), "Argument 'column_info' has incorrect type (expected list, got tuple)"),
])
def test_argument_types_before_anything_is_sent(orbit_clean, args, message):
    with pytest.raises(TypeError) as info:
        core.call_api(*args)
    assert str(info.value) == message
    assert orbit_clean.requests == []


@pytest.mark.parametrize("kind, error, text", [
    ("fail_message", Exception, None),
    ("fail_no_message", Exception, None),
    ("no_success", KeyError, "'success'"),
    ("no_results", KeyError, "'results'"),
    ("results_empty", ValueError, "데이터 없음"),
    ("results_null", ValueError, "데이터 없음"),
    ("results_empty_record", ValueError, "데이터 없음"),
    ("not_json", requests.exceptions.JSONDecodeError, None),
    ("truncated_json", requests.exceptions.JSONDecodeError, None),
    ("http500", requests.exceptions.JSONDecodeError, None),
    ("drop", requests.exceptions.ConnectionError, None),
])
def test_service_faults(orbit_clean, kind, error, text):
    orbit_clean.set_fault("/stock/m001/intra_date", kind)
    for no_convert in (False, True):
        with pytest.raises(error) as info:
            core.call_api("/stock/m001/intra_date", no_convert=no_convert)
        if text is not None:
            assert str(info.value) == text
        if kind == "fail_no_message":
            assert type(info.value) is Exception and info.value.args == (None,)
        if kind == "fail_message":
            assert type(info.value) is Exception and isinstance(info.value.args[0], str)


class _Answer:
    def __init__(self, data):
        self.data = data

    def json(self):
        return self.data


@pytest.mark.parametrize("data, error, args", [
    # `success` is read for truth: zero and empty values are failures ...
    ({"success": 0, "message": "m"}, Exception, ("m",)),
    ({"success": "", "results": BARS}, Exception, (None,)),
    ({"success": [], "message": None}, Exception, (None,)),
    # ... while any non-empty text counts as success
    ({"success": "false", "results": BARS}, None, None),
    ({"success": 1, "results": []}, ValueError, ("데이터 없음",)),
    # an answer that is not an object fails at the indexing
    ([{"success": True}], TypeError, None),
    (None, TypeError, None),
])
def test_answer_is_judged_by_success(monkeypatch, data, error, args):
    sent = []
    monkeypatch.setattr(core, "API_URL", "https://orbit.invalid")
    monkeypatch.setattr(core, "get_api", lambda: ("id", "key"))
    monkeypatch.setattr(core, "post", lambda url, form, **kw: sent.append((url, form)) or _Answer(data))
    if error is None:
        assert list(core.call_api("/stock/m001/intra_date")["F20004"]) == [9000000, 9010000]
    else:
        with pytest.raises(error) as info:
            core.call_api("/stock/m001/intra_date")
        assert type(info.value) is error
        if args is not None:
            assert info.value.args == args
    assert sent == [("https://orbit.invalid/stock/m001/intra_date", {"cust_id": "id", "auth_key": "key"})]


def test_refusal_status_with_a_json_body_is_judged_by_success(orbit_clean):
    # the stand-in answers an unknown path with 404 and a JSON failure
    with pytest.raises(Exception) as info:
        core.call_api("/stock/m001/no_such_endpoint")
    assert type(info.value) is Exception and isinstance(info.value.args[0], str)


def test_wrong_credentials_are_the_service_failure(orbit_clean, monkeypatch):
    monkeypatch.setenv("HALVIK_AUTH_KEY", "wrong")
    with pytest.raises(Exception) as info:
        core.call_api("/stock/m001/code_info")
    assert type(info.value) is Exception and info.value.args[0]
    assert "wrong" not in str(info.value)


def test_time_out_reaches_the_caller_and_nothing_hangs(orbit_clean, monkeypatch):
    monkeypatch.setattr(core, "API_TIMEOUT", (2.0, 0.3))
    orbit_clean.set_fault("/stock/m001/intra_date", "delay", seconds=3)
    with pytest.raises(requests.exceptions.Timeout):
        core.call_api("/stock/m001/intra_date")


@pytest.mark.parametrize("base", ["http://127.0.0.1:9", "ftp://example.invalid"])
def test_credentials_go_only_to_https(orbit_clean, monkeypatch, base):
    monkeypatch.setattr(core, "API_URL", base)
    with pytest.raises(ValueError, match="https"):
        core.call_api("/stock/m001/code_info")
    monkeypatch.undo()
    with pytest.raises(ValueError, match="https"):
        core.call_api("http://127.0.0.1:9/stock/m001/code_info")
    assert orbit_clean.requests == []


def test_late_binding_of_module_names(orbit_clean, monkeypatch):
    seen = []
    monkeypatch.setattr(core, "get_api", lambda: seen.append(1) or ("test-user", "test-key-0000"))
    monkeypatch.setattr(core, "format_columns", lambda df, **kw: ("shaped", kw["sort_key"]))
    orbit_clean.set_records("/stock/m001/intra_date", BARS)
    assert core.call_api("/stock/m001/intra_date", {}, [], "K") == ("shaped", "K")
    assert seen == [1]
    # the interpreter's own unpacking words, whatever they are for each form
    for make in [lambda: ("only-one",), lambda: ("a", "b", "c"), lambda: ["a", "b", "c"],
                 lambda: {"a": 1, "b": 2, "c": 3}, lambda: iter("abc")]:
        with pytest.raises(ValueError) as expected:
            api_id, api_key = make()
        monkeypatch.setattr(core, "get_api", make)
        with pytest.raises(ValueError) as info:
            core.call_api("/stock/m001/intra_date")
        assert str(info.value) == str(expected.value)
    monkeypatch.setattr(core, "get_api", lambda: None)
    with pytest.raises(TypeError, match="cannot unpack non-iterable NoneType object"):
        core.call_api("/stock/m001/intra_date")
