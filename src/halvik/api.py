"""Credentials for the ORBIT API.

``get_api()`` returns ``(cust_id, auth_key)``, looked up on every call in
this order:

1. the environment variables ``HALVIK_CUST_ID`` and ``HALVIK_AUTH_KEY``
   (both, or neither);
2. a credentials file: the path in ``HALVIK_CREDENTIALS``, by default
   ``~/.halvik/credentials``.  The file must be accessible by its owner only
   (``chmod 600``) and holds either ``key = value`` lines::

       # ORBIT API account
       cust_id = my-account
       auth_key = my-access-key

   (blank lines and lines starting with ``#`` are ignored; a value may be
   quoted) or one JSON object: ``{"cust_id": "...", "auth_key": "..."}``.

There is no built-in account.  The access key is never written into an error
message, a log line or the repr of the returned pair.
"""

from __future__ import annotations

import json
import os
import stat

__all__ = ["get_api", "Credentials", "CredentialsError"]

ENV_CUST_ID = "HALVIK_CUST_ID"
ENV_AUTH_KEY = "HALVIK_AUTH_KEY"
ENV_CREDENTIALS = "HALVIK_CREDENTIALS"
DEFAULT_CREDENTIALS_PATH = os.path.join("~", ".halvik", "credentials")

_FIELDS = ("cust_id", "auth_key")

_HOW_TO_SET = (
    f"set the environment variables {ENV_CUST_ID} and {ENV_AUTH_KEY}, or write "
    f"'cust_id = ...' and 'auth_key = ...' lines to {DEFAULT_CREDENTIALS_PATH} "
    f"(chmod 600) or to the file named by {ENV_CREDENTIALS}"
)


class CredentialsError(RuntimeError):
    """The ORBIT API credentials are missing or cannot be used."""


class Credentials(tuple):
    """The pair ``(cust_id, auth_key)``; its repr hides the key."""

    __slots__ = ()

    def __new__(cls, cust_id: str, auth_key: str) -> Credentials:
        return super().__new__(cls, (cust_id, auth_key))

    @property
    def cust_id(self) -> str:
        return self[0]

    @property
    def auth_key(self) -> str:
        return self[1]

    def __repr__(self) -> str:
        return f"Credentials(cust_id={self[0]!r}, auth_key='***')"

    __str__ = __repr__

    def __getnewargs__(self) -> tuple[str, str]:
        return (self[0], self[1])


def get_api() -> Credentials:
    """The account identifier and access key of the ORBIT API.

    :return: ``(cust_id, auth_key)``, two non-empty texts.
    :raises CredentialsError: nothing is configured, or the configuration
        is incomplete, unreadable or readable by other users; the message
        says what to set.
    """
    cust_id = os.environ.get(ENV_CUST_ID, "").strip()
    auth_key = os.environ.get(ENV_AUTH_KEY, "").strip()
    if cust_id and auth_key:
        return Credentials(cust_id, auth_key)
    if cust_id or auth_key:
        missing = ENV_AUTH_KEY if cust_id else ENV_CUST_ID
        present = ENV_CUST_ID if cust_id else ENV_AUTH_KEY
        raise CredentialsError(
            f"ORBIT API credentials incomplete: {present} is set but {missing} is not; "
            f"set {missing} as well (or unset {present} to use the credentials file)"
        )

    named = os.environ.get(ENV_CREDENTIALS, "").strip()
    path = os.path.expanduser(named or DEFAULT_CREDENTIALS_PATH)
    try:
        text = _read_private_file(path)
    except FileNotFoundError:
        if named:
            raise CredentialsError(
                f"ORBIT API credentials file not found: {path} (named by {ENV_CREDENTIALS}); "
                f"create it with 'cust_id = ...' and 'auth_key = ...' lines (chmod 600), "
                f"or set {ENV_CUST_ID} and {ENV_AUTH_KEY}"
            ) from None
        raise CredentialsError(f"ORBIT API credentials not found: {_HOW_TO_SET}") from None
    except OSError as exc:
        raise CredentialsError(
            f"cannot read the ORBIT API credentials file {path}: {exc.strerror or type(exc).__name__}"
        ) from None

    values = _parse(text, path)
    lacking = [field for field in _FIELDS if not values.get(field)]
    if lacking:
        raise CredentialsError(
            f"ORBIT API credentials file {path} lacks {' and '.join(lacking)}; "
            f"add a line '{lacking[0]} = ...' (or set {ENV_CUST_ID} and {ENV_AUTH_KEY})"
        )
    return Credentials(values["cust_id"], values["auth_key"])


def _read_private_file(path: str) -> str:
    flags = os.O_RDONLY | getattr(os, "O_CLOEXEC", 0)
    fd = os.open(path, flags)
    with os.fdopen(fd, "rb") as fh:
        info = os.fstat(fh.fileno())
        if not stat.S_ISREG(info.st_mode):
            raise CredentialsError(f"ORBIT API credentials file {path} is not a regular file")
        if os.name == "posix" and info.st_mode & 0o077:
            raise CredentialsError(
                f"ORBIT API credentials file {path} is accessible by other users "
                f"(mode {stat.S_IMODE(info.st_mode):04o}); make it private with: chmod 600 {path}"
            )
        data = fh.read()
    try:
        return data.decode("utf-8-sig")
    except UnicodeDecodeError:
        raise CredentialsError(f"ORBIT API credentials file {path} is not UTF-8 text") from None


def _parse(text: str, path: str) -> dict[str, str]:
    if text.lstrip()[:1] in ("{", "["):
        return _parse_json(text, path)
    values: dict[str, str] = {}
    for number, raw in enumerate(text.splitlines(), start=1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        key, sep, value = line.partition("=")
        if not sep:
            raise CredentialsError(
                f"ORBIT API credentials file {path}, line {number}: expected 'key = value'"
            )
        key = key.strip().lower()
        value = value.strip()
        if len(value) >= 2 and value[0] == value[-1] and value[0] in "'\"":
            value = value[1:-1]
        if key in _FIELDS:
            values[key] = value
    return values


def _parse_json(text: str, path: str) -> dict[str, str]:
    try:
        obj = json.loads(text)
    except json.JSONDecodeError as exc:
        # Only the position: the message must not quote the file.
        raise CredentialsError(
            f"ORBIT API credentials file {path} is not valid JSON "
            f"(line {exc.lineno}, column {exc.colno})"
        ) from None
    if not isinstance(obj, dict):
        raise CredentialsError(f"ORBIT API credentials file {path} must hold one JSON object")
    values: dict[str, str] = {}
    for field in _FIELDS:
        value = obj.get(field)
        if value is None:
            continue
        if isinstance(value, int) and not isinstance(value, bool) and field == "cust_id":
            value = str(value)
        if not isinstance(value, str):
            raise CredentialsError(
                f"ORBIT API credentials file {path}: {field} must be a JSON string"
            )
        values[field] = value.strip()
    return values
