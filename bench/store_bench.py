"""The local store (halvik.store) against the stand-in in its own process,
every answer waiting --latency seconds (default 0.03) as across a network.

  workload  five stocks over 2023: a portfolio run from an order table (the
            first half) and
            40 daily spans (8 per stock), in one process each:
              no store, store first process, second process, offline;
            queries and wall time of each, and every table against the one
            without the store
  4 at once four processes run the workload at once on one new store: every
            table against the one without the store
  sweep     50 parameter pairs (moving-average crossings) over 10 stocks,
            a backtest per pair and stock, in joblib's process workers: with
            no store, and with one store that every worker shares (new at
            the start); queries and wall time of each
  fill      `python -m halvik.store fill` of every stock the stand-in lists
            (56) over 10 years: its time and the store's size, and both per
            100 stocks

Queries are counted in each process as the requests it writes (the
interpreter's audit event http.client.send).

  python bench/store_bench.py [--latency S] [--workers N] [--skip sweep,fill]
"""
import argparse
import json
import os
import pickle
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import benchkit  # noqa: E402

STOCKS = ["005930", "000660", "005380", "000270", "035420"]
SWEEP_STOCKS = ["005930", "000660", "005380", "000270", "035420", "051910", "006400", "068270", "005490",
                "105560"]
SWEEP_PAIRS = [(fast, slow) for fast in (3, 5, 8, 10, 12) for slow in (15, 20, 25, 30, 35, 40, 45, 50, 55, 60)]
FIRST, LAST = "20230101", "20231231"
INIT_CASH = 100_000_000

_sent = [0]


def count_queries():
    """Counts this process's requests from here on: queries() reads it."""
    def hook(event, args):
        if event == "http.client.send" and bytes(args[1][:5]) == b"POST ":
            _sent[0] += 1
    if not getattr(count_queries, "on", False):
        sys.addaudithook(hook)
        count_queries.on = True


def queries():
    return _sent[0]


def quiet_logger():
    import logging

    log = logging.getLogger("store-bench")
    log.handlers[:] = [logging.NullHandler()]
    log.propagate = False
    return log


def workload(rotate=0):
    """The five stocks over 2023: 40 daily spans and a portfolio run; the
    tables, in order."""
    import pandas as pd

    import halvik as hv

    stocks = STOCKS[rotate:] + STOCKS[:rotate]
    out = []
    months = [(f"2023{m:02d}01", f"2023{min(m + 2, 12):02d}28") for m in range(1, 13, 3)]
    for code in stocks:
        for first, last in months + [("20230101", "20230630"), ("20230401", "20230930"), ("20230701", "20231231"),
                                     ("20230101", "20231231")]:
            out.append(hv.daily_stock(code, first, last))
    days = [d.strftime("%Y%m%d") for d in hv.daily_stock("005930", FIRST, LAST)["DATE"]]
    rows = [(days[0], code, 10) for code in STOCKS]
    rows += [(days[k], STOCKS[k % 5], 5 if k % 2 else -5) for k in range(10, 115, 10)]
    orders = pd.DataFrame({"DATE": [d for d, _, _ in rows], "SYMBOL": [s for _, s, _ in rows],
                           "ORDER": [q for _, _, q in rows]})
    result = hv.backtest_stock_port_daily(orders, FIRST, "20230630", INIT_CASH, logger=quiet_logger())
    out += [result[k] for k in sorted(result)]
    return out


def child(mode, store_file, tables_file, rotate):
    count_queries()
    import halvik.store as store

    if mode != "off":
        store.use(store_file, offline=(mode == "offline"))
    t0 = time.perf_counter()
    tables = workload(rotate)
    seconds = time.perf_counter() - t0
    with open(tables_file, "wb") as f:
        pickle.dump(tables, f)
    print(json.dumps({"queries": queries(), "seconds": seconds}))


def sweep_task(code, fast, slow):
    """One backtest of a moving-average crossing: its queries and value."""
    count_queries()
    import pandas as pd

    import halvik as hv

    before = queries()
    prices = hv.daily_stock(code, FIRST, LAST)
    close = prices["CLOSE"]
    above = close.rolling(fast).mean() > close.rolling(slow).mean()
    turns = above.astype(int).diff().fillna(0)
    rows = [(prices["DATE"][i].strftime("%Y%m%d"), code, 10 if t > 0 else -10) for i, t in turns.items() if t]
    orders = pd.DataFrame({"DATE": [d for d, _, _ in rows], "SYMBOL": [s for _, s, _ in rows],
                           "ORDER": [q for _, _, q in rows]})
    result = hv.backtest_stock_daily(code, orders, FIRST, LAST, INIT_CASH, logger=quiet_logger())
    return queries() - before, float(result["TOTAL_VALUE"].iloc[-1]) if "TOTAL_VALUE" in result else len(result)


def sweep(workers, store_file):
    import joblib
    from joblib.externals.loky import get_reusable_executor

    import halvik.store as store

    if store_file:
        store.use(store_file)  # into the environment: the workers use it
    try:
        t0 = time.perf_counter()
        got = joblib.Parallel(n_jobs=workers, backend="loky")(
            joblib.delayed(sweep_task)(code, fast, slow) for code in SWEEP_STOCKS for fast, slow in SWEEP_PAIRS)
        seconds = time.perf_counter() - t0
    finally:
        get_reusable_executor().shutdown(wait=True)
        store.use(None)
    return sum(q for q, _ in got), seconds, [v for _, v in got]


def run_child(args, env):
    out = subprocess.run([sys.executable, __file__, "--child", *args], env=env, check=True, stdout=subprocess.PIPE,
                         text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def same_tables(file_a, file_b):
    import pandas as pd

    with open(file_a, "rb") as f:
        a = pickle.load(f)
    with open(file_b, "rb") as f:
        b = pickle.load(f)
    if len(a) != len(b):
        return False
    for x, y in zip(a, b):
        try:
            pd.testing.assert_frame_equal(x, y, check_exact=True)
        except AssertionError:
            return False
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--latency", type=float, default=0.03)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--skip", default="", help="comma-separated: workload, sweep, fill")
    parser.add_argument("--child", nargs=4, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        mode, store_file, tables_file, rotate = args.child
        child(mode, store_file, tables_file, int(rotate))
        return
    skip = set(filter(None, args.skip.split(",")))
    proc, url, ca = benchkit.start_standin_with_latency(args.latency)
    env = dict(os.environ, REQUESTS_CA_BUNDLE=ca, HALVIK_CUST_ID=benchkit.CUST_ID, HALVIK_AUTH_KEY=benchkit.AUTH_KEY,
               HALVIK_API_URL=url)
    env.pop("HALVIK_STORE", None)
    env.pop("HALVIK_STORE_OFFLINE", None)
    os.environ.update({k: env[k] for k in ("REQUESTS_CA_BUNDLE", "HALVIK_CUST_ID", "HALVIK_AUTH_KEY",
                                           "HALVIK_API_URL")})
    print(f"stand-in latency {args.latency * 1e3:.0f} ms")
    try:
        with tempfile.TemporaryDirectory() as folder:
            if "workload" not in skip:
                db = os.path.join(folder, "workload.db")
                tables = {m: os.path.join(folder, f"{m}.pickle") for m in ("off", "first", "second", "offline")}
                print(f"{'workload: 5 stocks over 2023':40s} {'queries':>8s} {'seconds':>8s}  tables")
                for mode, label in (("off", "no store"), ("first", "store, first process"),
                                    ("second", "store, second process"), ("offline", "store, offline")):
                    got = run_child([mode, db, tables[mode], "0"], env)
                    equal = "-" if mode == "off" else ("equal" if same_tables(tables["off"], tables[mode])
                                                       else "DIFFERENT")
                    print(f"  {label:38s} {got['queries']:8d} {got['seconds']:8.2f}  {equal}")
                shared = os.path.join(folder, "shared.db")
                outs = [os.path.join(folder, f"at-once-{k}.pickle") for k in range(4)]
                procs = [subprocess.Popen([sys.executable, __file__, "--child", "first", shared, outs[k], str(k)],
                                          env=env, stdout=subprocess.PIPE, text=True) for k in range(4)]
                done = [json.loads(p.communicate()[0].strip().splitlines()[-1]) for p in procs]
                # each process rotates the stocks; the tables come in its order
                equal = []
                for k in range(4):
                    with open(outs[k], "rb") as f:
                        got = pickle.load(f)
                    with open(tables["off"], "rb") as f:
                        want = pickle.load(f)
                    spans = want[:40]
                    want = spans[8 * k:] + spans[:8 * k] + want[40:]
                    equal.append(len(got) == len(want) and all(a.equals(b) and a.dtypes.equals(b.dtypes)
                                                               for a, b in zip(got, want)))
                print(f"  {'4 processes at once, one new store':38s} {sum(d['queries'] for d in done):8d} "
                      f"{max(d['seconds'] for d in done):8.2f}  {'equal' if all(equal) else 'DIFFERENT'}")
            if "sweep" not in skip:
                print(f"{'sweep: 50 pairs x 10 stocks, 500 runs':40s} {'queries':>8s} {'seconds':>8s}  "
                      f"({args.workers} joblib workers)")
                q0, s0, v0 = sweep(args.workers, None)
                print(f"  {'no store':38s} {q0:8d} {s0:8.2f}")
                q1, s1, v1 = sweep(args.workers, os.path.join(folder, "sweep.db"))
                print(f"  {'one shared store (new)':38s} {q1:8d} {s1:8.2f}  "
                      f"{'same results' if v0 == v1 else 'DIFFERENT results'}")
                print(f"  {'store / no store':38s} {q1 / q0:8.3f} {s1 / s0:8.3f}")
            if "fill" not in skip:
                db = os.path.join(folder, "fill.db")
                t0 = time.perf_counter()
                out = subprocess.run([sys.executable, "-m", "halvik.store", "--store", db, "fill", "--all", "KOSPI",
                                      "--all", "KOSDAQ", "--start", "20140101", "--end", "20231231"], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
                seconds = time.perf_counter() - t0
                sys.path.insert(0, benchkit.STANDIN)
                from orbit_standin import instruments

                n = len(instruments.STOCKS)
                size = sum(os.path.getsize(f) for f in (db, db + "-wal") if os.path.exists(f))
                rows = out.stdout.strip().splitlines()[-1]
                print(f"fill: {n} stocks, 2014-2023: {seconds:.1f} s, {size / 1e6:.1f} MB ({rows.strip()}); "
                      f"per 100 stocks {seconds * 100 / n:.1f} s, {size * 100 / n / 1e6:.1f} MB")
    finally:
        proc.terminate()
        proc.wait(timeout=10)


if __name__ == "__main__":
    main()
