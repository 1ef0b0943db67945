"""The same build under pandas 2.3 and pandas 3, side by side in one run.

Each interpreter (a venv's python with its own pandas and the same halvik
build: .venv and .venv-pandas3, see `make test-pandas3`; and .venv-pandas3
again with the pyarrow that lies beside it, build/pyarrow-side, where pandas
3 holds text in pyarrow arrays) measures in processes of its own, taking
turns, and each figure is the median over the rounds; each column after the
first is followed by its figure over the first's (the goal: 1.2 at most).
The figures:
  order-table run   hv.backtest_stock_daily of one stock over 2023 from an
                    order table (an order every fifth trading day), against
                    the stand-in in a process of its own
  strategy run      the same year driven by the demo's strategy function
  small query       hv.daily_stock over 7 days (kept-alive connection)
  100k-row shaping  call_api on a 100,000-row bar answer, answered from
                    memory (our work alone: the table made and shaped)
The routes' states come first: a route off makes its figures those of the
general way.

  python bench/pandas_major_bench.py [--python [NAME=]PY]... [--rounds N]

Without --python: .venv/bin/python, .venv-pandas3/bin/python and, when
build/pyarrow-side is there, .venv-pandas3/bin/python with it on the path.
A NAME heads the column in place of the versions (a wrapper script that
runs a python with another build on its path, say, for before and after).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "demo"))

GOAL = 1.2


def order_table(hv, symbol, start, end):
    """An order every fifth trading day, buying and selling in turn; DATE as
    the query gives it (datetime64 of pandas' own unit)."""
    import pandas as pd

    days = hv.daily_stock(symbol, start, end)["DATE"].iloc[::5].reset_index(drop=True)
    return pd.DataFrame({"DATE": days, "ORDER": [10 if k % 2 == 0 else -10 for k in range(len(days))]})


def measure():
    import benchkit
    import pandas as pd
    from core_bench import FIELDS, PATH, records
    from run_demo import END, START, SYMBOL, moving_average_strategy

    figures = {"pandas": (pd.__version__, "{}")}
    try:
        import pyarrow

        figures["pandas"] = (f"{pd.__version__}+pyarrow {pyarrow.__version__}", "{}")
    except ImportError:
        pass
    with benchkit.standin_process():
        import halvik as hv
        import halvik.data._core_ as core
        from halvik.analysis.stock.backtest import solobook

        figures["answer route"] = (benchkit.route_state(core), "{}")
        figures["frames route"] = (benchkit.route_state(solobook), "{}")
        orders = order_table(hv, SYMBOL, START, END)
        strategy = moving_average_strategy(hv.daily_stock(SYMBOL, START, END))

        def order_run():
            out = hv.backtest_stock_daily(SYMBOL, orders, init_cash=100_000_000, broker_fee_percent=0.015,
                                          trade_tax_percent=0.18, loglevel=40)
            assert len(out) > 200

        def strategy_run():
            out = hv.backtest_stock_daily(SYMBOL, strategy, START, END, 100_000_000, broker_fee_percent=0.015,
                                          trade_tax_percent=0.18, slippage_tick=1, loglevel=40)
            assert len(out) > 200

        def small_query():
            for _ in range(20):
                hv.daily_stock(SYMBOL, "20230102", "20230110")

        figures["order-table run, one year s"] = (benchkit.cost(order_run), "{:8.3f}")
        figures["strategy run, one year s"] = (benchkit.cost(strategy_run), "{:8.3f}")
        figures["small query (7 days) ms"] = (benchkit.cost(small_query, 5) / 20 * 1e3, "{:8.2f}")
    bars = json.loads(json.dumps({"success": True, "results": records(100_000)}))
    with benchkit.answered_from_memory(bars):
        shaping = benchkit.cost(lambda: core.call_api(PATH, {"jcode": "005930"}, FIELDS, "DATETIME"), 5)
    figures["100k-row shaping ms"] = (shaping * 1e3, "{:8.1f}")
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--python", action="append", default=[], help="a venv's python, or NAME=PY (repeatable)")
    parser.add_argument("--rounds", type=int, default=3, help="processes per interpreter")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        print(json.dumps(measure()))
        return
    arrow = os.path.join(ROOT, "build", "pyarrow-side")
    contenders = [(None, os.path.join(ROOT, v, "bin", "python"), None) for v in (".venv", ".venv-pandas3")]
    if os.path.isdir(arrow):
        contenders.append((None, contenders[1][1], arrow))
    if args.python:
        contenders = [(name or None, py, None) for name, _, py in (p.rpartition("=") for p in args.python)]
    missing = [py for _, py, _ in contenders if not os.path.exists(py)]
    if missing:
        print(f"not measured: no {', '.join(missing)} (make test-pandas3 sets up .venv-pandas3)")
        return 0
    found = [[] for _ in contenders]
    for _ in range(args.rounds):  # taking turns, so that all see the same load
        for k, (_, py, path) in enumerate(contenders):
            env = dict(os.environ, PYTHONPATH=path) if path else None
            out = subprocess.run([py, os.path.abspath(__file__), "--child"], check=True, stdout=subprocess.PIPE,
                                 text=True, env=env).stdout
            found[k].append(json.loads(out.strip().splitlines()[-1]))
    first = found[0]
    names = list(first[0])
    width = max(len(n) for n in names)
    heads = [name or "pandas " + runs[0]["pandas"][0] for (name, _, _), runs in zip(contenders, found)]
    cell = max(16, *(len(h) for h in heads))
    print(f"{'':{width}s}" + "".join(f" {h:>{cell}s}" + ("" if k == 0 else f" {'ratio':>7s}")
                                     for k, h in enumerate(heads)) + f"   (medians of {args.rounds} processes each)")
    over = False
    for name in names[1:]:
        line, base = f"{name:{width}s}", None
        for k, runs in enumerate(found):
            vals = [r[name][0] for r in runs]
            value = vals[0] if isinstance(vals[0], str) else statistics.median(vals)
            line += f" {first[0][name][1].format(value).strip():>{cell}s}"
            if isinstance(value, str):
                line += "" if k == 0 else f" {'':7s}"
            elif k == 0:
                base = value
            else:
                mark = "*" if value / base > GOAL else " "
                over = over or mark == "*"
                line += f" {value / base:6.2f}{mark}"
        print(line)
    if over:
        print(f"* over the goal of {GOAL}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
