"""One update call, the strategy run and the order-table run of one stock,
priced from memory, each beside a floor in plain pandas from the same run.

  update call   backtest_update_stock_daily booking one day onto a result
                table of 250, 2,500 and 10,000 rows and a position table of
                one lot: microseconds beyond the price function (timed on its
                own, the same query), and that over the floor: the two given
                tables copied and the two new ones (one row longer; one lot)
                built from arrays with pd.DataFrame
  strategy run  backtest_stock_daily driven by the demo's moving-average
                strategy over 250, 1,000 and 5,000 trading days: microseconds
                per day, and that over the floor of a day: one strategy call,
                one price-function call and the two tables of the run's end
                (its result table of that many rows, its position table)
                built from arrays
  order table   backtest_stock_daily from an order table of 1,250 orders over
                10,000 trading days: microseconds per run and per update call
                (one per replayed day: the first, each order's, the last)

The prices are the stand-in's daily rows (the stand-in runs in a process of
its own) laid out over a weekday calendar from 2000 on, answered from memory
through the module's late-bound daily_stock.

With --instructions, each cost is the instructions counted under callgrind
(K instr) instead of microseconds.

  python bench/update_call_bench.py [--baseline DIR] [--rounds N] [--instructions]
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "demo"))

import benchkit  # noqa: E402
from run_demo import moving_average_strategy  # noqa: E402  (the demo's strategy)
from solobook_bench import priced_from_memory  # noqa: E402

SIZES = (250, 2_500, 10_000)
RUN_DAYS = (250, 1_000, 5_000)
ORDER_RUN_DAYS, ORDER_EVERY = 10_000, 8
INIT_CASH = 100_000_000
COSTS = dict(broker_fee_percent=0.015, trade_tax_percent=0.18, slippage_tick=1)
UNIT, SCALE = benchkit.unit()


def built_from_arrays(df):
    """A function that builds a table like `df` from arrays with pd.DataFrame
    (text columns as arrays of objects)."""
    import pandas as pd

    arrays = {name: df[name].to_numpy(dtype=object if name == "SYMBOL" else None) for name in df.columns}
    return lambda: pd.DataFrame(arrays)


def update_call(sb, prices, symbol, quiet):
    days = prices.days[symbol]
    figures = {}
    for size in SIZES:
        r, p = sb.backtest_update_stock_daily(symbol, 10, days[0], init_cash=INIT_CASH, logger=quiet, **COSTS)
        r, p = sb.backtest_update_stock_daily(symbol, 0, days[size - 1], df_result=r, df_position=p, logger=quiet,
                                              **COSTS)
        assert len(r) == size and len(p) == 1
        day, last = days[size], days[size - 1]
        grown, lots = sb.backtest_update_stock_daily(symbol, 1, day, df_result=r, df_position=p, logger=quiet,
                                                     **COSTS)
        assert len(grown) == size + 1
        build_result, build_position = built_from_arrays(grown), built_from_arrays(lots)

        def floor():
            return r.copy(), p.copy(), build_result(), build_position()

        t = benchkit.costs({
            "update": lambda: sb.backtest_update_stock_daily(symbol, 1, day, df_result=r, df_position=p,
                                                             logger=quiet, **COSTS),
            "price": lambda: prices(symbol, last, day),
            "floor": floor,
        }, rounds=15, batch=10)
        beyond = t["update"] - t["price"]
        figures[f"update call {size:6,d} rows: {UNIT} beyond the price fn"] = (beyond * SCALE, "{:9.1f}")
        figures[f"update call {size:6,d} rows: price fn {UNIT}"] = (t["price"] * SCALE, "{:9.1f}")
        figures[f"update call {size:6,d} rows: floor {UNIT}"] = (t["floor"] * SCALE, "{:9.1f}")
        figures[f"update call {size:6,d} rows: over the floor"] = (beyond / t["floor"], "{:9.2f}")
    return figures


def strategy_run(sb, prices, symbol, quiet):
    days = prices.days[symbol]
    strategy = moving_average_strategy(prices.tables[symbol])
    figures = {}
    for n in RUN_DAYS:
        kept = {}

        def run():
            kept["tables"] = sb.backtest_stock_daily(symbol, strategy, days[0], days[n - 1], INIT_CASH,
                                                     return_position=True, logger=quiet, **COSTS)

        per_day = benchkit.cost(run) / n
        r, p = kept["tables"]
        assert len(r) == n
        build_result, build_position = built_from_arrays(r), built_from_arrays(p)
        day, last = days[n - 1], days[n - 2]
        floor = benchkit.costs({"floor": lambda: (strategy(symbol, day, r, p, quiet), prices(symbol, last, day),
                                                  build_result(), build_position())}, rounds=15, batch=10)
        figures[f"strategy run {n:5,d} days: {UNIT} per day"] = (per_day * SCALE, "{:9.1f}")
        figures[f"strategy run {n:5,d} days: floor {UNIT} per day"] = (floor["floor"] * SCALE, "{:9.1f}")
        figures[f"strategy run {n:5,d} days: over the floor"] = (per_day / floor["floor"], "{:9.2f}")
    return figures


def order_run(sb, prices, symbol, quiet):
    import pandas as pd

    days = prices.days[symbol][:ORDER_RUN_DAYS]
    picked = days[ORDER_EVERY - 1::ORDER_EVERY]
    orders = pd.DataFrame({"DATE": [d.strftime("%Y%m%d") for d in picked],
                           "ORDER": [10 if k % 2 == 0 else -10 for k in range(len(picked))]})
    calls = len({days[0], days[-1], *picked})

    kept = {}

    def run():
        kept["result"] = sb.backtest_stock_daily(symbol, orders, days[0], days[-1], INIT_CASH, logger=quiet, **COSTS)

    whole = benchkit.cost(run)
    assert len(kept["result"]) == ORDER_RUN_DAYS
    return {
        f"order table {ORDER_RUN_DAYS:,d} days: {UNIT} per run": (whole * SCALE, "{:9.0f}"),
        f"order table: {UNIT} per update call ({calls:,d})": (whole / calls * SCALE, "{:9.1f}"),
    }


def measure():
    sb, symbol, prices, quiet = priced_from_memory(max(*SIZES, *RUN_DAYS, ORDER_RUN_DAYS) + 1,
                                                   "halvik.bench.update_call")
    figures = update_call(sb, prices, symbol, quiet)
    figures.update(strategy_run(sb, prices, symbol, quiet))
    figures.update(order_run(sb, prices, symbol, quiet))
    return figures


if __name__ == "__main__":
    benchkit.run(measure, __doc__)
