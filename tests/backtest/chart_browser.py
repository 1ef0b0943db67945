"""Headless Chromium for the chart tests: opens a chart file at a window
size, runs chart_measure.js in the page and takes a screenshot.

The browser is the system's (Debian's `chromium`, with the Nanum fonts for
Korean text: tools/install-chart-browser installs both).  It is driven
through the DevTools protocol over a pipe (`--remote-debugging-pipe`: JSON
messages separated by NUL bytes on the child's file descriptors 3 and 4), so
no port, no client library and no network are involved.  One browser serves
a whole test session; each chart gets a tab of its own.
"""

from __future__ import annotations

import base64
import fcntl
import json
import os
import pathlib
import select
import shutil
import subprocess
import tempfile

MEASURE_JS = (pathlib.Path(__file__).with_name("chart_measure.js")).read_text(encoding="utf-8")

# The Korean font the chart asks for among others (halvik._utils._modify_fig_config).
KOREAN_FONT = "NanumGothic"

# Where the chart tests keep their screenshots: named at the end of the run
# (conftest.py) when a test wrote one.
ARTIFACTS = pathlib.Path(__file__).resolve().parents[2] / "build" / "test-artifacts" / "chart"
screenshots_written: list[pathlib.Path] = []


def missing_browser() -> str | None:
    """Why the browser test cannot run on this machine, or None."""
    if find_chromium() is None:
        return "no chromium on PATH (tools/install-chart-browser installs Debian's chromium)"
    try:
        families = subprocess.run(["fc-list", ":", "family"], capture_output=True, text=True, timeout=30).stdout
    except (OSError, subprocess.SubprocessError):
        families = ""
    if KOREAN_FONT not in families:
        return f"no {KOREAN_FONT} font (tools/install-chart-browser installs Debian's fonts-nanum)"
    return None


def find_chromium() -> str | None:
    for name in ("chromium", "chromium-browser", "google-chrome", "chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


class BrowserError(RuntimeError):
    pass


class Browser:
    """One headless Chromium, spoken to over the DevTools pipe."""

    def __init__(self, timeout: float = 60.0):
        self._profile = tempfile.TemporaryDirectory(prefix="halvik-chart-browser-")
        to_child_r, to_child_w = os.pipe()
        from_child_r, from_child_w = os.pipe()

        def pipe_fds():  # the protocol's fixed descriptors in the child: 3 reads, 4 writes
            r = fcntl.fcntl(to_child_r, fcntl.F_DUPFD, 10)  # out of the way of 3 and 4 first
            w = fcntl.fcntl(from_child_w, fcntl.F_DUPFD, 10)
            os.dup2(r, 3)  # inheritable; every other descriptor of ours is not (PEP 446)
            os.dup2(w, 4)

        args = [
            find_chromium(), "--headless", "--remote-debugging-pipe", "--no-sandbox", "--disable-gpu",
            "--no-first-run", "--no-default-browser-check", "--disable-extensions", "--hide-scrollbars",
            "--mute-audio", "--disable-background-networking", "--disable-sync", "--disable-dev-shm-usage",
            f"--user-data-dir={self._profile.name}", "about:blank",
        ]
        self._proc = subprocess.Popen(
            args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=pipe_fds, close_fds=False)
        os.close(to_child_r)
        os.close(from_child_w)
        self._out = os.fdopen(to_child_w, "wb", buffering=0)
        self._in = os.fdopen(from_child_r, "rb", buffering=0)
        self._buf = b""
        self._next_id = 0
        self._events: list[dict] = []
        self.timeout = timeout

    # -- protocol ----------------------------------------------------------
    def _read_message(self) -> dict:
        while b"\0" not in self._buf:
            ready, _, _ = select.select([self._in], [], [], self.timeout)
            if not ready:
                raise BrowserError(f"no answer from chromium within {self.timeout} s")
            chunk = os.read(self._in.fileno(), 1 << 20)
            if not chunk:
                raise BrowserError(f"chromium closed the pipe (exit code {self._proc.poll()})")
            self._buf += chunk
        raw, self._buf = self._buf.split(b"\0", 1)
        return json.loads(raw)

    def send(self, method: str, params: dict | None = None, session: str | None = None) -> dict:
        self._next_id += 1
        msg = {"id": self._next_id, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        self._out.write(json.dumps(msg).encode() + b"\0")
        while True:
            answer = self._read_message()
            if answer.get("id") == self._next_id:
                if "error" in answer:
                    raise BrowserError(f"{method}: {answer['error'].get('message')}")
                return answer.get("result", {})
            if "method" in answer:
                self._events.append(answer)

    def wait_event(self, method: str, session: str) -> dict:
        while True:
            for i, ev in enumerate(self._events):
                if ev["method"] == method and ev.get("sessionId") == session:
                    return self._events.pop(i)
            self._events.append(self._read_message())

    # -- pages -------------------------------------------------------------
    def open(self, html_path: str | os.PathLike, width: int, height: int) -> "Page":
        """A new tab of width x height pixels showing the file, once loaded."""
        target = self.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        page = Page(self, target, session)
        try:
            self.send("Emulation.setDeviceMetricsOverride",
                      {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False}, session)
            self.send("Page.enable", session=session)
            self.send("Network.enable", session=session)
            self.send("Page.navigate", {"url": pathlib.Path(html_path).resolve().as_uri()}, session)
            self.wait_event("Page.loadEventFired", session)
        except BaseException:
            page.close()
            raise
        return page

    def close(self) -> None:
        try:
            self.send("Browser.close")
        except (BrowserError, OSError):
            pass
        try:
            self._proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self._proc.kill()
            self._proc.wait()
        self._out.close()
        self._in.close()
        self._profile.cleanup()


class Page:
    def __init__(self, browser: Browser, target: str, session: str):
        self._browser, self._target, self._session = browser, target, session

    def __enter__(self) -> "Page":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def evaluate(self, expression: str):
        """The value of a JavaScript expression in the page (a promise awaited)."""
        result = self._browser.send("Runtime.evaluate", {
            "expression": expression, "awaitPromise": True, "returnByValue": True,
        }, self._session)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            raise BrowserError(details.get("exception", {}).get("description") or details.get("text"))
        return result["result"].get("value")

    def requests(self) -> list[str]:
        """The addresses that the page has asked for so far."""
        b = self._browser
        return [ev["params"]["request"]["url"] for ev in b._events
                if ev.get("sessionId") == self._session and ev["method"] == "Network.requestWillBeSent"]

    def call(self, function: str, *args):
        """A function of chart_measure.js called in the page with JSON arguments."""
        return self.evaluate(f"{MEASURE_JS}\n{function}({', '.join(json.dumps(a) for a in args)})")

    def measure(self) -> dict:
        """What chart_measure.js's measureChart reports of the chart in the page."""
        return self.call("measureChart")

    def screenshot(self, box) -> bytes:
        """A PNG of the page within box = [left, top, right, bottom]."""
        x0, y0, x1, y1 = box
        shot = self._browser.send("Page.captureScreenshot", {
            "format": "png", "captureBeyondViewport": True,
            "clip": {"x": x0, "y": y0, "width": x1 - x0, "height": y1 - y0, "scale": 1},
        }, self._session)
        return base64.b64decode(shot["data"])

    def close(self) -> None:
        b = self._browser
        b._events = [ev for ev in b._events if ev.get("sessionId") != self._session]
        b.send("Target.closeTarget", {"targetId": self._target})
