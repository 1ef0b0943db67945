import logging

import pytest


class _Lines(logging.Handler):
    def __init__(self):
        super().__init__()
        self.lines = []

    def emit(self, record):
        self.lines.append((record.levelname, record.getMessage()))


@pytest.fixture
def logger(request):
    """A logger of its own per test that records (level, message) pairs."""
    log = logging.getLogger(f"test.{request.module.__name__}.{request.node.name}")
    log.handlers[:] = []
    log.propagate = False
    log.setLevel(logging.DEBUG)
    handler = _Lines()
    log.addHandler(handler)
    log.lines = handler.lines
    log.warnings = lambda: [m for level, m in handler.lines if level == "WARNING"]
    return log


def pytest_terminal_summary(terminalreporter):
    from chart_browser import ARTIFACTS, screenshots_written

    if screenshots_written:
        terminalreporter.write_line(f"chart screenshots ({len(screenshots_written)}): {ARTIFACTS}")
