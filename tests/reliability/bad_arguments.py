"""Calls every public function with arguments of the wrong types, one
parameter at a time, and prints one JSON line per call: the exception's type
and message and whether it was raised by halvik's own compiled layer.

Run as a script, with the stand-in's base address as the only argument (the
credentials and its CA come from the environment, as the test session sets
them).  A crash of the interpreter shows as a missing last line "DONE".
"""
import faulthandler
import inspect
import json
import os
import sys
import traceback
import warnings

import pandas as pd

import halvik as hv
import halvik.data._core_ as core

TEXT = [None, 5930, b"005930", "\ud800", ["005930"]]
DATE = ["\ud800", "2023-13-45", 10**30, b"20230102", []]
INT = ["1", 1.5, None, 2**63, -(2**63) - 1, 2**64]
FLOAT = ["x", 2**1100, float("nan"), None]
FLAG = [None, "no"]
FRAME = [None, "x", [1, 2], pd.DataFrame()]
COLUMNS = ["CLOSE", [1], None, ["\ud800"]]
MAPPING = [None, [], {"\ud800": 1}]
KEYWORDS = [None, 5, "\ud800", "("]
OTHER = [None, "\ud800", 2**64, object()]


def bad_values(param):
    if param.kind is param.VAR_POSITIONAL:
        return KEYWORDS
    ann = (param.annotation if isinstance(param.annotation, str) else "").lower()
    for words, values in [(("date_in",), DATE), (("list[str]",), COLUMNS), (("pd.dataframe",), FRAME),
                          (("dict",), MAPPING), (("bool",), FLAG), (("float",), FLOAT), (("int",), INT),
                          (("str", "Literal"), TEXT)]:
        if ann.startswith(words) or ann.replace("Optional[", "").startswith(words):
            return values
    return OTHER


def good_values(prices, result, position):
    order_day = pd.Timestamp("2023-06-07")
    return {
        "symbol": "005930", "market": "유가증권", "start_date": "20230605", "end_date": "20230609",
        "date": "20230607", "period": "W", "count": 5, "ratio": 2, "url": "/stock/m001/code_info",
        "column_info": [("F16013", "SYMBOL", "string")], "column": "CLOSE", "column_a": "CLOSE",
        "column_b": "OPEN", "value": 60000.0, "df": prices, "df_result": result, "df_position": position,
        "symbols_and_orders": [("005930", 1)],
        ("backtest_stock_daily", "order"): pd.DataFrame({"DATE": [order_day], "ORDER": [1]}),
        ("backtest_stock_port_daily", "order"): pd.DataFrame(
            {"DATE": [order_day], "SYMBOL": ["005930"], "ORDER": [1]}),
    }


def functions():
    yield "call_api", core.call_api
    yield "format_columns", core.format_columns
    for name in hv._EXPORTS:
        yield name, getattr(hv, name)


def ours(exc):
    """Raised by a compiled halvik function itself (its traceback entries name
    a module path without a file suffix)."""
    frames = traceback.extract_tb(exc.__traceback__)
    return bool(frames) and frames[-1].filename.startswith("halvik/") and "." not in os.path.basename(
        frames[-1].filename)


def main(base_url):
    faulthandler.enable()
    core.API_URL = base_url
    warnings.simplefilter("ignore")
    prices = hv.daily_stock("005930", "20230501", "20230609")
    result, position = hv.backtest_stock_daily(
        "005930", pd.DataFrame({"DATE": [pd.Timestamp("2023-06-07")], "ORDER": [1]}), "20230605", "20230609",
        init_cash=10**8, return_position=True)
    good = good_values(prices, result, position)
    for name, fn in functions():
        params = list(inspect.signature(fn).parameters.values())
        required = {p.name: good.get((name, p.name), good.get(p.name)) for p in params
                    if p.default is p.empty and p.kind is not p.VAR_POSITIONAL}
        for param in params:
            for bad in bad_values(param):
                kwargs, args = dict(required), ()
                if param.kind is param.VAR_POSITIONAL:
                    args = (bad,)
                else:
                    kwargs[param.name] = bad
                line = {"function": name, "parameter": param.name, "value": ascii(bad)[:40]}
                try:
                    fn(*args, **kwargs)
                    line["outcome"] = "returned"
                except Exception as exc:
                    line.update(outcome="raised", type=type(exc).__name__, message=ascii(str(exc))[:300],
                                ours=ours(exc))
                except BaseException as exc:  # noqa: B036 - anything but an Exception is a finding
                    line.update(outcome="escaped", type=type(exc).__name__, message=ascii(str(exc))[:300])
                print(json.dumps(line), flush=True)
    print("DONE", flush=True)


if __name__ == "__main__":
    main(sys.argv[1])
