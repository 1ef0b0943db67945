"""The credential provider halvik.api.get_api."""

import json
import os
import traceback

import pytest

from halvik import api
from halvik.api import CredentialsError, get_api

SECRET = "k3y-Never-Shown-9f2c"


@pytest.fixture(autouse=True)
def clean_env(monkeypatch, tmp_path):
    for name in ("HALVIK_CUST_ID", "HALVIK_AUTH_KEY", "HALVIK_CREDENTIALS"):
        monkeypatch.delenv(name, raising=False)
    home = tmp_path / "home"
    home.mkdir()
    monkeypatch.setenv("HOME", str(home))
    return home


def write(path, text, mode=0o600):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")
    os.chmod(path, mode)
    return path


def error_text(exc):
    return "".join(traceback.format_exception(exc)) + repr(exc)


def test_environment(monkeypatch):
    monkeypatch.setenv("HALVIK_CUST_ID", "acct01")
    monkeypatch.setenv("HALVIK_AUTH_KEY", SECRET)
    creds = get_api()
    cust_id, auth_key = creds
    assert (cust_id, auth_key) == ("acct01", SECRET)
    assert isinstance(creds, tuple) and type(cust_id) is str and type(auth_key) is str
    assert (creds.cust_id, creds.auth_key) == ("acct01", SECRET)
    for shown in (repr(creds), str(creds), f"{creds}", repr([creds])):
        assert SECRET not in shown
        assert "acct01" in shown


def test_environment_wins_over_the_file(monkeypatch, clean_env):
    write(clean_env / ".halvik" / "credentials", "cust_id = file\nauth_key = filekey\n")
    monkeypatch.setenv("HALVIK_CUST_ID", "env")
    monkeypatch.setenv("HALVIK_AUTH_KEY", SECRET)
    assert tuple(get_api()) == ("env", SECRET)


@pytest.mark.parametrize(
    "present, value, missing",
    [("HALVIK_AUTH_KEY", SECRET, "HALVIK_CUST_ID"), ("HALVIK_CUST_ID", "acct01", "HALVIK_AUTH_KEY")],
)
def test_half_set_environment_names_the_other_variable(monkeypatch, clean_env, present, value, missing):
    # A complete file must not silently pair with half of the environment.
    write(clean_env / ".halvik" / "credentials", "cust_id = file\nauth_key = filekey\n")
    monkeypatch.setenv(present, value)
    with pytest.raises(CredentialsError) as info:
        get_api()
    assert missing in str(info.value)
    assert SECRET not in error_text(info.value)


@pytest.mark.parametrize(
    "text",
    [
        f"# ORBIT account\n\ncust_id = acct01\nauth_key = {SECRET}\n",
        f"CUST_ID=acct01\r\n  auth_key = '{SECRET}'  \r\nother = ignored\n",
        f'cust_id = "acct01"\nauth_key="{SECRET}"',
        json.dumps({"cust_id": "acct01", "auth_key": SECRET}),
        "\ufeff" + json.dumps({"auth_key": SECRET, "cust_id": "acct01"}, indent=2),
    ],
    ids=["plain", "case-crlf-quoted", "double-quoted", "json", "json-bom"],
)
def test_default_credentials_file(clean_env, text):
    write(clean_env / ".halvik" / "credentials", text)
    assert tuple(get_api()) == ("acct01", SECRET)


def test_numeric_cust_id_in_json(clean_env):
    write(clean_env / ".halvik" / "credentials", json.dumps({"cust_id": 1234, "auth_key": SECRET}))
    assert tuple(get_api()) == ("1234", SECRET)


def test_file_named_by_the_environment(monkeypatch, tmp_path):
    path = write(tmp_path / "elsewhere" / "orbit.conf", f"cust_id=acct02\nauth_key={SECRET}\n")
    monkeypatch.setenv("HALVIK_CREDENTIALS", str(path))
    assert tuple(get_api()) == ("acct02", SECRET)


@pytest.mark.parametrize("mode", [0o640, 0o644, 0o604, 0o660, 0o666])
def test_file_open_to_others_is_refused(clean_env, mode):
    path = write(clean_env / ".halvik" / "credentials", f"cust_id=acct01\nauth_key={SECRET}\n", mode)
    with pytest.raises(CredentialsError) as info:
        get_api()
    message = str(info.value)
    assert str(path) in message and "chmod 600" in message
    assert SECRET not in error_text(info.value)


def test_nothing_configured_says_what_to_set():
    with pytest.raises(CredentialsError) as info:
        get_api()
    assert isinstance(info.value, RuntimeError)
    message = str(info.value)
    for needed in ("HALVIK_CUST_ID", "HALVIK_AUTH_KEY", "HALVIK_CREDENTIALS", api.DEFAULT_CREDENTIALS_PATH):
        assert needed in message


def test_named_file_missing_names_the_path(monkeypatch, tmp_path):
    path = tmp_path / "nope" / "credentials"
    monkeypatch.setenv("HALVIK_CREDENTIALS", str(path))
    with pytest.raises(CredentialsError, match="HALVIK_CREDENTIALS") as info:
        get_api()
    assert str(path) in str(info.value)


@pytest.mark.parametrize(
    "text, expected",
    [
        (f"auth_key = {SECRET}\n", "cust_id"),
        ("cust_id = acct01\nauth_key =\n", "auth_key"),
        ("cust_id = acct01\n", "auth_key"),
        (f"cust_id = acct01\n{SECRET}\n", "line 2"),
        (f'{{"cust_id": "acct01", "auth_key": "{SECRET}",}}', "not valid JSON"),
        (f'{{"cust_id": "acct01", "auth_key": ["{SECRET}"]}}', "auth_key"),
        (json.dumps([SECRET]), "JSON object"),
    ],
    ids=["no-cust-id", "empty-key", "no-key", "bare-line", "bad-json", "key-not-text", "json-list"],
)
def test_broken_file_is_reported_without_its_content(clean_env, text, expected):
    write(clean_env / ".halvik" / "credentials", text)
    with pytest.raises(CredentialsError) as info:
        get_api()
    assert expected in str(info.value)
    assert SECRET not in error_text(info.value)


def test_directory_in_place_of_the_file(clean_env):
    (clean_env / ".halvik" / "credentials").mkdir(parents=True)
    with pytest.raises(CredentialsError):
        get_api()
