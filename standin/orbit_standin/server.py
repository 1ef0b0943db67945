"""The stand-in HTTPS server.

Protocol: a form POST to base address + path; the answer is a JSON object
with `success`, `message` and `results` (HTTP 200). Wrong or missing
credentials answer `success` false with an authentication message (HTTP 200).
A path that the stand-in does not serve answers HTTP 404 with a JSON body
whose `success` is false. A request that the service refuses (missing or
malformed field) answers `success` false with the reason in `message`.

Every POST is logged in arrival order as {"path", "fields", "content_type"},
`fields` being the (name, value) pairs in the order sent, with the value of
`auth_key` replaced by "***".

Test switches, per path ("*" matches every path), checked before anything
else: `set_fault(path, kind, **opts)` (see FAULT_KINDS; `count=N` makes a
fault apply to the next N requests only; "delay" takes `seconds`,
"fail_message" takes `message`, "redirect" takes `status` and `location`,
"missing_fields" takes `fields`), and `set_records(path, records)`, which
answers that path with exactly those records once the credentials pass.
`announce_split(symbol, day, ratio)` restates a stock's adjusted prices
before `day` from then on (`clear_splits()` takes the announcements back).

Connections are kept alive (HTTP/1.1). `connections` counts the TCP
connections accepted so far; `idle_timeout` (seconds, default 30) is how long
an idle connection is kept open before the stand-in closes it.

`latency` (seconds, default 0) is how long every answer waits before it is
given, faults included, as a round trip across a network would: benches use
it to show what the number of queries costs against a distant service.
"""

from __future__ import annotations

import datetime as _dt
import json
import shutil
import socket
import ssl
import sys
import tempfile
import threading
import traceback
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlsplit

from .fields import ServiceError
from .paths import PATHS
from .paths_daily import split_adjusted
from .tls import make_certificates

AUTH_FAILED = "인증에 실패했습니다. cust_id 또는 auth_key를 확인하세요."
UNKNOWN_PATH = "존재하지 않는 API 주소입니다: {path}"
OK_MESSAGE = "정상 처리되었습니다."
DEFAULT_FAIL = "일시적인 오류로 요청을 처리하지 못했습니다."
INTERNAL_ERROR = "서버 내부 오류가 발생했습니다."

FAULT_KINDS = (
    "delay",                 # sleep `seconds` (default 5), then answer normally
    "drop",                  # close the connection without an HTTP response
    "http500",               # HTTP 500 with an HTML body
    "not_json",              # HTTP 200 with a body that is no JSON
    "truncated_json",        # HTTP 200, the JSON answer cut in the middle
    "fail_message",          # success false with `message`
    "fail_no_message",       # success false without a message key
    "no_success",            # no success key (results present)
    "no_results",            # success true, no results key
    "results_empty",         # results []
    "results_null",          # results null
    "results_empty_record",  # results [{}]
    "redirect",              # `status` (default 307) with `Location: location`, empty body
    "missing_fields",        # the normal answer without `fields` (default ["F16013"]) in every record
)

_HTML_500 = ("<!DOCTYPE html><html><head><title>500 Internal Server Error</title></head>"
             "<body><h1>Internal Server Error</h1><p>서비스 점검 중입니다.</p></body></html>")
_NOT_JSON = "Service temporarily unavailable. 잠시 후 다시 시도하십시오."


class _Fault:
    def __init__(self, kind, opts):
        self.kind = kind
        self.count = opts.pop("count", None)
        self.opts = opts


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, standin, context):
        self.standin = standin
        self.context = context
        super().__init__(address, _Handler)

    def finish_request(self, request, client_address):
        self.standin._count_connection()
        # the TLS handshake runs in the request's own thread
        request.settimeout(15)
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            conn = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            self.RequestHandlerClass(conn, client_address, self)
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        exc = sys.exc_info()[1]
        if isinstance(exc, (ConnectionError, ssl.SSLError, socket.timeout, TimeoutError)):
            return
        super().handle_error(request, client_address)


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ORBIT-StandIn/1.0"
    timeout = 30

    def setup(self):
        self.timeout = self.server.standin.idle_timeout
        super().setup()

    def log_message(self, format, *args):  # keep test output quiet
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path = urlsplit(self.path).path
        fields = parse_qsl(body.decode("utf-8", "replace"), keep_blank_values=True)
        standin = self.server.standin
        standin._record(path, fields, self.headers.get("Content-Type"))
        standin._answer(self, path, fields)

    def do_GET(self):
        self.send_json(405, {"success": False, "message": "POST 요청만 지원합니다.", "results": []})

    def send_body(self, status, body: bytes, content_type):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_json(self, status, obj):
        self.send_body(status, json.dumps(obj, ensure_ascii=False).encode("utf-8"),
                       "application/json; charset=utf-8")


class StandIn:
    """A local HTTPS stand-in of the ORBIT market-data service."""

    def __init__(self, cust_id: str = "test-user", auth_key: str = "test-key-0000",
                 host: str = "127.0.0.1", port: int = 0, cert_dir: str | None = None,
                 today: _dt.date | None = None, latency: float = 0.0):
        if not latency >= 0:
            raise ValueError(f"latency must be a number of seconds >= 0, not {latency!r}")
        self.cust_id = cust_id
        self.auth_key = auth_key
        self.host = host
        self.port = port
        self.today = today          # None: the machine's current day at each request
        self.idle_timeout = 30.0    # seconds an idle kept-alive connection stays open
        self.latency = float(latency)  # seconds every answer waits first
        self._cert_dir = cert_dir
        self._own_dir = None
        self._lock = threading.Lock()
        self._requests: list[dict] = []
        self._faults: dict[str, _Fault] = {}
        self._records: dict[str, list] = {}
        self._splits: dict[str, list] = {}
        self._connections = 0
        self._stopping = threading.Event()
        self._server = None
        self._thread = None
        self.ca_file = None
        self.base_url = None

    # ------------------------------------------------------------ lifecycle

    def start(self) -> "StandIn":
        if self._server is not None:
            return self
        directory = self._cert_dir
        if directory is None:
            directory = self._own_dir = tempfile.mkdtemp(prefix="orbit-standin-")
        self.ca_file, cert_file, key_file = make_certificates(directory)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(cert_file, key_file)
        self._stopping.clear()
        self._server = _Server((self.host, self.port), self, context)
        self.port = self._server.server_address[1]
        self.base_url = f"https://{self.host}:{self.port}"
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        kwargs={"poll_interval": 0.05},
                                        name="orbit-standin", daemon=True)
        self._thread.start()
        return self

    def stop(self) -> None:
        if self._server is None:
            return
        self._stopping.set()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=5)
        self._server = self._thread = None
        if self._own_dir:
            shutil.rmtree(self._own_dir, ignore_errors=True)
            self._own_dir = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # ------------------------------------------------------------ switches

    @property
    def requests(self) -> list[dict]:
        with self._lock:
            return [dict(r, fields=list(r["fields"])) for r in self._requests]

    @property
    def connections(self) -> int:
        """TCP connections accepted since the start."""
        with self._lock:
            return self._connections

    def clear_requests(self) -> None:
        with self._lock:
            self._requests.clear()

    def set_fault(self, path: str, kind: str, **opts) -> None:
        if kind not in FAULT_KINDS:
            raise ValueError(f"unknown fault kind {kind!r}; one of {', '.join(FAULT_KINDS)}")
        with self._lock:
            self._faults[path] = _Fault(kind, dict(opts))

    def clear_faults(self) -> None:
        with self._lock:
            self._faults.clear()

    def set_records(self, path: str, records) -> None:
        with self._lock:
            self._records[path] = json.loads(json.dumps(records))

    def clear_records(self) -> None:
        with self._lock:
            self._records.clear()

    def announce_split(self, symbol: str, day: _dt.date, ratio: int) -> None:
        """From now on, the stock `symbol` splits 1:`ratio` effective `day`:
        its adjusted prices before that day become 1/`ratio` of what they
        were (its prices as traded stay), as the service restates a history
        when a split is announced."""
        if not (isinstance(ratio, int) and ratio > 1):
            raise ValueError(f"ratio must be an integer > 1, not {ratio!r}")
        with self._lock:
            self._splits.setdefault(symbol, []).append((day, ratio))

    def clear_splits(self) -> None:
        with self._lock:
            self._splits.clear()

    def current_day(self) -> _dt.date:
        return self.today or _dt.date.today()

    # ------------------------------------------------------------ serving

    def _count_connection(self):
        with self._lock:
            self._connections += 1

    def _record(self, path, fields, content_type):
        logged = [(k, "***" if k == "auth_key" else v) for k, v in fields]
        with self._lock:
            self._requests.append({"path": path, "fields": logged, "content_type": content_type})

    def _take_fault(self, path):
        with self._lock:
            key = path if path in self._faults else "*" if "*" in self._faults else None
            if key is None:
                return None
            fault = self._faults[key]
            if fault.count is not None:
                fault.count -= 1
                if fault.count <= 0:
                    del self._faults[key]
            return fault

    def _normal(self, path, fields):
        """(status, answer object) of a request without a fault."""
        with self._lock:
            override = self._records.get(path)
            if override is None:
                override = self._records.get("*")
        handler = PATHS.get(path)
        if handler is None and override is None:
            return 404, {"success": False, "message": UNKNOWN_PATH.format(path=path), "results": []}
        given = dict(fields)
        if given.get("cust_id") != self.cust_id or given.get("auth_key") != self.auth_key:
            return 200, {"success": False, "message": AUTH_FAILED, "results": []}
        if override is not None:
            return 200, {"success": True, "message": OK_MESSAGE, "results": override}
        try:
            results = handler(given, self.current_day())
            with self._lock:
                splits = list(self._splits.get(given.get("jcode"), ()))
            if splits:
                results = split_adjusted(path, results, splits)
        except ServiceError as exc:
            return 200, {"success": False, "message": str(exc), "results": []}
        except Exception:
            traceback.print_exc()
            return 500, {"success": False, "message": INTERNAL_ERROR, "results": []}
        return 200, {"success": True, "message": OK_MESSAGE, "results": results}

    def _answer(self, h: _Handler, path, fields):
        if self.latency > 0 and self._stopping.wait(self.latency):
            h.close_connection = True
            return
        fault = self._take_fault(path)
        kind = fault.kind if fault else None
        if kind == "delay":
            if self._stopping.wait(float(fault.opts.get("seconds", 5.0))):
                h.close_connection = True
                return
            kind = None
        if kind is None:
            status, answer = self._normal(path, fields)
            h.send_json(status, answer)
        elif kind == "drop":
            h.close_connection = True
        elif kind == "http500":
            h.send_body(500, _HTML_500.encode("utf-8"), "text/html; charset=utf-8")
        elif kind == "not_json":
            h.send_body(200, _NOT_JSON.encode("utf-8"), "text/plain; charset=utf-8")
        elif kind == "truncated_json":
            _, answer = self._normal(path, fields)
            if not answer.get("results"):
                answer = {"success": True, "message": OK_MESSAGE,
                          "results": [{"F16013": "005930", "F15001": 65000}]}
            body = json.dumps(answer, ensure_ascii=False).encode("utf-8")
            h.send_body(200, body[: len(body) // 2], "application/json; charset=utf-8")
        elif kind == "fail_message":
            h.send_json(200, {"success": False, "message": fault.opts.get("message", DEFAULT_FAIL),
                              "results": []})
        elif kind == "fail_no_message":
            h.send_json(200, {"success": False, "results": []})
        elif kind == "no_success":
            _, answer = self._normal(path, fields)
            h.send_json(200, {"message": OK_MESSAGE, "results": answer.get("results") or [
                {"F16013": "005930"}]})
        elif kind == "no_results":
            h.send_json(200, {"success": True, "message": OK_MESSAGE})
        elif kind == "results_empty":
            h.send_json(200, {"success": True, "message": OK_MESSAGE, "results": []})
        elif kind == "results_null":
            h.send_json(200, {"success": True, "message": OK_MESSAGE, "results": None})
        elif kind == "results_empty_record":
            h.send_json(200, {"success": True, "message": OK_MESSAGE, "results": [{}]})
        elif kind == "redirect":
            h.send_response(int(fault.opts.get("status", 307)))
            h.send_header("Location", fault.opts["location"])
            h.send_header("Content-Length", "0")
            h.end_headers()
        elif kind == "missing_fields":
            status, answer = self._normal(path, fields)
            drop = set(fault.opts.get("fields", ["F16013"]))
            if isinstance(answer.get("results"), list):
                answer["results"] = [{k: v for k, v in r.items() if k not in drop}
                                     for r in answer["results"]]
            h.send_json(status, answer)
