"""The same build under pandas 2.3 and pandas 3, side by side in one run.

Each interpreter (a venv's python with its own pandas and the same halvik
build: .venv and .venv-pandas3, see `make test-pandas3`) measures in
processes of its own, the two taking turns, and each figure is the median
over the rounds; the last column is pandas 3's figure over pandas 2.3's
(the goal: 1.2 at most).  The figures:
  order-table run   hv.backtest_stock_daily of one stock over 2023 from an
                    order table (an order every fifth trading day), against
                    the stand-in in a process of its own
  strategy run      the same year driven by the demo's strategy function
  small query       hv.daily_stock over 7 days (kept-alive connection)
  100k-row shaping  call_api on a 100,000-row bar answer, answered from
                    memory (our work alone: the table made and shaped)
The routes' states come first: a route off makes its figures those of the
general way.

  python bench/pandas_major_bench.py [--python PY]... [--rounds N]

Without --python: .venv/bin/python and .venv-pandas3/bin/python.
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
    parser.add_argument("--python", action="append", default=[], help="a venv's python (repeatable)")
    parser.add_argument("--rounds", type=int, default=3, help="processes per interpreter")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        print(json.dumps(measure()))
        return
    pythons = args.python or [os.path.join(ROOT, v, "bin", "python") for v in (".venv", ".venv-pandas3")]
    missing = [py for py in pythons if not os.path.exists(py)]
    if missing:
        print(f"not measured: no {', '.join(missing)} (make test-pandas3 sets up .venv-pandas3)")
        return 0
    found = {py: [] for py in pythons}
    for _ in range(args.rounds):  # taking turns, so that both see the same load
        for py in pythons:
            out = subprocess.run([py, os.path.abspath(__file__), "--child"], check=True, stdout=subprocess.PIPE,
                                 text=True).stdout
            found[py].append(json.loads(out.strip().splitlines()[-1]))
    first = found[pythons[0]]
    names = list(first[0])
    width = max(len(n) for n in names)
    print(f"{'':{width}s}" + "".join(f" {'pandas ' + found[py][0]['pandas'][0]:>16s}" for py in pythons)
          + f"  {'ratio':>7s}   (medians of {args.rounds} processes each)")
    for name in names[1:]:
        cells, values = [], []
        for py in pythons:
            vals = [r[name][0] for r in found[py]]
            value = vals[0] if isinstance(vals[0], str) else statistics.median(vals)
            values.append(value)
            cells.append(first[0][name][1].format(value).strip())
        line = f"{name:{width}s}" + "".join(f" {c:>16s}" for c in cells)
        if not isinstance(values[0], str):
            ratio = values[-1] / values[0]
            line += f"  {ratio:7.2f}" + ("" if ratio <= GOAL else f"  (over {GOAL})")
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
