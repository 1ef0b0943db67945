"""What the type stubs say that no table of the modules holds.

The stubs are written by cmake/stubgen.py from the built modules' own
descriptions: names, parameters, annotation texts and defaults come from the
same tables that make the functions.  This file adds only what those tables
do not say: the return type that a flag chooses (overloads), the strategy
functions' exact form, and the module attributes other than functions.
stubtest (tests/typing) compares the result with the installed package, so an
entry here that no longer fits the modules fails the suite.
"""

# The line that binds each name an annotation text or an entry below uses.
IMPORTS = {
    "pd": "import pandas as pd",
    "np": "import numpy as np",
    "dt": "import datetime as dt",
    "go": "import plotly.graph_objects as go",
    "logging": "import logging",
    "DATE_IN": "from halvik.types import DATE_IN",
    "Any": "from typing import Any",
    "Callable": "from typing import Callable",
    "Dict": "from typing import Dict",
    "List": "from typing import List",
    "Literal": "from typing import Literal",
    "Optional": "from typing import Optional",
    "Tuple": "from typing import Tuple",
    "Protocol": "from typing import Protocol",
    "Union": "from typing import Union",
    "overload": "from typing import overload",
}

# Annotation texts that a stub writes otherwise: pandas-stubs' Series is
# generic in its values, and these series hold values of mixed kinds.
ANNOTATIONS = {
    "pd.Series": "pd.Series[Any]",
}

_SOLO = "halvik.analysis.stock.backtest.solobook"
_PORT = "halvik.analysis.stock.backtest.portfolio"

# Flags read for truth that choose what a function returns: the flags in
# signature order, and the return of each combination (True: the flag given
# as a true value).  Each combination becomes an overload in which the flags
# given as true are keyword arguments; any other call (a flag whose value a
# checker cannot tell) gets the function's own return annotation.
#
# A run returns its results, then the positions when `return_position` is
# true; an update always returns both; either adds the logger when
# `return_logger` is true.  `table` is the type of the results and of the
# positions: a table, or the portfolio's mapping of tables.
def _flag_returns(table: str, run: bool) -> tuple[tuple[str, ...], dict[tuple[bool, ...], str]]:
    def returned(position: bool, logger: bool) -> str:
        items = [table] + [table] * position + ["logging.Logger"] * logger
        return items[0] if len(items) == 1 else f"tuple[{', '.join(items)}]"

    if run:
        return ("return_position", "return_logger"), {
            (p, g): returned(p, g) for p in (False, True) for g in (False, True)
        }
    return ("return_logger",), {(g,): returned(True, g) for g in (False, True)}


FLAG_RETURNS = {
    f"{_SOLO}.backtest_stock_daily": _flag_returns("pd.DataFrame", run=True),
    f"{_SOLO}.backtest_update_stock_daily": _flag_returns("pd.DataFrame", run=False),
    f"{_PORT}.backtest_stock_port_daily": _flag_returns("dict[str, pd.DataFrame]", run=True),
    f"{_PORT}.backtest_update_stock_port_daily": _flag_returns("dict[str, pd.DataFrame]", run=False),
}

# Parameter types that say more than the annotation text: a strategy function
# is called with these arguments by position, and its parameters must carry
# these names (the run checks them); the day is a calendar date.
PARAM_TYPES = {
    (f"{_SOLO}.backtest_stock_daily", "order"): "pd.DataFrame | _Strategy",
    (f"{_PORT}.backtest_stock_port_daily", "order"): "pd.DataFrame | _PortfolioStrategy",
}

_SOLO_STRATEGY = '''\
class _Strategy(Protocol):
    """A single-stock strategy: the day's order quantity (positive buys,
    negative sells), called once per trading day."""

    def __call__(
        self,
        symbol: str,
        date: dt.date,
        df_result: pd.DataFrame,
        df_position: pd.DataFrame,
        logger: logging.Logger,
    ) -> int: ...
'''

_PORT_STRATEGY = '''\
class _PortfolioStrategy(Protocol):
    """A portfolio strategy: the day's (stock code, order quantity) pairs, or
    None for no order, called once per trading day."""

    def __call__(
        self,
        date: dt.date,
        dict_df_result: dict[str, pd.DataFrame],
        dict_df_position: dict[str, pd.DataFrame],
        logger: logging.Logger,
    ) -> list[tuple[str, int]] | None: ...
'''

_FIXVALS = "halvik.analysis.stock.backtest.fixvals"

# A module's `__all__` where it is not the list of its public functions
# (None: the module sets none).
ALL = {
    "halvik.analysis.stock.backtest.splitmerge": None,
    _PORT: ["backtest_stock_port_daily", "backtest_update_stock_port_daily"],
    "halvik.analysis.stock.ta.moving_average.ta_moving_average_08": None,
}

# A module's attributes other than its functions, and the names its body
# takes from its siblings by `from ... import *`, as stub lines.
MODULE_LINES = {
    "halvik.data._core_": ["API_URL: str"],
    "halvik.data.stock.symbol": ["__module_order__: int"],
    "halvik.data.stock.intra": ["__module_order__: int"],
    "halvik.data.stock.daily": ["__module_order__: int"],
    "halvik.data.stock.period": ["__module_order__: int"],
    "halvik.data.stock.sum": [
        "__module_order__: int",
        "__test__: dict[str, str]",
        "dict_order_key: dict[str, str]",
    ],
    _FIXVALS: [
        "BACKTEST_BROKER_FEE_PERCENT: float",
        "BACKTEST_EXCHANGE_FEE_PERCENT: float",
        "BACKTEST_TRADE_TAX_PERCENT: float",
        "BACKTEST_SLIPPAGE_TICK: int",
        "DF_RESULT_INFO: list[tuple[str, Any]]",
        "DF_POSITION_INFO: list[tuple[str, Any]]",
        "EMPTY_DF_RESULT: pd.DataFrame",
        "EMPTY_DF_POSITION: pd.DataFrame",
    ],
    "halvik.analysis.stock.backtest.splitmerge": [f"from {_FIXVALS} import *"],
    _SOLO: [
        f"from {_FIXVALS} import *",
        "from halvik.analysis.stock.backtest.splitmerge import *",
        _SOLO_STRATEGY,
    ],
    _PORT: [
        f"from {_FIXVALS} import *",
        "from halvik.analysis.stock.backtest.splitmerge import *",
        f"from {_SOLO} import *",
        _PORT_STRATEGY,
    ],
}
