"""backtest_stats_stock_daily on small hand-made result tables."""

import importlib
import math
import warnings

import numpy as np
import pandas as pd
import pytest

RESULT_COLUMNS = [
    "DATE", "SYMBOL", "PRICE", "ORDER", "QTY", "TRADE_PRICE", "POSITION", "AVG_PRICE", "FEE",
    "TRADE_TAX", "SLIPPAGE", "CASHFLOW", "CASH", "HIST_VALUE", "STOCK_VALUE", "TOTAL_VALUE",
    "REAL_PROFIT", "UNREAL_PROFIT", "PROFIT", "HIGHWATERMARK", "DRAWDOWN",
]

SINGLE_KEYS = [
    "START_DATE", "END_DATE", "DAYS", "START_PRICE", "END_PRICE", "BENCHMARK_RETURN", "INIT_CASH",
    "START_VALUE", "END_VALUE", "MAX_VALUE", "MAX_VALUE_DATE", "MIN_VALUE", "MIN_VALUE_DATE",
    "PROFIT", "TOTAL_RETURN", "ANNUALIZED_RETURN", "VOLATILITY", "SHARPE_RATIO", "TOTAL_FEE",
    "TOTAL_TRADE_TAX", "TOTAL_SLIPPAGE", "TOTAL_COST", "WINNING_TRADE_COUNT", "LOSING_TRADE_COUNT",
    "WIN_RATE", "WINNING_PL_SUM", "LOSING_PL_SUM", "WINNING_PL_AVG", "LOSING_PL_AVG",
    "MAXDRAWDOWN", "MAXDRAWDOWN_DATE",
]
WIN_LOSS_KEYS = SINGLE_KEYS[22:29]
TOTAL_KEYS = [k for k in SINGLE_KEYS if k not in WIN_LOSS_KEYS]


@pytest.fixture(scope="module")
def sb():
    return importlib.import_module("halvik.analysis.stock.backtest.solobook")


def result_table(days, symbol="005930", **cols):
    """A result table over `days` ("YYYY-MM-DD"), every column 0 unless given."""
    n = len(days)
    data = {}
    for name in RESULT_COLUMNS:
        if name == "DATE":
            data[name] = pd.to_datetime(days)
        elif name == "SYMBOL":
            data[name] = [symbol] * n
        elif name == "AVG_PRICE":
            data[name] = np.asarray(cols.get(name, [0.0] * n), dtype="float64")
        else:
            data[name] = np.asarray(cols.get(name, [0] * n), dtype="int64")
    df = pd.DataFrame(data)
    if "HIGHWATERMARK" not in cols:
        df["HIGHWATERMARK"] = df["TOTAL_VALUE"].cummax()
    df["DRAWDOWN"] = df["HIGHWATERMARK"] - df["TOTAL_VALUE"]
    return df


DAYS4 = ["2023-01-02", "2023-01-03", "2023-01-04", "2023-01-05"]


def traded_table():
    # buy 10 at 100 (fee 1), hold, sell 10 at 90 (fee 1, tax 2) at a loss
    return result_table(
        DAYS4,
        PRICE=[100, 110, 90, 120],
        ORDER=[10, 0, -10, 0],
        QTY=[10, 0, -10, 0],
        TRADE_PRICE=[100, 0, 90, 0],
        POSITION=[10, 10, 0, 0],
        AVG_PRICE=[100.0, 100.0, 0.0, 0.0],
        FEE=[1, 0, 1, 0],
        TRADE_TAX=[0, 0, 2, 0],
        SLIPPAGE=[0, 0, 5, 0],
        CASHFLOW=[-1001, 0, 897, 0],
        CASH=[8999, 8999, 9896, 9896],
        STOCK_VALUE=[1000, 1100, 0, 0],
        TOTAL_VALUE=[9999, 10099, 9896, 9896],
        REAL_PROFIT=[0, 0, -104, 0],
        PROFIT=[-1, 99, -104, -104],
        HIGHWATERMARK=[10000, 10099, 10099, 10099],
    )


def ts(day):
    return pd.Timestamp(day)


def test_single_stock_figures_with_their_kinds(sb):
    df = traded_table()
    before = df.copy()
    s = sb.backtest_stats_stock_daily(df)

    assert isinstance(s, pd.Series) and s.name is None and s.dtype == object
    assert list(s.index) == SINGLE_KEYS
    returns = np.array([100 / 9999, -203 / 10099, 0.0])
    vol = np.std(returns, ddof=1) * math.sqrt(252)
    ann = (-104 / 10000) * 252 / 4
    expected = {
        "START_DATE": (ts("2023-01-02"), pd.Timestamp),
        "END_DATE": (ts("2023-01-05"), pd.Timestamp),
        "DAYS": (4, int),
        "START_PRICE": (100, np.int64),
        "END_PRICE": (120, np.int64),
        "BENCHMARK_RETURN": (0.2, np.float64),
        "INIT_CASH": (10000, np.int64),
        "START_VALUE": (10000, np.int64),
        "END_VALUE": (9896, np.int64),
        "MAX_VALUE": (10099, np.int64),
        "MAX_VALUE_DATE": (ts("2023-01-03"), pd.Timestamp),
        "MIN_VALUE": (9896, np.int64),
        "MIN_VALUE_DATE": (ts("2023-01-04"), pd.Timestamp),
        "PROFIT": (-104, np.int64),
        "TOTAL_RETURN": (-0.0104, np.float64),
        "ANNUALIZED_RETURN": (ann, np.float64),
        "VOLATILITY": (vol, np.float64),
        "SHARPE_RATIO": (ann / vol, np.float64),
        "TOTAL_FEE": (2, np.int64),
        "TOTAL_TRADE_TAX": (2, np.int64),
        "TOTAL_SLIPPAGE": (5, np.int64),
        "TOTAL_COST": (9, np.int64),
        "WINNING_TRADE_COUNT": (0, int),
        "LOSING_TRADE_COUNT": (1, int),
        "WIN_RATE": (0.0, float),
        "WINNING_PL_SUM": (0, np.int64),
        "LOSING_PL_SUM": (-104, np.int64),
        "WINNING_PL_AVG": (math.nan, float),
        "LOSING_PL_AVG": (-104.0, np.float64),
        "MAXDRAWDOWN": (-203, np.int64),
        "MAXDRAWDOWN_DATE": (ts("2023-01-04"), pd.Timestamp),
    }
    for key, (value, kind) in expected.items():
        got = s[key]
        assert type(got) is kind, key
        if isinstance(value, float) and math.isnan(value):
            assert math.isnan(got), key
        elif isinstance(value, float):
            assert got == pytest.approx(value, rel=1e-12), key
        else:
            assert got == value, key
    pd.testing.assert_frame_equal(df, before)


@pytest.mark.parametrize(
    "shuffle",
    [
        lambda df: df.iloc[::-1],  # rows in reverse, labels with them
        lambda df: pd.concat([df.iloc[2:].reset_index(drop=True), df.iloc[:2].reset_index(drop=True)]),  # 0, 1, 0, 1
        lambda df: df.iloc[[1, 0, 2, 3]].reset_index(drop=True),
    ],
    ids=["reversed", "halves-concatenated", "two-swapped"],
)
@pytest.mark.parametrize("symbol", ["005930", "TOTAL"])
def test_rows_out_of_date_order_are_read_in_date_order(sb, shuffle, symbol):
    df = traded_table().assign(SYMBOL=symbol)
    shuffled = shuffle(df)
    before = shuffled.copy()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # a total's benchmark return is 0 / 0
        got, want = sb.backtest_stats_stock_daily(shuffled), sb.backtest_stats_stock_daily(df)
    pd.testing.assert_series_equal(got, want)
    assert (got["START_DATE"], got["END_DATE"], got["INIT_CASH"]) == (ts("2023-01-02"), ts("2023-01-05"), 10000)
    pd.testing.assert_frame_equal(shuffled, before)


def test_portfolio_total_has_24_keys_and_no_benchmark(sb):
    df = result_table(
        DAYS4,
        symbol="TOTAL",
        QTY=[0, 0, -5, 0],  # a total may carry sells: still no win/loss figures
        CASHFLOW=[-500, 0, 700, 0],
        CASH=[9500, 9500, 10200, 10200],
        STOCK_VALUE=[500, 600, 0, 0],
        TOTAL_VALUE=[10000, 10100, 10200, 10200],
        REAL_PROFIT=[0, 0, 200, 0],
        PROFIT=[0, 100, 200, 200],
    )
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        s = sb.backtest_stats_stock_daily(df)
    assert list(s.index) == TOTAL_KEYS
    assert list(s.index)[-3:] == ["TOTAL_COST", "MAXDRAWDOWN", "MAXDRAWDOWN_DATE"]
    assert type(s["BENCHMARK_RETURN"]) is np.float64 and math.isnan(s["BENCHMARK_RETURN"])
    assert s["INIT_CASH"] == 10000 and s["PROFIT"] == 200
    assert s["TOTAL_RETURN"] == pytest.approx(0.02)


def test_zero_price_divisions_are_numpy_warnings_not_errors(sb):
    df = result_table(DAYS4, symbol="TOTAL", CASH=[100] * 4, TOTAL_VALUE=[100] * 4)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        s = sb.backtest_stats_stock_daily(df)
    assert math.isnan(s["BENCHMARK_RETURN"]) and math.isnan(s["SHARPE_RATIO"])
    assert any(issubclass(w.category, RuntimeWarning) for w in caught)
    # a filter that turns the warning into an error hits the guarded benchmark only
    df2 = result_table(["2023-01-02", "2023-01-03"], PRICE=[0, 10], CASH=[100, 100],
                       TOTAL_VALUE=[100, 110], PROFIT=[0, 10])
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        s2 = sb.backtest_stats_stock_daily(df2)
    assert type(s2["BENCHMARK_RETURN"]) is float and s2["BENCHMARK_RETURN"] == 0.0


def flat(n):
    days = pd.bdate_range("2023-01-02", periods=n).strftime("%Y-%m-%d").tolist()
    return result_table(days, PRICE=[100] * n, CASH=[1000] * n, TOTAL_VALUE=[1000] * n)


EDGE_CASES = {
    # one row: no daily return is left
    "one_row": (
        lambda: result_table(["2023-01-02"], PRICE=[100], CASH=[1000], TOTAL_VALUE=[1000]),
        {"DAYS": 1, "VOLATILITY": "nan", "SHARPE_RATIO": "nan", "END_DATE": ts("2023-01-02")},
    ),
    # no trades at all over three days
    "flat": (
        lambda: flat(3),
        {"TOTAL_RETURN": 0.0, "ANNUALIZED_RETURN": 0.0, "VOLATILITY": 0.0, "SHARPE_RATIO": "nan",
         "WINNING_TRADE_COUNT": 0, "LOSING_TRADE_COUNT": 0, "WIN_RATE": 0, "WINNING_PL_SUM": 0,
         "LOSING_PL_SUM": 0, "WINNING_PL_AVG": "nan", "LOSING_PL_AVG": "nan", "MAXDRAWDOWN": 0,
         "MAXDRAWDOWN_DATE": ts("2023-01-02"), "MAX_VALUE_DATE": ts("2023-01-02")},
    ),
    # a sale that realises exactly 0 is a losing trade
    "break_even_sale": (
        lambda: result_table(
            DAYS4[:3], PRICE=[100, 100, 100], QTY=[1, -1, -1], CASH=[900, 1000, 1000],
            CASHFLOW=[-100, 100, 0], STOCK_VALUE=[100, 0, 0], TOTAL_VALUE=[1000] * 3,
            REAL_PROFIT=[0, 0, 30]),
        {"WINNING_TRADE_COUNT": 1, "LOSING_TRADE_COUNT": 1, "WIN_RATE": 0.5,
         "WINNING_PL_SUM": 30, "LOSING_PL_SUM": 0, "LOSING_PL_AVG": 0.0},
    ),
    # no initial cash: returns on the largest single-day outflow
    "no_cash_with_buys": (
        lambda: result_table(
            DAYS4, PRICE=[10] * 4, QTY=[5, 0, 10, 0], CASHFLOW=[-50, 0, -100, 0],
            CASH=[-50, -50, -150, -150], STOCK_VALUE=[50, 55, 165, 180],
            TOTAL_VALUE=[0, 5, 15, 30], PROFIT=[0, 5, 15, 30]),
        {"INIT_CASH": 0, "TOTAL_RETURN": 0.3, "ANNUALIZED_RETURN": 0.3 * 252 / 4},
    ),
    "no_cash_no_outflow": (
        lambda: result_table(DAYS4, PRICE=[10] * 4),
        {"INIT_CASH": 0, "TOTAL_RETURN": "nan", "ANNUALIZED_RETURN": "nan", "SHARPE_RATIO": "nan"},
    ),
    # only the exact text "TOTAL" marks a portfolio total
    "lower_case_total": (lambda: result_table(DAYS4, symbol="total", CASH=[5] * 4, TOTAL_VALUE=[5] * 4),
                         {"WIN_RATE": 0}),
    "padded_total": (lambda: result_table(DAYS4, symbol=" TOTAL", CASH=[5] * 4, TOTAL_VALUE=[5] * 4),
                     {"WIN_RATE": 0}),
    # a change from a total value of 0 is left out of the volatility
    "from_zero_value": (
        lambda: result_table(DAYS4, PRICE=[1] * 4, CASH=[10, 0, 10, 11], TOTAL_VALUE=[10, 0, 10, 11]),
        {"VOLATILITY": float(np.std([-1.0, 0.1], ddof=1) * math.sqrt(252)), "MIN_VALUE_DATE": ts("2023-01-03")},
    ),
    # ties: the earlier day wins, for the peak, the trough and the drawdown
    "ties": (
        lambda: result_table(DAYS4, PRICE=[1] * 4, CASH=[10, 8, 10, 8], TOTAL_VALUE=[10, 8, 10, 8]),
        {"MAX_VALUE_DATE": ts("2023-01-02"), "MIN_VALUE_DATE": ts("2023-01-03"),
         "MAXDRAWDOWN": -2, "MAXDRAWDOWN_DATE": ts("2023-01-03")},
    ),
}


@pytest.mark.parametrize("case", list(EDGE_CASES))
def test_edge_tables(sb, case):
    make, expected = EDGE_CASES[case]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        s = sb.backtest_stats_stock_daily(make())
    assert len(s) == 31
    for key, value in expected.items():
        got = s[key]
        if value == "nan":
            assert math.isnan(got), key
        elif isinstance(value, float):
            assert got == pytest.approx(value, rel=1e-12), key
        else:
            assert got == value and type(got) is not bool, key
    if case == "flat":
        assert type(s["WIN_RATE"]) is int


@pytest.mark.parametrize("days_in_year, ann, vol, sharpe", [(0, 0.0, 0.0, "nan"), (-252, None, "nan", "nan")])
def test_days_in_year_zero_and_negative(sb, days_in_year, ann, vol, sharpe):
    df = result_table(DAYS4, PRICE=[1] * 4, CASH=[100, 110, 99, 120], TOTAL_VALUE=[100, 110, 99, 120],
                      PROFIT=[0, 10, -1, 20])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        s = sb.backtest_stats_stock_daily(df, days_in_year)
    for key, value in (("ANNUALIZED_RETURN", ann), ("VOLATILITY", vol), ("SHARPE_RATIO", sharpe)):
        if value == "nan":
            assert math.isnan(s[key]), key
        elif value is not None:
            assert s[key] == value, key


@pytest.mark.parametrize("bad, name", [(True, "bool"), (252.0, "float"), (None, "NoneType"),
                                       (np.int64(252), "numpy.int64")])
def test_days_in_year_must_be_an_int(sb, bad, name):
    with pytest.raises(TypeError) as e:
        sb.backtest_stats_stock_daily([], days_in_year=bad)  # refused before the table is read
    assert str(e.value) == f"Argument 'days_in_year' has incorrect type (expected int, got {name})"


def test_table_errors(sb):
    with pytest.raises(IndexError):
        sb.backtest_stats_stock_daily(result_table([]))
    with pytest.raises(AttributeError):
        sb.backtest_stats_stock_daily(traded_table().drop(columns="SYMBOL"))
    with pytest.raises(KeyError):
        sb.backtest_stats_stock_daily(traded_table().drop(columns="QTY"))
    with pytest.raises(KeyError):  # labels must run from 0
        sb.backtest_stats_stock_daily(traded_table().set_axis([1, 2, 3, 4]))
    with pytest.raises(TypeError):
        sb.backtest_stats_stock_daily(object())


def test_signature_and_help(sb):
    f = sb.backtest_stats_stock_daily
    assert f.__defaults__ == (252,) and f.__kwdefaults__ is None
    assert f.__annotations__ == {"df_result": "pd.DataFrame", "days_in_year": "int", "return": "pd.Series"}
    doc = f.__doc__
    assert doc.startswith("백테스트의 성능 평가를 위한 함수")
    assert "1년의 거래일 수, 디폴트는 252" in doc and "성능평가 항목은 다음과 같습니다." in doc
    assert "맥시멈 드로운다운(Maximum Draw-down: 최고 자산가치 대비 하락)" in doc
    positions = [doc.index(f"- {k}:") for k in SINGLE_KEYS]
    assert positions == sorted(positions)
