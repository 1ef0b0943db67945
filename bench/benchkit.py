"""Pieces that the benches share.

- the stand-in in a process of its own, as the real service is remote, so
  that its threads do not share the measured interpreter;
- an answer served from memory in place of the HTTPS post, for figures of
  our own work alone, and a daily_stock that answers from tables in memory;
- interleaved timing: the contenders of one figure take turns, and each
  figure is the median over rounds, so that the load of a shared machine
  falls on all of them alike; the garbage collector waits outside the timed
  calls, as timeit has it;
- before/after figures from one run: `--baseline DIR` measures the package
  found in DIR (a folder holding an earlier build of halvik, such as a copy
  of an installed one) in processes that alternate with those of this build,
  and prints both side by side; given more than once, each DIR is a column.
"""
import argparse
import bisect
import contextlib
import gc
import json
import operator
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.join(HERE, "..", "standin")
# the tests' own yardsticks (shaping_reference), which some benches time against
TESTS = os.path.join(HERE, "..", "tests")
for _path in (STANDIN, TESTS):
    if _path not in sys.path:
        sys.path.insert(0, _path)

CUST_ID, AUTH_KEY = "test-user", "test-key-0000"


def start_standin():
    """The stand-in in its own process, with the credentials CUST_ID and
    AUTH_KEY: (process, base address, CA file)."""
    return start_standin_with_latency(0.0)


def start_standin_with_latency(latency):
    """start_standin() whose every answer waits `latency` seconds first."""
    proc = subprocess.Popen([sys.executable, "-m", "orbit_standin", "--cust-id", CUST_ID,
                             "--auth-key", AUTH_KEY, "--latency", str(latency)], cwd=STANDIN,
                            stdout=subprocess.PIPE, text=True)
    found = {}
    while len(found) < 2:
        line = proc.stdout.readline()
        if not line:
            proc.terminate()
            raise RuntimeError("the stand-in did not start")
        key, _, value = line.strip().partition("=")
        found[key] = value
    return proc, found["ORBIT_URL"], found["ORBIT_CA"]


@contextlib.contextmanager
def standin_process():
    """The stand-in in its own process, with halvik pointed at it; yields its
    base address."""
    proc, url, ca = start_standin()
    try:
        os.environ["REQUESTS_CA_BUNDLE"] = ca
        os.environ["HALVIK_CUST_ID"] = CUST_ID
        os.environ["HALVIK_AUTH_KEY"] = AUTH_KEY
        import halvik.data._core_ as core

        core.API_URL = url
        yield url
    finally:
        proc.terminate()
        proc.wait(timeout=10)


class MemoryAnswer:
    """What the post returns: a successful answer whose body is already decoded."""
    status_code = 200
    ok = True
    is_redirect = is_permanent_redirect = False
    headers = {"Content-Type": "application/json"}

    def __init__(self, data):
        self._data = data

    def json(self, **kwargs):
        return self._data


@contextlib.contextmanager
def answered_from_memory(data):
    """call_api's post answers `data` (the decoded body) without a request."""
    import halvik.data._core_ as core

    answer = MemoryAnswer(data)
    saved = core.post
    core.post = lambda *args, **kwargs: answer
    try:
        yield
    finally:
        core.post = saved


def route_state(module):
    """A fast table route's state as its module shows it (_FAST_ROUTE): "on",
    "off: why", or "not shown" by a build without it.  A figure of its own,
    printed beside the timings that it explains."""
    state = getattr(module, "_FAST_ROUTE", None)
    if state is None:
        return "not shown"
    on, why = state
    return "on" if on else f"off: {why}"


class MemoryPrices:
    """daily_stock(symbol, start_date, end_date) answered from tables held in
    memory: the rows of the span, numbered from 0, as a new table (whose
    columns look at the rows held; the backtests only read their answers).
    The tables are held with one block per column type, as the service's
    answers come (a table pieced together holds more, and each cut of it
    would pay for joining them).  An answer costs about a third of one that
    copies its rows, so that the figures show our work rather than the
    stand-in's."""

    def __init__(self, tables):
        from halvik._utils import _date2dt_startend

        self._span = _date2dt_startend
        self.tables = {code: t.copy() for code, t in tables.items()}
        self.days = {code: [d.date() for d in t["DATE"]] for code, t in tables.items()}

    def __call__(self, symbol, start_date=None, end_date=None):
        start, end = self._span(start_date, end_date)
        days = self.days[symbol]
        lo, hi = bisect.bisect_left(days, start), bisect.bisect_right(days, end)
        if lo >= hi:
            raise ValueError("데이터 없음")
        rows = self.tables[symbol].iloc[lo:hi]
        rows.index = self._numbers(hi - lo)
        return rows

    @staticmethod
    def _numbers(n):
        import pandas as pd

        return pd.RangeIndex(n)


@contextlib.contextmanager
def uncollected():
    """A timed stretch without the garbage collector's passes, as timeit times
    (a pass over the whole heap falls due by chance and would land on
    whichever call is being timed, a few times the cost of a short one); the
    collector runs just before."""
    gc.collect()
    enabled = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        if enabled:
            gc.enable()


def interleaved(contenders, rounds=31, batch=20):
    """Median seconds per call of each contender (name -> function), the
    contenders taking turns in every round of `batch` calls each."""
    samples = {name: [] for name in contenders}
    for fn in contenders.values():  # warm up
        fn()
    for _ in range(rounds):
        for name, fn in contenders.items():
            with uncollected():
                t0 = time.perf_counter()
                for _ in range(batch):
                    fn()
                samples[name].append((time.perf_counter() - t0) / batch)
    return {name: statistics.median(s) for name, s in samples.items()}


# Set in a process that its bench runs under callgrind: the folder of its
# profile parts (one per counted stretch).
CALLGRIND_DIR = os.environ.get("HALVIK_BENCH_CALLGRIND")
_parts = [0]


def unit():
    """The unit of costs(): ("us", factor from seconds) or, counting
    instructions, ("K instr", factor from instructions)."""
    return ("K instr", 1e-3) if CALLGRIND_DIR else ("us", 1e6)


def _repeat(fn, times):
    for _ in range(times):
        fn()


def _counted(fn, times):
    # callgrind counts only inside operator.call and writes a part when it returns
    with uncollected():
        operator.call(_repeat, fn, times)
    _parts[0] += 1
    with open(os.path.join(CALLGRIND_DIR, f"cg.{os.getpid()}.{_parts[0]}")) as f:
        totals = next(line for line in f if line.startswith("totals:"))
    return int(totals.split()[1]) / times


def costs(contenders, rounds=31, batch=20):
    """The cost of one call of each contender (name -> function): median
    seconds from interleaved(), or instructions when counting them."""
    if not CALLGRIND_DIR:
        return interleaved(contenders, rounds, batch)
    for fn in contenders.values():  # warm up
        fn()
    return {name: _counted(fn, batch) for name, fn in contenders.items()}


def median_seconds(fn, repeat=5):
    """Median seconds of `repeat` calls of fn."""
    seconds = []
    for _ in range(repeat):
        with uncollected():
            t0 = time.perf_counter()
            fn()
            seconds.append(time.perf_counter() - t0)
    return statistics.median(seconds)


def cost(fn, repeat=3):
    """The cost of one call of fn (after a first untimed one when timed):
    median seconds of `repeat` calls, or its instructions when counting them."""
    if CALLGRIND_DIR:
        return _counted(fn, 1)
    fn()
    return median_seconds(fn, repeat)


def _child_command(instructions, folder):
    command = [sys.executable, sys.argv[0], "--child"]
    if not instructions:
        return command
    return ["valgrind", "--tool=callgrind", "--collect-atstart=no", "--toggle-collect=_operator_call",
            "--dump-after=_operator_call", f"--callgrind-out-file={folder}/cg.%p", "-q", *command]


def run(measure, doc=None):
    """Run a bench: `measure()` returns its figures, an ordered mapping from
    a figure's name to (value, format), the value a number or a text (a
    state, see route_state).  With --baseline DIR (once or more), the figures
    of the build in each DIR and of this one come from alternating
    processes, and each printed number is the median over --rounds of them
    (a text, the first process's)."""
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--baseline", metavar="DIR", action="append", default=[],
                        help="a folder holding an earlier build of the halvik package (repeatable)")
    parser.add_argument("--rounds", type=int, default=3, help="processes per build with --baseline")
    parser.add_argument("--instructions", action="store_true",
                        help="count instructions under callgrind instead of timing (one process per build)")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        print(json.dumps(measure()))
        return
    if args.instructions:
        args.rounds = 1  # the counts do not vary from process to process
    elif not args.baseline:
        for name, (value, fmt) in measure().items():
            print(f"{name:56s} {fmt.format(value)}")
        return

    builds = {os.path.basename(os.path.normpath(d)): os.path.abspath(d) for d in args.baseline}
    builds["this build"] = None
    found = {build: [] for build in builds}
    for _ in range(args.rounds):
        for build, path in builds.items():
            env = dict(os.environ)
            if path:
                env["PYTHONPATH"] = os.pathsep.join(p for p in (path, env.get("PYTHONPATH")) if p)
            with tempfile.TemporaryDirectory() as folder:
                if args.instructions:
                    env["HALVIK_BENCH_CALLGRIND"] = folder
                out = subprocess.run(_child_command(args.instructions, folder), env=env, check=True,
                                     stdout=subprocess.PIPE, text=True).stdout
            found[build].append(json.loads(out.strip().splitlines()[-1]))
    print(f"{'':56s}" + "".join(f" {b[-12:]:>12s}" for b in builds) + f"   (medians of {args.rounds} processes each)")
    for name, (_, fmt) in found["this build"][0].items():
        cells = (fmt.format(_combined([r[name][0] for r in found[b]])).strip() for b in builds)
        print(f"{name:56s}" + "".join(f" {c:>12s}" for c in cells))


def _combined(values):
    return values[0] if isinstance(values[0], str) else statistics.median(values)
