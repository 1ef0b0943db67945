"""What the fault suite's tests share: a call on a thread of its own (a new
thread has no kept connection yet), and what the worker processes of the
address tests run (a fresh interpreter with nothing but the environment it
was started with)."""
import threading


def in_thread(fn):
    """fn() on a new thread: its value, or its error raised here."""
    out = {}

    def run():
        try:
            out["value"] = fn()
        except BaseException as exc:  # reported in the caller's thread
            out["error"] = exc

    t = threading.Thread(target=run)
    t.start()
    t.join(timeout=60)
    assert not t.is_alive()
    if "error" in out:
        raise out["error"]
    return out.get("value")


def daily_rows(_):
    """In a worker: the address it holds and the rows of one daily query."""
    import halvik as hv
    import halvik.data._core_ as core

    return core.API_URL, len(hv.daily_stock("005930", "20230102", "20230110"))
