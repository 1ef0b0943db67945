"""Logger of the backtests."""

from __future__ import annotations

import logging
import os
import sys
import threading

__all__ = ["get_logger", "DEFAULT_LOGNAME", "LOG_FORMAT"]

DEFAULT_LOGNAME = "halvik.backtest"
LOG_FORMAT = "%(asctime)s | %(levelname)-7s | %(message)s"
DATE_FORMAT = "%Y-%m-%d %H:%M:%S"

# Marks the handlers that get_logger added, with the file path for file handlers.
_MARK = "_halvik_log_target"
_STREAM = "<stderr>"
_lock = threading.Lock()


class _StderrHandler(logging.StreamHandler):
    """Writes to whatever ``sys.stderr`` is at the time of each record, so a
    logger made once keeps working when the stream is swapped (notebooks,
    test runners)."""

    def __init__(self) -> None:
        super().__init__(sys.stderr)

    @property
    def stream(self):
        return sys.stderr

    @stream.setter
    def stream(self, value) -> None:
        pass


def get_logger(logname=None, logpath=None, loglevel=None) -> logging.Logger:
    """A logger for a backtest, writing to standard error and, when ``logpath``
    is given, to that file too (UTF-8, appended).

    :param logname: the logger's name; None gives "halvik.backtest".
    :param logpath: path of a log file, or None for no file.
    :param loglevel: a logging level (such as ``logging.DEBUG`` or "DEBUG");
        None means ``logging.INFO``.
    :return: the ``logging.Logger`` of that name.  Calling again with the same
        name returns the same logger and never adds a second handler for the
        same target; a new ``logpath`` adds a file handler for that file.
    """
    logger = logging.getLogger(DEFAULT_LOGNAME if logname is None else logname)
    logger.setLevel(logging.INFO if loglevel is None else loglevel)
    formatter = logging.Formatter(LOG_FORMAT, DATE_FORMAT)
    with _lock:
        targets = {getattr(h, _MARK, None) for h in logger.handlers}
        if _STREAM not in targets:
            handler: logging.Handler = _StderrHandler()
            setattr(handler, _MARK, _STREAM)
            handler.setFormatter(formatter)
            logger.addHandler(handler)
        if logpath is not None:
            path = os.path.abspath(os.fspath(logpath))
            if path not in targets:
                handler = logging.FileHandler(path, mode="a", encoding="utf-8")
                setattr(handler, _MARK, path)
                handler.setFormatter(formatter)
                logger.addHandler(handler)
    return logger
