"""The stubs as a user's type checker reads them: correct calls of every public
function pass mypy --strict and pyright's strict mode without an error, and
each of a table of usual mistakes is reported by both, on its own line.

Each checker runs once, over the example and one file per mistake.
"""

from __future__ import annotations

import ast
import pathlib
import textwrap

import pytest

import halvik
from typecheck import mypy_errors, pyright_errors, require_checkers

EXAMPLE = pathlib.Path(__file__).with_name("example_every_function.py")

# What every mistake file starts with: correct, so that its only errors are
# the mistake's.
PREAMBLE = """\
import datetime as dt
import logging

import pandas as pd

import halvik as hv

df = hv.daily_stock("005930", "20230102", "20230131")
orders = pd.DataFrame({"DATE": ["20230102"], "ORDER": [1]})
result = hv.backtest_stock_daily("005930", orders)
first_day = dt.date(2023, 1, 2)
logger = logging.getLogger("backtest")
"""

SOLO_PARAMS = "symbol: str, date: dt.date, df_result: pd.DataFrame, df_position: pd.DataFrame, logger: logging.Logger"
PORT_PARAMS = ("date: dt.date, dict_df_result: dict[str, pd.DataFrame], "
               "dict_df_position: dict[str, pd.DataFrame], logger: logging.Logger")


def strategy_case(params: str, returns: str, value: str, portfolio: bool = False) -> str:
    """A strategy function and the run given it (the line to be reported)."""
    run = "backtest_stock_port_daily(" if portfolio else 'backtest_stock_daily("005930", '
    return (f"def strategy({params}) -> {returns}:\n    return {value}\n\n\n"
            f'hv.{run}strategy, "20230102", "20230131")  # <-')


# name: the lines after the preamble; a line ending in "# <-" is where both
# checkers must report an error, and no other line may have one.
MISTAKES = {
    "wrong_argument_type": 'hv.daily_stock(5930, "20230102")  # <-',
    "date_as_a_number": 'hv.daily_stock("005930", 20230102)  # <-',
    "float_cash": 'hv.backtest_stock_daily("005930", orders, init_cash=1e6)  # <-',
    "missing_required_argument": "hv.rsi()  # <-",
    "misspelt_keyword": "hv.rsi(df, lenght=14)  # <-",
    "positional_argument_too_many": "hv.backtest_stats_stock_daily(result, 252, 3)  # <-",
    "value_outside_the_literal": 'hv.intra_stock("005930", interval="5M")  # <-',
    "table_used_as_a_number": 'total: float = hv.daily_stock("005930")  # <-',
    "text_used_as_a_number": 'market: int = hv.get_stock_market("005930")  # <-',
    "pair_used_as_a_table": (
        'table: pd.DataFrame = hv.backtest_stock_daily("005930", orders, return_position=True)  # <-'
    ),
    "table_unpacked_as_a_triple": (
        'a, b, c = hv.backtest_update_stock_daily("005930", 1, "20230102")  # <-'
    ),
    # strategy functions whose form the run refuses or cannot use
    "strategy_parameter_misnamed": strategy_case(SOLO_PARAMS.replace("symbol:", "code:"), "int", "1"),
    "strategy_returns_a_float": strategy_case(SOLO_PARAMS, "float", "1.0"),
    "strategy_lacks_the_logger": strategy_case(SOLO_PARAMS.rsplit(", logger", 1)[0], "int", "1"),
    "single_stock_strategy_for_a_portfolio": strategy_case(SOLO_PARAMS, "int", "1", portfolio=True),
    "portfolio_strategy_returns_a_mapping": strategy_case(
        PORT_PARAMS, "dict[str, int]", '{"005930": 10}', portfolio=True
    ),
}


def marked_lines(text: str) -> set[int]:
    return {i for i, line in enumerate(text.splitlines(), 1) if line.rstrip().endswith("# <-")}


@pytest.fixture(scope="module")
def checked(tmp_path_factory):
    """{checker: ({file name: error lines}, report)} over the example and the
    mistake files."""
    require_checkers()
    directory = tmp_path_factory.mktemp("typing")
    files = [directory / "every_function.py"]
    files[0].write_text(EXAMPLE.read_text(encoding="utf-8"), encoding="utf-8")
    for name, code in MISTAKES.items():
        path = directory / f"mistake_{name}.py"
        path.write_text(PREAMBLE + "\n" + textwrap.dedent(code) + "\n", encoding="utf-8")
        files.append(path)
    return {"mypy": mypy_errors(directory, files), "pyright": pyright_errors(directory, files)}


def test_the_example_calls_every_public_function():
    called = set()
    for node in ast.walk(ast.parse(EXAMPLE.read_text(encoding="utf-8"))):
        if isinstance(node, ast.Call):
            f = node.func
            if isinstance(f, ast.Attribute) and isinstance(f.value, ast.Name) and f.value.id == "hv":
                called.add(f.attr)
            elif isinstance(f, ast.Name):
                called.add(f.id)
    assert set(halvik._EXPORTS) - called == set()


@pytest.mark.parametrize("checker", ["mypy", "pyright"])
def test_correct_calls_of_every_function_pass(checked, checker):
    errors, report = checked[checker]
    assert errors.get("every_function.py", set()) == set(), report


@pytest.mark.parametrize("checker", ["mypy", "pyright"])
@pytest.mark.parametrize("mistake", list(MISTAKES))
def test_each_mistake_is_reported_where_it_is(checked, checker, mistake):
    errors, report = checked[checker]
    expected = {n + PREAMBLE.count("\n") + 1 for n in marked_lines(textwrap.dedent(MISTAKES[mistake]))}
    assert errors.get(f"mistake_{mistake}.py", set()) == expected, report
