"""Services the backtests rely on: tick size, logger, initial cash, warning categories."""

import io
import logging
import sys
import typing
import warnings

import numpy as np
import pandas as pd
import pytest

import halvik.types as hvtypes
from halvik.analysis.stock.backtest.log import get_logger
from halvik.analysis.stock.backtest.utils import calc_init_cash_from_df_result
from halvik.utils import ticksize

# (price, tick moving up, tick moving down)
TICKS = [
    (0, 1, 1),
    (1, 1, 1),
    (1_999, 1, 1),
    (2_000, 5, 1),
    (2_001, 5, 5),
    (4_999, 5, 5),
    (5_000, 10, 5),
    (19_999, 10, 10),
    (20_000, 50, 10),
    (49_950, 50, 50),
    (50_000, 100, 50),
    (199_900, 100, 100),
    (200_000, 500, 100),
    (499_500, 500, 500),
    (500_000, 1_000, 500),
    (500_001, 1_000, 1_000),
    (3_000_000, 1_000, 1_000),
]


@pytest.mark.parametrize("price, up_tick, down_tick", TICKS)
def test_tick_table_both_ways(price, up_tick, down_tick):
    assert ticksize(price) == up_tick
    assert ticksize(price, up=True) == up_tick
    assert ticksize(price, up=False) == down_tick
    assert ticksize(price, False) == down_tick


@pytest.mark.parametrize("price", [2_000, np.int64(2_000), 2_000.0, np.float64(2_000)])
def test_tick_is_a_plain_int_for_any_numeric_price(price):
    got = ticksize(price)
    assert type(got) is int and got == 5
    assert type(ticksize(price, up=False)) is int


def test_one_tick_down_from_a_band_boundary_is_a_valid_price():
    for bound in (2_000, 5_000, 20_000, 50_000, 200_000, 500_000):
        below = bound - ticksize(bound, up=False)
        assert below % ticksize(below) == 0
        assert below + ticksize(below) == bound


@pytest.mark.parametrize("price, error", [(-1, ValueError), (float("nan"), ValueError), ("2000", TypeError), (None, TypeError)])
def test_bad_prices(price, error):
    with pytest.raises(error):
        ticksize(price)


@pytest.fixture
def logname(request):
    name = f"halvik.test.{request.node.name}"
    yield name
    logger = logging.getLogger(name)
    for handler in list(logger.handlers):
        logger.removeHandler(handler)
        handler.close()


def test_logger_defaults():
    logger = get_logger(None, None, None)
    handlers = list(logger.handlers)
    assert isinstance(logger, logging.Logger)
    assert logger.name == "halvik.backtest"
    assert logger.level == logging.INFO
    assert any(isinstance(h, logging.StreamHandler) and not isinstance(h, logging.FileHandler) for h in handlers)
    assert get_logger(None, None, None) is logger
    assert logger.handlers == handlers


def test_repeated_calls_add_no_duplicate_handlers(logname, tmp_path):
    first = get_logger(logname)
    assert len(first.handlers) == 1
    assert get_logger(logname) is first
    path = tmp_path / "bt.log"
    get_logger(logname, str(path))
    get_logger(logname, path)  # same file given as a Path
    get_logger(logname, str(path), logging.DEBUG)
    assert len(first.handlers) == 2
    assert first.level == logging.DEBUG
    get_logger(logname, None, None)
    assert len(first.handlers) == 2
    assert first.level == logging.INFO


def test_file_log_has_time_level_and_message(logname, tmp_path, capsys):
    path = tmp_path / "bt.log"
    logger = get_logger(logname, str(path), logging.WARNING)
    logger.info("not written at warning level")
    logger.warning("[2023-01-02] <HalvikNotAllowLoan> 현금 부족")
    for handler in logger.handlers:
        handler.flush()
    lines = path.read_text(encoding="utf-8").splitlines()
    assert len(lines) == 1
    assert "WARNING" in lines[0]
    assert lines[0].endswith("[2023-01-02] <HalvikNotAllowLoan> 현금 부족")
    assert lines[0][:4].isdigit()  # starts with the time stamp
    assert "현금 부족" in capsys.readouterr().err


def test_stream_follows_the_current_stderr(logname, monkeypatch):
    logger = get_logger(logname)
    # A notebook or a test runner may swap sys.stderr after the logger is made.
    swapped = io.StringIO()
    monkeypatch.setattr(sys, "stderr", swapped)
    logger.info("after the swap")
    assert "after the swap" in swapped.getvalue()


def test_missing_log_directory_fails_at_once(logname, tmp_path):
    with pytest.raises(OSError):
        get_logger(logname, str(tmp_path / "no" / "dir" / "bt.log"))


def result_table(cash, cashflow, index=None, dates=("2023-01-02", "2023-01-03")):
    return pd.DataFrame(
        {
            "DATE": pd.to_datetime(list(dates)[: len(cash)]),
            "SYMBOL": ["005930"] * len(cash),
            "CASHFLOW": cashflow,
            "CASH": cash,
        },
        index=index,
    )


@pytest.mark.parametrize(
    "table, expected",
    [
        # bought 10 shares for 600,000 won out of 10,000,000
        (result_table(np.array([9_400_000, 9_400_000], dtype=np.int64), np.array([-600_000, 0], dtype=np.int64)), 10_000_000),
        # a stock's own table inside a portfolio starts from 0 cash
        (result_table(np.array([-600_000], dtype=np.int64), np.array([-600_000], dtype=np.int64)), 0),
        # a sale on the first day
        (result_table(np.array([1_050_000], dtype=np.int64), np.array([50_000], dtype=np.int64)), 1_000_000),
        # a portfolio total summed in floating point
        (result_table([9_400_000.0, 9_500_000.0], [-600_000.0, 100_000.0]), 10_000_000),
        # a portfolio total of plain objects before its first stock
        (result_table(pd.Series([5_000_000], dtype=object), pd.Series([0], dtype=object)), 5_000_000),
        # rows not labelled from 0: the first row counts
        (result_table([7, 8], [-3, 1], index=[5, 0]), 10),
        # rows out of date order (a concatenation, say): the first day counts
        (result_table([9_500_000, 9_400_000], [100_000, -600_000], dates=("2023-01-03", "2023-01-02")), 10_000_000),
        (result_table([9_500_000, 9_400_000, 7], [100_000, -600_000, 0], index=[0, 0, 1],
                      dates=("2023-01-03", "2023-01-02", "2023-01-02")), 10_000_000),
    ],
    ids=["single", "portfolio-stock", "first-day-sale", "float-total", "object-total", "relabelled", "unsorted",
         "unsorted-tie"],
)
def test_initial_cash(table, expected):
    before = table.copy()
    got = calc_init_cash_from_df_result(table)
    assert type(got) is int
    assert got == expected
    pd.testing.assert_frame_equal(table, before)


@pytest.mark.parametrize(
    "table",
    [
        result_table([], []),
        result_table([9_400_000.5], [-600_000.0]),
        result_table([float("nan")], [0.0]),
        result_table(pd.Series([None], dtype=object), pd.Series([0], dtype=object)),
    ],
    ids=["empty", "fraction", "nan", "none"],
)
def test_initial_cash_refuses_what_is_not_whole_won(table):
    with pytest.raises(ValueError):
        calc_init_cash_from_df_result(table)


CATEGORIES = [
    "HalvikInvalidSymbol",
    "HalvikNotAllowLoan",
    "HalvikNotAllowShort",
    "HalvikUpperLimit",
    "HalvikLowerLimit",
    "HalvikDuplicatedSymbolInPort",
    "HalvikNotTradingDay",
    "HalvikMissingPrice",
]


@pytest.mark.parametrize("name", CATEGORIES)
def test_warning_categories(name):
    category = getattr(hvtypes, name)
    assert category.__bases__ == (Warning,)
    assert category.__name__ == name and category.__module__ == "halvik.types"
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        warnings.warn("존재하지 않는 주식 종목 단축코드: 999999", category)
    assert [w.category for w in caught] == [category]
    others = [getattr(hvtypes, n) for n in CATEGORIES if n != name]
    assert not any(issubclass(category, other) for other in others)


def test_date_in_alias():
    import datetime

    assert set(typing.get_args(hvtypes.DATE_IN)) == {
        str,
        datetime.date,
        datetime.datetime,
        pd.Timestamp,
        np.datetime64,
        type(None),
    }
