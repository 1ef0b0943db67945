"""The portfolio's table work on hand-made tables: the fill-in of a stock's
result table for the portfolio's dates (with the price query replaced) and
the portfolio total."""

import datetime as dt
import warnings

import numpy as np
import pandas as pd
import pytest

import halvik.types as hvtypes
from halvik.analysis.stock.backtest import fixvals
from halvik.analysis.stock.backtest import portfolio as pf

INT_COLS = [c for c, t in fixvals.DF_RESULT_INFO if t is np.int64]


def ts(text):
    return pd.Timestamp(text)


def result_table(symbol, rows):
    """A result table in the standard layout; `rows` are dicts of the
    columns that differ from 0."""
    df = pd.DataFrame(np.zeros(len(rows), dtype=np.dtype(fixvals.DF_RESULT_INFO)))
    df["SYMBOL"] = symbol
    for i, row in enumerate(rows):
        for k, v in row.items():
            df.loc[i, k] = pd.Timestamp(v) if k == "DATE" else v
    return df


def position_table(qtys, symbol="005930"):
    df = pd.DataFrame(np.zeros(len(qtys), dtype=np.dtype(fixvals.DF_POSITION_INFO)))
    df["SYMBOL"] = symbol
    df["DATE"] = pd.Timestamp("2023-01-02")
    df["QTY"] = qtys
    df["NOT_DELETE"] = True
    return df


class FakePrices:
    """Stands in for daily_stock: records its calls and answers with a table
    of the given closes (or raises)."""

    def __init__(self, closes=None, error=None):
        self.closes = closes or {}
        self.error = error
        self.calls = []

    def __call__(self, *args):
        self.calls.append(args)
        if self.error is not None:
            raise self.error
        days = sorted(self.closes)
        return pd.DataFrame({"DATE": pd.to_datetime(days), "SYMBOL": "005930",
                             "CLOSE": np.array([self.closes[d] for d in days], dtype=np.int64)})


CLOSES = {"2023-01-02": 100, "2023-01-03": 110, "2023-01-04": 120, "2023-01-05": 90, "2023-01-06": 130,
          "2023-01-09": 140}


@pytest.fixture
def prices(monkeypatch):
    fake = FakePrices(CLOSES)
    monkeypatch.setattr(pf, "daily_stock", fake)
    return fake


def held(date="2023-01-04", **extra):
    """A one-row table: 10 shares bought at 100 for 1,000 won, valued at 120."""
    row = dict(DATE=date, PRICE=120, POSITION=10, AVG_PRICE=100.0, CASHFLOW=-1000, CASH=-1000, HIST_VALUE=1000,
               STOCK_VALUE=1200, TOTAL_VALUE=200, UNREAL_PROFIT=200, PROFIT=200, HIGHWATERMARK=200)
    row.update(extra)
    return result_table("005930", [row])


# ---------------------------------------------------------------------------
# interpolate_df_result
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("dates", [[], [ts("2023-01-04")]], ids=["empty", "all-present"])
def test_fill_in_without_missing_dates_sends_no_query(prices, dates):
    table = held()
    out = pf.interpolate_df_result(table, position_table([10]), dates)
    assert prices.calls == []
    assert out is not table
    pd.testing.assert_frame_equal(out, table)


def test_carried_rows_follow_the_last_row(prices):
    table = held()
    given = table.copy()
    dates = [ts("2023-01-02"), ts("2023-01-04"), ts("2023-01-05"), ts("2023-01-06")]
    out = pf.interpolate_df_result(table, position_table([10]), dates)
    # one query over the span of the whole list, with calendar dates
    assert prices.calls == [("005930", dt.date(2023, 1, 2), dt.date(2023, 1, 6))]
    pd.testing.assert_frame_equal(table, given)
    assert list(out.index) == [0, 1, 2, 3]
    assert list(out["DATE"]) == dates
    assert list(out["SYMBOL"]) == ["005930"] * 4
    assert out.dtypes.to_dict() == table.dtypes.to_dict()
    zero, own, c1, c2 = (out.iloc[i] for i in range(4))
    # the zero row: that day's close, nothing else
    assert zero["PRICE"] == 100 and (zero[INT_COLS].drop("PRICE") == 0).all() and zero["AVG_PRICE"] == 0.0
    pd.testing.assert_series_equal(own, table.iloc[0], check_names=False)
    # 01-05 at 90: value 900, total -100; 01-06 at 130: value 1300, total 300
    expect = [dict(PRICE=90, POSITION=10, AVG_PRICE=100.0, CASH=-1000, HIST_VALUE=1000, STOCK_VALUE=900,
                   TOTAL_VALUE=-100, UNREAL_PROFIT=-100, PROFIT=-100, HIGHWATERMARK=200, DRAWDOWN=300),
              dict(PRICE=130, POSITION=10, AVG_PRICE=100.0, CASH=-1000, HIST_VALUE=1000, STOCK_VALUE=1300,
                   TOTAL_VALUE=300, UNREAL_PROFIT=300, PROFIT=300, HIGHWATERMARK=300, DRAWDOWN=0)]
    for row, want in zip((c1, c2), expect):
        assert {k: row[k] for k in want} == want
        assert row["ORDER"] == row["QTY"] == row["TRADE_PRICE"] == row["CASHFLOW"] == row["REAL_PROFIT"] == 0


@pytest.mark.parametrize("order", [[0, 1, 2, 3], [2, 0, 3, 1]], ids=["ascending", "shuffled"])
def test_three_zero_rows_come_first_in_date_order(prices, order):
    table = held("2023-01-06")
    dates = [ts("2023-01-02"), ts("2023-01-03"), ts("2023-01-04"), ts("2023-01-06")]
    out = pf.interpolate_df_result(table, position_table([10]), [dates[i] for i in order])
    assert list(out["DATE"]) == dates
    assert list(out["PRICE"].iloc[:3]) == [100, 110, 120]
    for col in ("POSITION", "CASH", "TOTAL_VALUE", "HIGHWATERMARK", "DRAWDOWN"):
        assert list(out[col].iloc[:3]) == [0, 0, 0]


@pytest.mark.parametrize(
    "prev, lots, price, want",
    [
        # equal to the previous high-water mark: kept, drawdown 0
        (dict(), [10], 120, dict(POSITION=10, AVG_PRICE=100.0, HIGHWATERMARK=200, DRAWDOWN=0, TOTAL_VALUE=200)),
        # lots twice the previous holding (a split): half the average price, same book value
        (dict(), [10, 10], 120, dict(POSITION=20, AVG_PRICE=50.0, HIST_VALUE=1000, STOCK_VALUE=2400)),
        # nothing held before: no average price, whatever the lots hold
        (dict(POSITION=0, AVG_PRICE=0.0), [5], 120, dict(POSITION=5, AVG_PRICE=0.0)),
        # lots emptied while the row still held shares: no average price either
        (dict(), [], 120, dict(POSITION=0, AVG_PRICE=0.0, STOCK_VALUE=0, TOTAL_VALUE=-1000)),
    ],
    ids=["hwm-equal", "doubled-lots", "no-previous-position", "lots-emptied"],
)
def test_carried_row_position_and_average_price(monkeypatch, prev, lots, price, want):
    monkeypatch.setattr(pf, "daily_stock", FakePrices({"2023-01-04": 120, "2023-01-05": price}))
    table = held(**prev)
    out = pf.interpolate_df_result(table, position_table(lots), [ts("2023-01-04"), ts("2023-01-05")])
    row = out.iloc[-1]
    assert {k: row[k] for k in want} == want


MISSING = "가격이 없는 날짜의 주식 종목 단축코드: 005930 ({}), 직전 가격으로 평가"


@pytest.mark.parametrize(
    "closes, error, dates, prices, missing",
    [
        # the query fails: the zero row has no priced day before it (0), the
        # carried row keeps the table's last price instead of valuing at 0
        (None, ValueError("데이터 없음"), ["2023-01-03", "2023-01-04", "2023-01-05"], [0, 120, 120],
         "2023-01-03, 2023-01-05"),
        (None, Exception("service failure"), ["2023-01-04", "2023-01-05", "2023-01-06"], [120, 120, 120],
         "2023-01-05, 2023-01-06"),
        # the answer lacks a day: that day carries the day before, the next
        # day has its own price again
        ({"2023-01-04": 120, "2023-01-06": 130}, None, ["2023-01-04", "2023-01-05", "2023-01-06"], [120, 120, 130],
         "2023-01-05"),
        # zero rows: a day without a price takes the zero row's before it
        ({"2023-01-02": 100, "2023-01-04": 120}, None, ["2023-01-02", "2023-01-03", "2023-01-04"], [100, 100, 120],
         "2023-01-03"),
        # every day priced: no warning
        (CLOSES, None, ["2023-01-03", "2023-01-04", "2023-01-05"], [110, 120, 90], None),
    ],
    ids=["query-fails", "query-fails-two-carried", "day-lacking", "zero-row-lacking", "all-priced"],
)
def test_days_without_a_price_carry_the_last_known_price(monkeypatch, closes, error, dates, prices, missing):
    fake = FakePrices(closes, error)
    monkeypatch.setattr(pf, "daily_stock", fake)
    table = held()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = pf.interpolate_df_result(table, position_table([10]), [ts(d) for d in dates])
    assert len(fake.calls) == 1
    assert list(out["DATE"]) == [ts(d) for d in dates]
    assert list(out["PRICE"]) == prices
    # a holding is valued at the price it carries
    held_rows = out[out["POSITION"] > 0]
    assert list(held_rows["STOCK_VALUE"]) == list(held_rows["PRICE"] * 10)
    assert list(held_rows["TOTAL_VALUE"]) == list(held_rows["CASH"] + held_rows["STOCK_VALUE"])
    got = [(w.category, str(w.message)) for w in caught]
    assert got == ([] if missing is None else [(hvtypes.HalvikMissingPrice, MISSING.format(missing))])


def test_day_between_two_rows_goes_in_date_order(prices):
    # bought 10 at 100 on 01-02, sold 4 on 01-04: the stock lacks 01-03
    table = result_table("005930", [
        dict(DATE="2023-01-02", PRICE=100, ORDER=10, QTY=10, TRADE_PRICE=100, POSITION=10, AVG_PRICE=100.0,
             CASHFLOW=-1000, CASH=-1000, HIST_VALUE=1000, STOCK_VALUE=1000, HIGHWATERMARK=0, DRAWDOWN=0),
        dict(DATE="2023-01-04", PRICE=120, ORDER=-4, QTY=-4, TRADE_PRICE=120, POSITION=6, AVG_PRICE=100.0,
             CASHFLOW=480, CASH=-520, HIST_VALUE=600, STOCK_VALUE=720, TOTAL_VALUE=200, REAL_PROFIT=80,
             UNREAL_PROFIT=120, PROFIT=200, HIGHWATERMARK=200),
    ])
    dates = [ts(d) for d in ("2023-01-02", "2023-01-03", "2023-01-04", "2023-01-05")]
    out = pf.interpolate_df_result(table, position_table([6]), dates)
    assert list(out["DATE"]) == dates and list(out.index) == [0, 1, 2, 3]
    pd.testing.assert_frame_equal(out.iloc[[0, 2]].reset_index(drop=True), table)
    between, after = out.iloc[1], out.iloc[3]
    # carried from 01-02 (10 shares, cash -1,000), valued at 01-03's close of 110
    want = dict(PRICE=110, QTY=0, POSITION=10, AVG_PRICE=100.0, CASH=-1000, HIST_VALUE=1000, STOCK_VALUE=1100,
                TOTAL_VALUE=100, UNREAL_PROFIT=100, PROFIT=100, HIGHWATERMARK=100, DRAWDOWN=0)
    assert {k: between[k] for k in want} == want
    # the day after the table's last day still follows its last row
    assert (after["POSITION"], after["CASH"], after["STOCK_VALUE"], after["PROFIT"]) == (6, -520, 540, 20)


def test_interrupts_are_not_absorbed(monkeypatch):
    monkeypatch.setattr(pf, "daily_stock", FakePrices(error=KeyboardInterrupt()))
    with pytest.raises(KeyboardInterrupt):
        pf.interpolate_df_result(held(), position_table([10]), [ts("2023-01-05")])


def test_fill_in_refusals(prices):
    two_codes = pd.concat([held("2023-01-03"), result_table("000660", [dict(DATE="2023-01-04")])],
                          ignore_index=True)
    with pytest.raises(ValueError, match="^not unique symbol$"):
        pf.interpolate_df_result(two_codes, position_table([10]), [ts("2023-01-09")])
    with pytest.raises(TypeError, match="Argument 'dates' has incorrect type \\(expected list, got tuple\\)"):
        pf.interpolate_df_result(held(), position_table([10]), (ts("2023-01-09"),))
    with pytest.raises(KeyError):
        pf.interpolate_df_result(fixvals.EMPTY_DF_RESULT.copy(), position_table([]), [ts("2023-01-09")])
    assert prices.calls == []


# ---------------------------------------------------------------------------
# calc_df_result_total
# ---------------------------------------------------------------------------

def test_total_worked_example():
    days = ["2023-01-02", "2023-01-03", "2023-01-04"]
    a = result_table("005930", [dict(DATE=d, TOTAL_VALUE=v, CASH=v) for d, v in zip(days, [-20_000, 100_000, 0])])
    b = result_table("000660", [dict(DATE=d, TOTAL_VALUE=v, CASH=v) for d, v in zip(days, [-30_000, 20_000,
                                                                                        30_000])])
    total = pf.calc_df_result_total({"005930": a, "000660": b}, 1_000_000)
    assert list(total["TOTAL_VALUE"]) == [950_000, 1_120_000, 1_030_000]
    assert list(total["CASH"]) == [950_000, 1_120_000, 1_030_000]
    assert list(total["HIGHWATERMARK"]) == [1_000_000, 1_120_000, 1_120_000]
    assert list(total["DRAWDOWN"]) == [50_000, 0, 90_000]
    assert list(total.columns) == [c for c, _ in fixvals.DF_RESULT_INFO]
    assert (total.dtypes == fixvals.EMPTY_DF_RESULT.dtypes).all()


def test_total_of_one_stock_sums_its_columns_only():
    stock = result_table("005930", [
        dict(DATE="2023-01-03", PRICE=100, ORDER=3, QTY=3, TRADE_PRICE=100, POSITION=3, AVG_PRICE=100.0, FEE=1,
             TRADE_TAX=0, SLIPPAGE=2, CASHFLOW=-301, CASH=-301, HIST_VALUE=300, STOCK_VALUE=300, TOTAL_VALUE=-1,
             REAL_PROFIT=0, UNREAL_PROFIT=0, PROFIT=-1),
        dict(DATE="2023-01-02", PRICE=90, CASH=0),
    ])
    old_total = result_table("TOTAL", [dict(DATE="2022-12-29", CASH=5)])
    mapping = {"005930": stock, "TOTAL": old_total}
    total = pf.calc_df_result_total(mapping, 1000)
    assert list(mapping) == ["005930", "TOTAL"]
    pd.testing.assert_frame_equal(total, pf.calc_df_result_total({"005930": stock}, 1000))
    # rows in date order although the stock's are not
    assert list(total["DATE"]) == [ts("2023-01-02"), ts("2023-01-03")]
    last = total.iloc[1]
    assert (last["SYMBOL"], last["PRICE"], last["ORDER"], last["QTY"], last["TRADE_PRICE"],
            last["AVG_PRICE"]) == ("TOTAL", 0, 0, 0, 0, 0.0)
    assert (last["POSITION"], last["FEE"], last["SLIPPAGE"], last["CASHFLOW"], last["HIST_VALUE"]) == \
        (3, 1, 2, -301, 300)
    assert (last["CASH"], last["TOTAL_VALUE"], last["PROFIT"]) == (699, 999, -1)
    assert list(total["HIGHWATERMARK"]) == [1000, 1000] and list(total["DRAWDOWN"]) == [0, 1]


def test_total_over_different_dates_counts_a_missing_day_as_zero():
    a = result_table("005930", [dict(DATE="2023-01-02", CASH=-100, TOTAL_VALUE=10),
                                dict(DATE="2023-01-03", CASH=-100, TOTAL_VALUE=20)])
    b = result_table("000660", [dict(DATE="2023-01-03", CASH=-50, TOTAL_VALUE=5)])
    total = pf.calc_df_result_total({"005930": a, "000660": b}, 100)
    assert list(total["CASH"]) == [0.0, -50.0]
    assert list(total["TOTAL_VALUE"]) == [110.0, 125.0]
    assert total["CASH"].dtype == np.float64 and total["PRICE"].dtype == np.int64
    assert (total["DRAWDOWN"] >= 0).all()



def test_total_matches_rows_by_date_and_owns_its_columns():
    days = ["2023-01-02", "2023-01-03", "2023-01-04"]
    a = result_table("005930", [dict(DATE=d, POSITION=p, CASH=-p, TOTAL_VALUE=p) for d, p in zip(days, [1, 2, 3])])
    b = result_table("000660", [dict(DATE=d, POSITION=p, CASH=-p, TOTAL_VALUE=p)
                                for d, p in zip(days, [10, 20, 30])])
    reordered = b.iloc[[2, 0, 1]].reset_index(drop=True)
    for other in (b, reordered):
        total = pf.calc_df_result_total({"005930": a, "000660": other}, 100)
        assert list(total["POSITION"]) == [11, 22, 33]
        assert list(total["CASH"]) == [89, 78, 67]
        assert (total.dtypes == fixvals.EMPTY_DF_RESULT.dtypes).all()
    # a one-stock total is a table of its own: changing it leaves the stock's table alone
    total = pf.calc_df_result_total({"005930": a}, 0)
    total.loc[0, "POSITION"] = 99
    total["FEE"] += 7
    assert list(a["POSITION"]) == [1, 2, 3] and list(a["FEE"]) == [0, 0, 0]

@pytest.mark.parametrize(
    "args, error",
    [
        (({}, 0), "reduce\\(\\) of empty iterable"),
        (({"TOTAL": result_table("TOTAL", [dict(DATE="2023-01-02")])}, 0), "reduce\\(\\) of empty iterable"),
        (({}, np.int64(5)), "Argument 'init_cash' has incorrect type \\(expected int, got numpy.int64\\)"),
        (({}, 5.0), "Argument 'init_cash' has incorrect type \\(expected int, got float\\)"),
        ((None, 5), "Argument 'dict_df_result' has incorrect type \\(expected dict, got NoneType\\)"),
    ],
)
def test_total_refusals(args, error):
    with pytest.raises(TypeError, match=error):
        pf.calc_df_result_total(*args)
