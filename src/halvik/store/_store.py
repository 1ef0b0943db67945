"""The store itself: one SQLite file, its format, and how it answers a query.

A store holds the service's answers as it gave them, record by record:

- ``series``: one row per daily series (service path and code), with the
  field codes of its records (``keys``) so that each record is kept as the
  list of its values;
- ``spans``: the spans of days asked for each series and stored whole (the
  days of a span without a record are days without trading), merged where
  they meet; never the current day in Korea or later;
- ``records``: one row per series and trading day, the record as JSON;
- ``orders``: per service path, whether its answers list the newest day
  first, so that an answer made from the store lists its records in the
  service's own order;
- ``listings``: the last answer of each symbol listing.

Days are kept as proleptic ordinals (``datetime.date.toordinal``).  Every
statement takes its values as SQL parameters.
"""

from __future__ import annotations

import datetime as _dt
import json
import os
import re
import sqlite3
import threading
import time
from collections.abc import Callable, Iterator, Mapping, Sequence
from contextlib import contextmanager
from dataclasses import dataclass
from typing import Any

FORMAT = 1
# PRAGMA application_id of a halvik store: b"hvKS"
APPLICATION_ID = 0x68764B53
BUSY_TIMEOUT = 60.0

_KOREA = _dt.timezone(_dt.timedelta(hours=9), "KST")

_SCHEMA = (
    "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE series(id INTEGER PRIMARY KEY, path TEXT NOT NULL, code TEXT NOT NULL,"
    " keys TEXT, UNIQUE(path, code))",
    "CREATE TABLE spans(series INTEGER NOT NULL, first INTEGER NOT NULL, last INTEGER NOT NULL,"
    " PRIMARY KEY(series, first)) WITHOUT ROWID",
    "CREATE TABLE records(series INTEGER NOT NULL, day INTEGER NOT NULL, record TEXT NOT NULL,"
    " PRIMARY KEY(series, day)) WITHOUT ROWID",
    "CREATE TABLE orders(path TEXT PRIMARY KEY, newest_first INTEGER NOT NULL)",
    "CREATE TABLE listings(path TEXT PRIMARY KEY, records TEXT NOT NULL, stored TEXT NOT NULL)",
)

# The queries whose answers are kept: the daily series (request fields
# jcode, sdate, edate) and the symbol listings (no request fields).
DAILY_PATHS = frozenset(
    [f"/stock/{m}/{kind}" for m in ("m001", "m003")
     for kind in ("hist_info", "mass_hist_info", "short_hist_info", "loan_hist_info", "credit_hist_info")]
    + [f"/stock/{m}/{kind}" for m in ("m002", "m004") for kind in ("hist_info", "invest_hist_info")]
    + ["/stock/m008/hist_info"]
)
LISTING_PATHS = frozenset(f"/stock/{m}/code_info" for m in ("m001", "m002", "m003", "m004", "m008"))
DATE_FIELD = "F12506"
# the number of a series' newest stored trading days that its first use in a
# process asks again and compares
CHECKED_DAYS = 5


class StoreError(Exception):
    """The local store cannot be used: not a halvik store, a store of a newer
    format, or a place that cannot be written."""


class NotInStoreError(StoreError, LookupError):
    """Offline, a query that the store cannot answer."""


StoreError.__module__ = NotInStoreError.__module__ = "halvik.store"


Send = Callable[[str, dict[str, str]], Any]


def today() -> int:
    """The current day in Korea (Asia/Seoul, UTC+9 all year), as an ordinal."""
    return _dt.datetime.now(_KOREA).date().toordinal()


def day_text(day: int) -> str:
    """YYYYMMDD, four digits of year whatever the year (as the request's)."""
    d = _dt.date.fromordinal(day)
    return f"{d.year:04d}{d.month:02d}{d.day:02d}"


_DIGITS8 = re.compile(r"[0-9]{8}")
_ISO = re.compile(r"[0-9]{4}-[0-9]{2}-[0-9]{2}")


def _request_day(text: str) -> int | None:
    if not _DIGITS8.fullmatch(text):
        return None
    try:
        return _dt.date(int(text[:4]), int(text[4:6]), int(text[6:])).toordinal()
    except ValueError:
        return None


def _record_day(value: object) -> int | None:
    """The trading day of a record's date field, in any form the service
    writes it (20230102, "20230102", "2023-01-02")."""
    if type(value) is int:
        value = str(value)
    if type(value) is not str:
        return None
    if _ISO.fullmatch(value):
        value = value.replace("-", "")
    return _request_day(value)


@dataclass(frozen=True)
class DailyQuery:
    path: str
    code: str
    first: int
    last: int


def daily_query(path: str, payload: object) -> DailyQuery | None:
    """The daily query of a request, when it is one that the store keeps: the
    request fields jcode, sdate, edate in that order, dates written
    YYYYMMDD, the span in order."""
    if type(payload) is not dict or list(payload) != ["jcode", "sdate", "edate"]:
        return None
    code, sdate, edate = payload["jcode"], payload["sdate"], payload["edate"]
    if type(code) is not str or type(sdate) is not str or type(edate) is not str:
        return None
    first, last = _request_day(sdate), _request_day(edate)
    if first is None or last is None or first > last:
        return None
    return DailyQuery(path, code, first, last)


class _Unstorable(Exception):
    """An answer that the store would not keep as it is (records without a
    readable date, twice the same day, a day outside the span asked, no
    order of days): the query goes to the service as asked instead."""


_dumps = json.JSONEncoder(ensure_ascii=True, separators=(",", ":")).encode


def _encode(record: Mapping[str, Any], keys: Sequence[str] | None) -> str:
    if keys is not None and list(record) == list(keys):
        return _dumps(list(record.values()))
    return _dumps(record)


def _decode(text: str, keys: Sequence[str] | None) -> Any:
    value = json.loads(text)
    if type(value) is list:
        return dict(zip(keys or (), value))
    return value


@dataclass
class _Answer:
    """An answer of the service to a daily query over [first, last]."""

    first: int
    last: int
    days: dict[int, dict[str, Any]]  # by day
    newest_first: bool | None  # None: fewer than two records


def _read_answer(results: object, first: int, last: int) -> _Answer:
    if type(results) is not list:
        raise _Unstorable
    days: dict[int, dict[str, Any]] = {}
    order: list[int] = []
    for rec in results:
        if type(rec) is not dict:
            raise _Unstorable
        day = _record_day(rec.get(DATE_FIELD))
        if day is None or day in days or not first <= day <= last:
            raise _Unstorable
        days[day] = rec
        order.append(day)
    newest_first = None
    if len(order) > 1:
        if all(a < b for a, b in zip(order, order[1:])):
            newest_first = False
        elif all(a > b for a, b in zip(order, order[1:])):
            newest_first = True
        else:
            raise _Unstorable
    return _Answer(first, last, days, newest_first)


def _gap(spans: Sequence[tuple[int, int]], first: int, last: int, now: int) -> tuple[int, int] | None:
    """The first and the last day of [first, last] that the spans do not
    cover (the current day and later are never covered), or None."""
    uncovered: list[int] = []
    day = first
    end = min(last, now - 1)
    for lo, hi in sorted(spans):
        if day > end:
            break
        if hi < day:
            continue
        if lo > day:
            uncovered += [day, min(lo - 1, end)]
        day = max(day, hi + 1)
    if day <= end:
        uncovered += [day, end]
    if last >= now:
        uncovered += [max(first, now), last]
    if not uncovered:
        return None
    return min(uncovered), max(uncovered)


def _widen(spans: Sequence[tuple[int, int]], gap: tuple[int, int]) -> tuple[int, int]:
    """The gap widened to meet the stored spans beside it."""
    lo, hi = gap
    before = [s_hi for s_lo, s_hi in spans if s_hi < lo]
    after = [s_lo for s_lo, s_hi in spans if s_lo > hi]
    if before:
        lo = max(before) + 1
    if after:
        hi = min(after) - 1
    return lo, hi


class Store:
    """One store file, used by every thread of the process (each through a
    connection of its own)."""

    def __init__(self, file: str, offline: bool) -> None:
        self.file = file
        self.offline = offline
        self._local = threading.local()
        self._pid = os.getpid()
        self._lock = threading.Lock()
        self._connections: list[sqlite3.Connection] = []
        self._abandoned: list[sqlite3.Connection] = []
        self._checked: set[tuple[str, str]] = set()
        self._open_checked()

    # ------------------------------------------------------------ the file

    def _connect(self) -> sqlite3.Connection:
        # each connection serves one thread; close() may end it from another
        return sqlite3.connect(self.file, timeout=BUSY_TIMEOUT, isolation_level=None, check_same_thread=False)

    def _con(self) -> sqlite3.Connection:
        if os.getpid() != self._pid:
            # a forked child: the parent's connections are not its own (closing
            # them here would disturb the parent's locks), so they are left be
            with self._lock:
                self._abandoned += self._connections
                self._connections = []
                self._local = threading.local()
                self._pid = os.getpid()
        con: sqlite3.Connection | None = getattr(self._local, "con", None)
        if con is None:
            con = self._connect()
            con.execute("PRAGMA synchronous=NORMAL")
            self._local.con = con
            with self._lock:
                self._connections.append(con)
        return con

    def _fail(self, why: str) -> StoreError:
        return StoreError(f"halvik 저장소를 사용할 수 없음: {why} (저장소 {self.file})")

    def _open_checked(self) -> None:
        """Open the file, make it a store when it is new, and refuse anything
        else: not a halvik store, a newer format, a place that cannot be
        written."""
        file, folder = self.file, os.path.dirname(self.file)
        if os.path.isdir(file):
            raise self._fail("폴더임")
        if not os.path.exists(file):
            try:
                fd = os.open(file, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o600)
            except FileExistsError:
                pass
            except OSError as exc:
                raise self._fail(f"파일을 만들 수 없음 ({exc.strerror})") from exc
            else:
                os.close(fd)
        try:
            con = self._connect()
        except sqlite3.Error as exc:
            raise self._fail(f"열 수 없음 ({exc})") from exc
        try:
            try:
                app, version, tables = self._header(con)
            except sqlite3.Error as exc:
                if exc.sqlite_errorcode == sqlite3.SQLITE_NOTADB:
                    raise self._fail(f"halvik 저장소가 아님 ({exc})") from exc
                raise self._fail(f"열 수 없음 ({exc})") from exc
            if app == 0 and tables == 0:
                self._create(con)
                app, version, tables = self._header(con)
            if app != APPLICATION_ID:
                raise self._fail("halvik 저장소가 아님")
            if version > FORMAT:
                raise self._fail(f"더 새로운 형식 {version}의 저장소 (이 halvik은 형식 {FORMAT}까지 읽음)")
            if version < 1:
                raise self._fail("halvik 저장소가 아님")
            try:
                self._to_wal(con)
                con.execute("BEGIN IMMEDIATE")
                con.execute("ROLLBACK")
            except sqlite3.Error as exc:
                raise self._fail(f"쓸 수 없음 ({exc})") from exc
            if not os.access(file, os.W_OK) or not os.access(folder, os.W_OK | os.X_OK):
                raise self._fail("쓸 수 없음")
        except BaseException:
            con.close()
            raise
        con.execute("PRAGMA synchronous=NORMAL")
        self._local.con = con
        self._connections.append(con)

    @staticmethod
    def _header(con: sqlite3.Connection) -> tuple[int, int, int]:
        # read in one transaction: another process may be making the store
        # meanwhile, and its tables must not be seen without its marks
        began = not con.in_transaction
        if began:
            con.execute("BEGIN")
        try:
            app = con.execute("PRAGMA application_id").fetchone()[0]
            version = con.execute("PRAGMA user_version").fetchone()[0]
            tables = con.execute("SELECT count(*) FROM sqlite_master").fetchone()[0]
        finally:
            if began and con.in_transaction:
                con.execute("COMMIT")
        return int(app), int(version), int(tables)

    @staticmethod
    def _to_wal(con: sqlite3.Connection) -> None:
        """Put the file in write-ahead mode. The switch reads the file first
        and then asks to write it; when another process writes meanwhile,
        SQLite answers "locked" at once instead of waiting (so that neither
        waits on the other), so the switch is tried again until the store's
        usual wait has passed."""
        deadline = time.monotonic() + BUSY_TIMEOUT
        pause = 0.001
        while True:
            try:
                if con.execute("PRAGMA journal_mode").fetchone()[0] != "wal":
                    con.execute("PRAGMA journal_mode=WAL")
                return
            except sqlite3.OperationalError as exc:
                if exc.sqlite_errorcode & 0xFF != sqlite3.SQLITE_BUSY or time.monotonic() >= deadline:
                    raise
            time.sleep(pause)
            pause = min(pause * 2, 0.05)

    def _create(self, con: sqlite3.Connection) -> None:
        try:
            self._to_wal(con)
            con.execute("BEGIN IMMEDIATE")
        except sqlite3.Error as exc:
            raise self._fail(f"쓸 수 없음 ({exc})") from exc
        try:
            # another process may have made it meanwhile
            if self._header(con) == (0, 0, 0):
                for statement in _SCHEMA:
                    con.execute(statement)
                con.execute("INSERT INTO meta(key, value) VALUES (?, ?)", ("created_by", "halvik"))
                con.execute(f"PRAGMA application_id={APPLICATION_ID:d}")
                con.execute(f"PRAGMA user_version={FORMAT:d}")
            con.execute("COMMIT")
        except BaseException:
            con.execute("ROLLBACK")
            raise

    @contextmanager
    def _reading(self) -> Iterator[sqlite3.Connection]:
        con = self._con()
        con.execute("BEGIN")
        try:
            yield con
        finally:
            if con.in_transaction:
                con.execute("COMMIT")

    @contextmanager
    def _writing(self) -> Iterator[sqlite3.Connection]:
        """One transaction: all of it is stored, or nothing (a process killed
        before its end leaves the store as it was)."""
        con = self._con()
        con.execute("BEGIN IMMEDIATE")
        try:
            yield con
        except BaseException:
            if con.in_transaction:
                con.execute("ROLLBACK")
            raise
        con.execute("COMMIT")

    def close(self) -> None:
        """Close the connections of this process (a thread that still uses
        the store opens a new one)."""
        with self._lock:
            if os.getpid() == self._pid:
                for con in self._connections:
                    con.close()
            self._connections = []
            self._local = threading.local()

    # ------------------------------------------------------------ series

    @staticmethod
    def _series(con: sqlite3.Connection, path: str, code: str) -> tuple[int, list[str] | None] | None:
        row = con.execute("SELECT id, keys FROM series WHERE path=? AND code=?", (path, code)).fetchone()
        if row is None:
            return None
        return int(row[0]), (json.loads(row[1]) if row[1] is not None else None)

    @staticmethod
    def _spans(con: sqlite3.Connection, sid: int) -> list[tuple[int, int]]:
        return [(int(a), int(b)) for a, b in
                con.execute("SELECT first, last FROM spans WHERE series=? ORDER BY first", (sid,))]

    @staticmethod
    def _stored(con: sqlite3.Connection, sid: int, first: int, last: int) -> dict[int, str]:
        return {int(day): text for day, text in con.execute(
            "SELECT day, record FROM records WHERE series=? AND day BETWEEN ? AND ?", (sid, first, last))}

    @staticmethod
    def _drop(con: sqlite3.Connection, sid: int) -> None:
        con.execute("DELETE FROM records WHERE series=?", (sid,))
        con.execute("DELETE FROM spans WHERE series=?", (sid,))
        con.execute("DELETE FROM series WHERE id=?", (sid,))

    def _put(self, con: sqlite3.Connection, q: DailyQuery, answer: _Answer, now: int) -> None:
        """Store an answer's records and its span, up to the day before the
        current day in Korea."""
        first, last = answer.first, min(answer.last, now - 1)
        if answer.newest_first is not None:
            con.execute("INSERT OR REPLACE INTO orders(path, newest_first) VALUES (?, ?)",
                        (q.path, int(answer.newest_first)))
        if first > last:
            return
        found = self._series(con, q.path, q.code)
        keep = [day for day in sorted(answer.days) if day <= last]
        if found is None:
            keys = list(answer.days[keep[0]]) if keep else None
            cur = con.execute("INSERT INTO series(path, code, keys) VALUES (?, ?, ?)",
                              (q.path, q.code, None if keys is None else _dumps(keys)))
            sid = int(cur.lastrowid or 0)
        else:
            sid, keys = found
            if keys is None and keep:
                keys = list(answer.days[keep[0]])
                con.execute("UPDATE series SET keys=? WHERE id=?", (_dumps(keys), sid))
        con.execute("DELETE FROM records WHERE series=? AND day BETWEEN ? AND ?", (sid, first, last))
        con.executemany("INSERT INTO records(series, day, record) VALUES (?, ?, ?)",
                        [(sid, day, _encode(answer.days[day], keys)) for day in keep])
        meets = con.execute("SELECT first, last FROM spans WHERE series=? AND last>=? AND first<=?",
                            (sid, first - 1, last + 1)).fetchall()
        lo = min([first] + [int(a) for a, _ in meets])
        hi = max([last] + [int(b) for _, b in meets])
        con.execute("DELETE FROM spans WHERE series=? AND last>=? AND first<=?", (sid, first - 1, last + 1))
        con.execute("INSERT INTO spans(series, first, last) VALUES (?, ?, ?)", (sid, lo, hi))

    def _compose(self, con: sqlite3.Connection, q: DailyQuery, now: int,
                 answer: _Answer | None) -> list[dict[str, Any]] | None:
        """The records of q as the service would answer them: the stored days
        before the current day, the answer's from the current day on, in the
        path's order.  None when the store does not cover q."""
        found = self._series(con, q.path, q.code)
        end = min(q.last, now - 1)
        days: dict[int, Any] = {}
        if q.first <= end:
            if found is None:
                return None
            sid, keys = found
            if _gap(self._spans(con, sid), q.first, end, end + 1) is not None:
                return None
            days = {day: _decode(text, keys) for day, text in self._stored(con, sid, q.first, end).items()}
        if q.last >= now:
            if answer is None or answer.first > max(q.first, now) or answer.last < q.last:
                return None
            days.update((d, r) for d, r in answer.days.items() if max(q.first, now) <= d <= q.last)
        if len(days) < 2:
            return list(days.values())
        row = con.execute("SELECT newest_first FROM orders WHERE path=?", (q.path,)).fetchone()
        if row is None:
            return None
        return [days[d] for d in sorted(days, reverse=bool(row[0]))]

    def _ask(self, q: DailyQuery, first: int, last: int, send: Send) -> _Answer:
        results = send(q.path, {"jcode": q.code, "sdate": day_text(first), "edate": day_text(last)})
        return _read_answer(results, first, last)

    def _check(self, q: DailyQuery, now: int, send: Send) -> _Answer | None:
        """The first use of a series in this process: its newest stored
        trading days asked again (with what the query lacks after them, in
        the same request); the whole series dropped when the service now
        answers any of those days otherwise.  The answer, when kept."""
        with self._reading() as con:
            found = self._series(con, q.path, q.code)
            if found is None:
                return None
            sid = found[0]
            spans = self._spans(con, sid)
            newest = [int(d) for (d,) in con.execute(
                "SELECT day FROM records WHERE series=? ORDER BY day DESC LIMIT ?", (sid, CHECKED_DAYS))]
        if not newest or not spans:
            return None
        first = min(newest)
        stored_end = max(hi for _, hi in spans)
        last = max(min(q.last, now), stored_end)
        gap = _gap(spans, q.first, q.last, now)
        if gap is not None and gap[0] >= first:
            last = max(last, gap[1])
        answer = self._ask(q, first, last, send)
        with self._writing() as con:
            found = self._series(con, q.path, q.code)
            if found is None:
                self._put(con, q, answer, now)
                return answer
            sid, keys = found
            spans = self._spans(con, sid)
            stored = self._stored(con, sid, first, stored_end)
            for day in set(stored) | {d for d in answer.days if d <= stored_end}:
                if not any(lo <= day <= hi for lo, hi in spans):
                    continue
                mine, theirs = stored.get(day), answer.days.get(day)
                if mine is None or theirs is None or mine != _encode(theirs, keys):
                    self._drop(con, sid)
                    return None
            self._put(con, q, answer, now)
        return answer

    def daily(self, q: DailyQuery, send: Send) -> Any:
        """The records of a daily query."""
        now = today()
        if self.offline:
            with self._reading() as con:
                records = self._compose(con, q, now, None)
            if records is None:
                raise NotInStoreError(
                    f"오프라인: 저장소에 없는 데이터 (jcode={q.code}, {day_text(q.first)}~{day_text(q.last)},"
                    f" {q.path}; 저장소 {self.file})")
            return records
        try:
            answer = None
            if (q.path, q.code) not in self._checked:
                answer = self._check(q, now, send)
                self._checked.add((q.path, q.code))
            with self._reading() as con:
                found = self._series(con, q.path, q.code)
                spans = self._spans(con, found[0]) if found else []
                gap = _gap(spans, q.first, q.last, now)
                if gap is None:
                    records = self._compose(con, q, now, None)
            if gap is not None:
                if answer is None or answer.first > gap[0] or answer.last < gap[1]:
                    answer = self._ask(q, *_widen(spans, gap), send)
                    with self._writing() as con:
                        self._put(con, q, answer, now)
                        records = self._compose(con, q, now, answer)
                else:  # the check's answer, stored already
                    with self._reading() as con:
                        records = self._compose(con, q, now, answer)
        except _Unstorable:
            records = None
        if records is None:
            # not to be made from the store: the query as asked
            return send(q.path, {"jcode": q.code, "sdate": day_text(q.first), "edate": day_text(q.last)})
        return records

    # ------------------------------------------------------------ listings

    def listing(self, path: str, send: Send) -> Any:
        if self.offline:
            with self._reading() as con:
                row = con.execute("SELECT records FROM listings WHERE path=?", (path,)).fetchone()
            if row is None:
                raise NotInStoreError(f"오프라인: 저장소에 없는 종목 목록 ({path}; 저장소 {self.file})")
            return json.loads(row[0])
        results = send(path, {})
        if type(results) is list:
            stored = _dt.datetime.now(_KOREA).isoformat(timespec="seconds")
            with self._writing() as con:
                con.execute("INSERT OR REPLACE INTO listings(path, records, stored) VALUES (?, ?, ?)",
                            (path, _dumps(results), stored))
        return results

    # ------------------------------------------------------------ upkeep

    def info(self) -> dict[str, Any]:
        with self._reading() as con:
            series = []
            for sid, path, code in con.execute("SELECT id, path, code FROM series ORDER BY code, path").fetchall():
                rows = con.execute("SELECT count(*) FROM records WHERE series=?", (sid,)).fetchone()[0]
                spans = [(_dt.date.fromordinal(a), _dt.date.fromordinal(b)) for a, b in self._spans(con, sid)]
                series.append({"path": path, "code": code, "spans": spans, "rows": int(rows)})
            listings = [{"path": p, "rows": len(json.loads(r)), "stored": s}
                        for p, r, s in con.execute("SELECT path, records, stored FROM listings ORDER BY path")]
        size = sum(os.path.getsize(f) for f in (self.file, self.file + "-wal") if os.path.exists(f))
        return {"file": self.file, "offline": self.offline, "format": FORMAT, "size": size,
                "rows": sum(s["rows"] for s in series), "series": series, "listings": listings}

    def clear(self, codes: Sequence[str] | None) -> int:
        """Drop the series of the codes given (of every path), or everything;
        the number of series dropped."""
        with self._writing() as con:
            if codes:
                sids = [int(sid) for code in codes for (sid,) in
                        con.execute("SELECT id FROM series WHERE code=?", (code,))]
            else:
                sids = [int(sid) for (sid,) in con.execute("SELECT id FROM series")]
                con.execute("DELETE FROM listings")
            for sid in sids:
                self._drop(con, sid)
        self._checked.clear()
        return len(sids)

    def compact(self) -> None:
        """Give the space of dropped rows back to the file system."""
        con = self._con()
        con.execute("PRAGMA wal_checkpoint(TRUNCATE)")
        con.execute("VACUUM")
