"""A fixed piece of work through both fast table routes: call_api's answers
(the answer route) and the backtest's booking, fill-in and totals, and runs
from order tables (the frames route).  Run in this process it gives the tables with the routes as they are;
run as a script it first breaks a piece of pandas that a route relies on,
then loads halvik and prints the routes' states and the tables (pickled), so
that a test can compare both.

  python fast_routes_workload.py BREAKAGE...

With HALVIK_WORKLOAD_PORTABLE set, each table is printed as the reprs of its
column types and its labels' type, and its values as objects, so that a
process without pyarrow can read the tables of one with it.
"""
import base64
import datetime
import json
import logging
import os
import pickle
import random
import sys

import numpy as np


class _Answer:
    """What the post returns: a successful answer, already decoded."""

    def __init__(self, records):
        self._data = {"success": True, "results": records}

    def json(self, **kwargs):
        return self._data


def _answers():
    """(records, column info, sort key, ascending) of three kinds of answer."""
    rng = random.Random(7)
    DT, TM = datetime.datetime, datetime.time
    days = [datetime.date(2023, 1, 2) + datetime.timedelta(days=k) for k in range(9)]
    daily = [{"F12506": d.strftime("%Y%m%d"), "F16013": "005930", "F15001": rng.randrange(100, 200),
              "F15004": rng.choice([0, 1.25, -0.5]), "F16073": rng.choice(["00", "02"]), "F15015": rng.randrange(9)}
             for d in reversed(days)]
    daily_info = [("F12506", "DATE", DT), ("F16013", "SYMBOL", "string"), ("F15001", "CLOSE", np.int64),
                  ("F15004", "CHG_PCT", np.float64), ("F16073", "EX_EVENT", "string"), ("F15015", "VOLUME", np.int64)]
    bars = [{"F20004_02": 9_000_000 + rng.randrange(0, 3) * 10_000, "F20044_02": int(d.strftime("%Y%m%d")),
             "F16013": "005930", "F20008_02": rng.randrange(100, 110), "F20041_02": rng.choice([0.5, -0.25])}
            for d in days for _ in range(3)]
    rng.shuffle(bars)
    bar_info = [("F20004_02", "DATETIME", DT), ("F20044_02", "DATE", DT), ("", "TIME", TM),
                ("F16013", "SYMBOL", "string"), ("F20008_02", "CLOSE", np.int64), ("F20041_02", "CHG_PCT", np.float64)]
    listing = [{"F16012": f"KR7{rng.randrange(0, 5):09d}", "F16002": f"종목 {i}",
                "F15007": rng.choice([1000, 2500.5, float("nan")]), "EXTRA": i} for i in range(12)]
    listing_info = [["F16012", "ISIN", "string"], ["F16002", "NAME", "string"], ["F15007", "BASE_PRICE", np.float64],
                    ["", "MARKET", "string"], ["", "NOTE", np.float64]]
    return {"daily": (daily, daily_info, "DATE", True), "bars": (bars, bar_info, "TIME", False),
            "listing": (listing, listing_info, "BASE_PRICE", True)}


def _booked(sb, symbol, seed):
    """A result and a position table after a few booked days."""
    rng = random.Random(seed)
    log = logging.getLogger("halvik.fast_routes_workload")
    log.propagate = False
    log.handlers[:] = [logging.NullHandler()]
    r, p = sb.EMPTY_DF_RESULT.copy(), sb.EMPTY_DF_POSITION.copy()
    for k, order in enumerate([5, 12, 0, -3, 5, -10, 0, 7]):  # never more sold than held
        r, p = sb._backtest_update_stock_daily(
            datetime.date(2023, 1, 2) + datetime.timedelta(days=k), symbol, order,
            rng.choice([1_000, 1_050, 995]), r, p, 100_000, False, False, 0.015, 0.0036, 0.2, 0, log)
    return r, p


def _prices(symbol, start_date=None, end_date=None):
    """daily_stock over the weekdays of January 2023: a close of each code's
    own level, rising a little every day."""
    import pandas as pd

    days = pd.bdate_range("2023-01-02", "2023-01-31")
    days = days[(days >= pd.Timestamp(str(start_date))) & (days <= pd.Timestamp(str(end_date)))]
    close = np.arange(len(days), dtype=np.int64) * 7 + (1_000 if symbol == "005930" else 3_000)
    return pd.DataFrame({"DATE": days, "SYMBOL": symbol, "CLOSE": close, "CLOSE_NOTADJ": close,
                         "CHG_TYPE": np.full(len(days), 2, dtype=np.int64)})


def _runs(sb, pf):
    """A run of each kind from an order table, which hands its tables on from
    one day to the next in memory."""
    import pandas as pd

    log = logging.getLogger("halvik.fast_routes_workload")
    saved = [(m, name, getattr(m, name)) for m in (sb, pf) for name in ("daily_stock", "_get_stock_symbols")]
    for m in (sb, pf):
        m.daily_stock = _prices
        m._get_stock_symbols = lambda: {"005930", "000660"}
    try:
        orders = pd.DataFrame({"DATE": ["20230103", "20230110", "20230117"], "ORDER": [5, -2, 4]})
        port_orders = pd.DataFrame({"DATE": ["20230103", "20230103", "20230112", "20230120"],
                                    "SYMBOL": ["005930", "000660", "005930", "000660"], "ORDER": [5, 2, -3, 1]})
        result, position = sb.backtest_stock_daily("005930", orders, "20230102", "20230131", 100_000,
                                                   close_on_end=True, return_position=True, logger=log)
        results, positions = pf.backtest_stock_port_daily(port_orders, "20230102", "20230131", 100_000,
                                                          return_position=True, logger=log)
        out = {"run result": result, "run position": position}
        out.update({f"portfolio run {code} result": t for code, t in results.items()})
        out.update({f"portfolio run {code} position": t for code, t in positions.items()})
        return out
    finally:
        for m, name, value in saved:
            setattr(m, name, value)


def run():
    """name -> table, through both routes."""
    import halvik.data._core_ as core
    from halvik.analysis.stock.backtest import portfolio as pf
    from halvik.analysis.stock.backtest import solobook as sb

    out = {}
    saved = core.post, core.get_api
    core.get_api = lambda: ("user", "key")
    try:
        for name, (records, info, key, ascending) in _answers().items():
            core.post = lambda *a, records=records, **k: _Answer(records)
            out[f"call_api {name}"] = core.call_api("/path", {}, info, key, ascending)
    finally:
        core.post, core.get_api = saved
    tables = {code: _booked(sb, code, seed) for seed, code in enumerate(["005930", "000660"])}
    for code, (r, p) in tables.items():
        out[f"booked {code} result"], out[f"booked {code} position"] = r, p
    out["total"] = pf.calc_df_result_total({code: r for code, (r, _) in tables.items()}, 1_000)
    out.update(_runs(sb, pf))
    return out


def states():
    import halvik.data._core_ as core
    from halvik.analysis.stock.backtest import portfolio as pf
    from halvik.analysis.stock.backtest import solobook as sb

    return {"answer": list(core._FAST_ROUTE), "frames": list(sb._FAST_ROUTE), "frames, portfolio": list(pf._FAST_ROUTE)}


def _portable(table):
    """(column types, labels' type, the values as objects) of a table; a
    type as its repr and, for text, its storage."""
    import pandas as pd

    def name(t):
        return f"{t!r} {t.storage}" if hasattr(t, "storage") else repr(t)

    values = table.astype(object)
    values.columns = pd.Index(list(table.columns), dtype=object)
    return [name(t) for t in table.dtypes], name(table.columns.dtype), values


def _flipped_inference():
    """future.infer_string the other way than pandas sets it by default."""
    import pandas as pd

    return int(pd.__version__.split(".")[0]) < 3


def _break(what):
    """Breaks `what`; returns what puts back the pieces that pickling needs."""
    import pandas as pd
    import pandas.core.sorting

    if what == "nargsort moved":
        del pandas.core.sorting.nargsort
    elif what == "nargsort gives another order":
        nargsort = pandas.core.sorting.nargsort
        pandas.core.sorting.nargsort = lambda items, **kw: nargsort(items, **kw)[::-1]
    elif what in ("an array type moved", "the arrow array type moved"):
        name = "StringArray" if what == "an array type moved" else "ArrowStringArray"
        moved = getattr(pd.arrays, name)
        delattr(pd.arrays, name)
        return lambda: setattr(pd.arrays, name, moved)
    elif what == "text held by pyarrow in another class":  # (with pyarrow installed)
        made = pd.array

        def of_another_class(data, dtype=None, copy=True):
            out = made(data, dtype=dtype, copy=copy)
            if isinstance(out, pd.arrays.ArrowStringArray):
                other = type("OtherArrowStringArray", (type(out),), {})
                typed = {"dtype": out.dtype} if not _flipped_inference() else {}  # (pandas 2's class says it)
                out = other(out.__arrow_array__(), **typed)
            return out
        pd.array = of_another_class
        return lambda: setattr(pd, "array", made)
    elif what == "tables differ":
        def differ(*args, **kwargs):
            raise AssertionError("planted difference")
        pd.testing.assert_frame_equal = differ
    elif what in ("string inference flipped", "string inference flipped while loading"):
        pd.set_option("future.infer_string", _flipped_inference())
    elif what == "text held as Python objects":  # (with pyarrow installed)
        pd.set_option("mode.string_storage", "python")
    elif what == "string held by pyarrow":  # (with pyarrow installed)
        pd.set_option("mode.string_storage", "pyarrow")
    else:
        raise ValueError(what)
    return lambda: None


if __name__ == "__main__":
    import warnings

    warnings.simplefilter("ignore")  # pandas' notes on a deprecated option
    breakages = sys.argv[1:]
    restore = [_break(what) for what in breakages]
    report = {"loaded": states()}
    if "string inference flipped while loading" in breakages:
        import pandas as pd

        pd.set_option("future.infer_string", not _flipped_inference())
    results = run()
    report["after"] = states()
    for put_back in restore:
        put_back()
    if os.environ.get("HALVIK_WORKLOAD_PORTABLE"):
        results = {name: _portable(table) for name, table in results.items()}
    report["results"] = base64.b64encode(pickle.dumps(results)).decode()
    print(json.dumps(report))
