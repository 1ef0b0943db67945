"""Errors raised by the compiled layer are the interpreter's own (a text that
cannot be encoded: UnicodeEncodeError) or name the argument and its value (an
integer beyond 64 bits: OverflowError); no C++ words reach the caller, and no
wrong argument takes the interpreter down."""
import inspect
import json
import os
import re
import subprocess
import sys

import pandas as pd
import pytest

import halvik as hv
import halvik.data._core_ as core

CPP_WORDS = re.compile(r"std::|bad_cast|nanobind|C\+\+|too large to convert to C|error return without")
ORDER_TABLE = pd.DataFrame({"DATE": [pd.Timestamp("2023-06-07")], "ORDER": [1]})
POSITION = pd.DataFrame({"DATE": [pd.Timestamp("2023-01-02")], "SYMBOL": ["005930"], "QTY": [10],
                         "TRADE_PRICE": [100], "HIST_VALUE": [1000], "FEE": [1], "NOT_DELETE": [True]})


def test_wrong_arguments_to_every_public_function_raise_python_errors(orbit):
    script = os.path.join(os.path.dirname(__file__), "bad_arguments.py")
    done = subprocess.run([sys.executable, script, orbit.base_url], capture_output=True, text=True,
                          timeout=300)
    lines = done.stdout.splitlines()
    assert done.returncode == 0 and lines[-1:] == ["DONE"], done.stderr[-2000:]
    calls = [json.loads(line) for line in lines[:-1]]
    with_parameters = {name for name in hv._EXPORTS if inspect.signature(getattr(hv, name)).parameters}
    assert {c["function"] for c in calls} == with_parameters | {"call_api", "format_columns"}
    assert [c for c in calls if c["outcome"] not in ("raised", "returned")] == []
    assert [c for c in calls if c.get("ours") and CPP_WORDS.search(c["message"])] == []


def test_a_text_without_utf8_form_is_the_interpreters_unicode_error(orbit_clean):
    for url in ["\ud800", "/stock/m001/code_info\udcff"]:
        with pytest.raises(UnicodeEncodeError):
            core.call_api(url)
    assert orbit_clean.requests == []


BACKTEST = dict(symbol="005930", order=ORDER_TABLE, start_date="20230605", end_date="20230609")

# call, the words of the OverflowError
OVERFLOWS = [
    (lambda: hv.handle_stock_split(2**63, POSITION),
     "ratio 인수 오류: 64비트 정수 범위를 벗어남 (9223372036854775808)"),
    (lambda: hv.handle_stock_merge(2**64, POSITION),
     "ratio 인수 오류: 64비트 정수 범위를 벗어남 (18446744073709551616)"),
    (lambda: hv.handle_stock_split(2**62, POSITION),
     "64비트 정수 범위를 벗어나는 계산 (ratio=4611686018427387904)"),
    (lambda: hv.backtest_update_stock_daily("005930", 2**64, "20230607"),
     "order 인수 오류: 64비트 정수 범위를 벗어남 (18446744073709551616)"),
    (lambda: hv.backtest_stock_daily(**BACKTEST, init_cash=2**63),
     "init_cash 인수 오류: 64비트 정수 범위를 벗어남 (9223372036854775808)"),
    (lambda: hv.backtest_update_stock_port_daily([("005930", 1)], "20230607", init_cash=-(2**63) - 1),
     "init_cash 인수 오류: 64비트 정수 범위를 벗어남 (-9223372036854775809)"),
    # values that fit 64 bits but not the day's arithmetic: the day's arguments are named
    (lambda: hv.backtest_stock_daily(**BACKTEST, slippage_tick=2**63 - 1),
     "slippage_tick=9223372036854775807)"),
    (lambda: hv.backtest_stock_daily(**BACKTEST, broker_fee_percent=2**63 - 1),
     "broker_fee_percent=9.223372036854776e+18"),
    (lambda: hv.backtest_stock_port_daily(ORDER_TABLE.assign(SYMBOL="005930"), "20230605", "20230609",
                                          slippage_tick=-(2**63)),
     "slippage_tick=-9223372036854775808)"),
]


@pytest.mark.parametrize("call, words", OVERFLOWS)
def test_an_integer_beyond_64_bits_names_the_argument(orbit_clean, call, words):
    with pytest.raises(OverflowError) as info:
        call()
    assert words in str(info.value)
