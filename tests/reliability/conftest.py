"""Fixtures of the fault suite: the stand-in with call_api's wait cut short,
and a plain-HTTP listener on loopback that records whatever reaches it."""
import socket
import threading

import pytest

import halvik.data._core_ as core
from halvik.data.stock import symbol

# (connect, read) seconds: a delayed answer fails fast
SHORT_TIMEOUT = (2.0, 0.3)


@pytest.fixture
def service(orbit_clean, monkeypatch):
    """The stand-in, faults cleared, with the stock listings cached (so a
    fault hits the query under test, not the directory)."""
    monkeypatch.setattr(core, "API_TIMEOUT", SHORT_TIMEOUT)
    symbol.symbol_kospi_stock()
    symbol.symbol_kosdaq_stock()
    orbit_clean.clear_requests()
    yield orbit_clean
    orbit_clean.clear_faults()


class PlainListener:
    """Accepts plain-HTTP connections on 127.0.0.1, keeps the bytes received
    and answers each with a service-like success, so that a client which got
    there would look as if it had succeeded."""

    ANSWER = (b'{"success": true, "message": "", "results": [{"F16013": "999999"}]}')

    def __init__(self):
        self.received = []
        self._sock = socket.create_server(("127.0.0.1", 0))
        self._sock.settimeout(0.05)
        self.port = self._sock.getsockname()[1]
        self.url = f"http://127.0.0.1:{self.port}"
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while not self._stop.is_set():
            try:
                conn, _ = self._sock.accept()
            except (socket.timeout, TimeoutError):
                continue
            except OSError:
                return
            with conn:
                conn.settimeout(1)
                try:
                    self.received.append(conn.recv(65536))
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                 b"Content-Length: %d\r\nConnection: close\r\n\r\n%s"
                                 % (len(self.ANSWER), self.ANSWER))
                except OSError:
                    pass

    def close(self):
        self._stop.set()
        self._thread.join(timeout=2)
        self._sock.close()


@pytest.fixture(scope="module")
def listener():
    plain = PlainListener()
    yield plain
    plain.close()
