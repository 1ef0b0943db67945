"""The run from an order table beside backtesting.py on the same trades.

One moving-average crossover, each the way its users write it:

  ours      the crossover's orders worked out from the prices with pandas
            (5-day over 20-day average of the close: buy 100 shares when the
            short average crosses above the long one, sell the holding when
            it crosses below) into an order table, and that table run by
            hv.backtest_stock_daily, its prices answered from memory through
            the module's late-bound daily_stock (the queries it makes are
            made, each answered from a table in memory)
  peer      backtesting.py 0.6.6: the same rule as a Strategy with its two
            averages as indicators and backtesting.lib.crossover, filled at
            the day's close (trade_on_close), the same prices as a table in
            memory

with costs off (no fees, tax, slippage or spread) and whole shares, over 500,
1,000, 2,500 and 10,000 trading days.  Both must end with the same cash and
the same holding, or the bench stops.  Printed per length: milliseconds of
each (the median of a few runs, the two taking turns), ours over the peer's,
the trades, and our cost per order; then our cost per order at 10,000 days
over that at 1,000.

The prices are the stand-in's daily rows (the stand-in runs in a process of
its own) laid out over a weekday calendar from 2000 on, as in
update_call_bench.py.

backtesting.py is installed for the bench only (requirements/bench.txt, which
`make bench` installs): its licence is the AGPL, and the package never
depends on it.

  python bench/peers_bench.py [--baseline DIR] [--rounds N] [--instructions]
"""
import os
import sys
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
os.environ["TQDM_DISABLE"] = "1"  # no progress bars from the peer

import benchkit  # noqa: E402
from solobook_bench import priced_from_memory  # noqa: E402

LENGTHS = (500, 1_000, 2_500, 10_000)
FAST, SLOW = 5, 20
LOT = 100
INIT_CASH = 100_000_000
UNIT, SCALE = benchkit.unit()


def sma(values, n):
    import pandas as pd

    return pd.Series(values).rolling(n).mean()


def order_table(prices):
    """Our side of the crossover: the order table of a price table.  A cross
    is the lib's: below the day before and above on the day.  The peer
    settles a day's order as it moves on to the next day, so it settles none
    given on the last: neither side orders then."""
    import pandas as pd

    close = prices["CLOSE"].astype(float)
    fast, slow = sma(close, FAST), sma(close, SLOW)
    up = (fast.shift() < slow.shift()) & (fast > slow)
    down = (slow.shift() < fast.shift()) & (slow > fast)
    up.iloc[-1] = down.iloc[-1] = False
    dates, quantities, held = [], [], 0
    for i in (up | down).to_numpy().nonzero()[0]:
        if up.iloc[i]:
            dates.append(prices["DATE"].iloc[i])
            quantities.append(LOT)
            held += LOT
        elif held:
            dates.append(prices["DATE"].iloc[i])
            quantities.append(-held)
            held = 0
    return pd.DataFrame({"DATE": pd.DatetimeIndex(dates, dtype="datetime64[ns]"),
                         "ORDER": pd.array(quantities, dtype="int64")})


def peer_run(data):
    """backtesting.py's run of the crossover: the trades, the final cash as
    ours counts it and the holding."""
    from backtesting import Backtest, Strategy
    from backtesting.lib import crossover

    class SmaCross(Strategy):
        def init(self):
            self.fast = self.I(sma, self.data.Close, FAST)
            self.slow = self.I(sma, self.data.Close, SLOW)

        def next(self):
            if crossover(self.fast, self.slow):
                self.buy(size=LOT)
            elif crossover(self.slow, self.fast):
                self.position.close()

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        stats = Backtest(data, SmaCross, cash=INIT_CASH, commission=0.0, spread=0.0, trade_on_close=True).run()
    # the peer counts its cash as if nothing were paid for what it holds:
    # take off what the open trades cost, as our cash has it
    broker = stats._strategy._broker
    paid = sum(trade.entry_price * trade.size for trade in broker.trades)
    return len(broker.closed_trades) + len(broker.trades), broker._cash - paid, broker.position.size


def measure():
    import pandas as pd

    sb, symbol, prices, quiet = priced_from_memory(max(LENGTHS), "halvik.bench.peers")

    figures = {"frames route": (benchkit.route_state(sb), "{:>9s}")}
    per_order = {}
    for n in LENGTHS:
        part = prices.tables[symbol].iloc[:n]
        data = pd.DataFrame({"Open": part["OPEN"].astype(float).to_numpy(),
                             "High": part["HIGH"].astype(float).to_numpy(),
                             "Low": part["LOW"].astype(float).to_numpy(),
                             "Close": part["CLOSE"].astype(float).to_numpy()},
                            index=pd.DatetimeIndex(part["DATE"]))
        first, last = part["DATE"].iloc[0], part["DATE"].iloc[-1]
        kept = {}

        def ours():
            kept["orders"] = orders = order_table(part)
            kept["ours"] = sb.backtest_stock_daily(symbol, orders, first, last, INIT_CASH, logger=quiet)

        def peer():
            kept["peer"] = peer_run(data)

        t = benchkit.costs({"ours": ours, "peer": peer}, rounds=3, batch=1)
        result, orders = kept["ours"], kept["orders"]
        trades, cash, held = kept["peer"]
        ours_end = (int(result["CASH"].iloc[-1]), int(result["POSITION"].iloc[-1]))
        if ours_end != (cash, held) or trades != int((orders["ORDER"] > 0).sum()):
            raise SystemExit(f"{n} days: the two runs differ: ours ends with cash and shares {ours_end} after "
                             f"{len(orders)} orders, the peer with {(cash, held)} after {trades} trades")
        per_order[n] = t["ours"] / len(orders)
        figures[f"{n:6,d} days ({trades:3d} trades): ours {UNIT}"] = (t["ours"] * SCALE, "{:9.0f}")
        figures[f"{n:6,d} days ({trades:3d} trades): backtesting.py {UNIT}"] = (t["peer"] * SCALE, "{:9.0f}")
        figures[f"{n:6,d} days: ours over backtesting.py"] = (t["ours"] / t["peer"], "{:9.2f}")
        figures[f"{n:6,d} days: ours {UNIT} per order"] = (per_order[n] * SCALE, "{:9.1f}")
    figures["per order, 10,000 days over 1,000 days"] = (per_order[10_000] / per_order[1_000], "{:9.2f}")
    return figures


if __name__ == "__main__":
    benchkit.run(measure, __doc__)
