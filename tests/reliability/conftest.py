"""Fixtures of the fault suite: the stand-in with call_api's wait cut short,
a plain-HTTP listener on loopback that records whatever reaches it, and an
HTTPS proxy on loopback."""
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


class LoopbackServer:
    """Accepts TCP connections on 127.0.0.1 and hands each to `handle`,
    until `close`."""

    def __init__(self):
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
            self.handle(conn)

    def handle(self, conn):
        raise NotImplementedError

    def close(self):
        self._stop.set()
        self._thread.join(timeout=2)
        self._sock.close()


class PlainListener(LoopbackServer):
    """Accepts plain-HTTP connections on 127.0.0.1, keeps the bytes received
    and answers each with a service-like success, so that a client which got
    there would look as if it had succeeded."""

    ANSWER = (b'{"success": true, "message": "", "results": [{"F16013": "999999"}]}')

    def __init__(self):
        self.received = []
        super().__init__()

    def handle(self, conn):
        with conn:
            conn.settimeout(1)
            try:
                self.received.append(conn.recv(65536))
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                             b"Content-Length: %d\r\nConnection: close\r\n\r\n%s"
                             % (len(self.ANSWER), self.ANSWER))
            except OSError:
                pass


@pytest.fixture(scope="module")
def listener():
    plain = PlainListener()
    yield plain
    plain.close()


class ConnectProxy(LoopbackServer):
    """An HTTPS proxy on 127.0.0.1: answers CONNECT to a loopback address
    and relays the tunnel's bytes both ways until either end closes it.
    `tunnels` counts the tunnels opened."""

    def __init__(self):
        self.tunnels = 0
        self._lock = threading.Lock()
        super().__init__()

    def handle(self, conn):
        threading.Thread(target=self._tunnel, args=(conn,), daemon=True).start()

    def _tunnel(self, client):
        with client:
            client.settimeout(5)
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = client.recv(4096)
                if not chunk:
                    return
                head += chunk
            method, target = head.split(b" ", 2)[:2]
            host, _, port = target.decode().rpartition(":")
            if method != b"CONNECT" or host != "127.0.0.1":
                client.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
                return
            with socket.create_connection((host, int(port)), timeout=5) as upstream:
                with self._lock:
                    self.tunnels += 1
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                client.settimeout(None)
                upstream.settimeout(None)
                back = threading.Thread(target=self._relay, args=(upstream, client), daemon=True)
                back.start()
                self._relay(client, upstream)
                back.join(timeout=30)

    @staticmethod
    def _relay(source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        for s in (source, sink):   # either end closed: the tunnel is done
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


@pytest.fixture
def proxy(monkeypatch):
    """The proxy, and the environment that sends HTTPS requests through it."""
    tunnel = ConnectProxy()
    for name in ("NO_PROXY", "no_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("HTTPS_PROXY", tunnel.url)
    monkeypatch.setenv("https_proxy", tunnel.url)
    yield tunnel
    tunnel.close()
