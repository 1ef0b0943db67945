"""How the backtest modules read integer cells and calendar days where they
read them differently on purpose: the booking step takes whole numbers only,
the split and merge lets float() refuse what is no number, the portfolio's
fill-in takes int() of a cell; the single-stock update reads a day's date
fields (anything else through pandas' Timestamp), the portfolio update its
toordinal()."""

import datetime
import logging

import numpy as np
import pandas as pd
import pytest

from halvik.analysis.stock.backtest import fixvals
from halvik.analysis.stock.backtest import portfolio as pf
from halvik.analysis.stock.backtest import solobook as sb
from halvik.analysis.stock.backtest import splitmerge as sm

D0 = datetime.date(2023, 1, 2)


@pytest.fixture
def quiet():
    log = logging.getLogger("test.cell_readings")
    log.handlers[:] = []
    log.propagate = False
    return log


def one_lot(qty):
    """A position table of one lot whose QTY cell is `qty` (a column of that
    cell's type: read through the data-frame library, not in memory)."""
    return pd.DataFrame([{"DATE": pd.Timestamp("2022-12-23"), "SYMBOL": "005930", "QTY": qty, "TRADE_PRICE": 1000,
                          "HIST_VALUE": 10_000, "FEE": 0, "NOT_DELETE": True}])


def book(lots, logger):
    return sb._backtest_update_stock_daily(D0, "005930", 0, 1000, fixvals.EMPTY_DF_RESULT, lots, 0, False, False,
                                           0.0, 0.0, 0.0, 0, logger)


@pytest.fixture
def fixed_tick(monkeypatch):
    monkeypatch.setattr(sb, "ticksize", lambda price, up=True: 1)


@pytest.mark.parametrize("qty", [10.5, "10"], ids=["fraction", "text"])
def test_the_booking_step_refuses_a_cell_that_is_no_whole_number(fixed_tick, quiet, qty):
    with pytest.raises(ValueError, match=rf"^QTY 열의 값이 정수가 아님: {qty!r}$"):
        book(one_lot(qty), quiet)


def test_the_booking_step_takes_a_whole_float(fixed_tick, quiet):
    assert book(one_lot(10.0), quiet)[1]["QTY"].tolist() == [10]


def test_the_merge_refuses_a_fraction_but_lets_float_refuse_text():
    with pytest.raises(ValueError, match=r"^QTY 열의 값이 정수가 아님: 10\.5$"):
        sm.handle_stock_merge(2, one_lot(10.5))
    with pytest.raises(TypeError, match=r"^must be real number, not str$"):
        sm.handle_stock_merge(2, one_lot("10"))
    assert sm.handle_stock_merge(2, one_lot(10.0))[0]["QTY"].tolist() == [5]


def test_the_fill_in_truncates_a_cell(monkeypatch):
    table = pd.DataFrame(np.zeros(1, dtype=np.dtype(fixvals.DF_RESULT_INFO)))
    table["SYMBOL"] = "005930"
    table["DATE"] = pd.Timestamp("2023-01-03")
    table["PRICE"] = 120
    table["POSITION"] = 10
    table["AVG_PRICE"] = 100.0
    table["HIST_VALUE"] = 1000
    table = table.astype({"CASH": float})
    table.loc[0, "CASH"] = -1000.9
    lots = one_lot(10).astype(fixvals.EMPTY_DF_POSITION.dtypes.to_dict())
    monkeypatch.setattr(pf, "daily_stock", lambda *args: pd.DataFrame(
        {"DATE": pd.to_datetime(["2023-01-04"]), "SYMBOL": "005930", "CLOSE": np.array([130], dtype=np.int64)}))
    out = pf.interpolate_df_result(table, lots, [pd.Timestamp("2023-01-04")])
    assert out["CASH"].tolist() == [-1000.9, -1000.0]  # the carried row's cash is int(-1000.9)


class OrdinalDay:
    """A day that is no date object, only a toordinal() and a strftime()."""

    def toordinal(self):
        return D0.toordinal()

    def strftime(self, fmt):
        return D0.strftime(fmt)


def test_the_portfolio_reads_a_day_by_its_toordinal(monkeypatch, quiet):
    monkeypatch.setattr(pf, "_date2dt", lambda value: OrdinalDay())
    monkeypatch.setattr(pf, "_get_stock_symbols", lambda: {"005930"})
    results, positions = pf.backtest_update_stock_port_daily([], "20230102", init_cash=5, logger=quiet)
    assert results["TOTAL"][["DATE", "CASH"]].values.tolist() == [[pd.Timestamp(D0), 5]]
    assert positions == {}


def test_the_single_stock_update_reads_a_days_date_fields(monkeypatch, quiet):
    monkeypatch.setattr(sb, "_date2dt", lambda value: OrdinalDay())
    monkeypatch.setattr(sb, "_get_stock_symbols", lambda: {"005930"})
    monkeypatch.setattr(sb, "daily_stock", lambda *args: pd.DataFrame(
        {"DATE": pd.to_datetime(["2023-01-02"]), "SYMBOL": "005930", "CLOSE": np.array([130], dtype=np.int64),
         "CLOSE_NOTADJ": np.array([130], dtype=np.int64), "CHG_TYPE": [2]}))
    with pytest.raises(TypeError, match="OrdinalDay"):  # no date: pandas' Timestamp refuses it
        sb.backtest_update_stock_daily("005930", 1, "20230102", init_cash=1000, logger=quiet)


# ---------------------------------------------------------------------------
# Objects that are not tables, with columns of different lengths
# ---------------------------------------------------------------------------

class Columns(dict):
    """Columns by name, as a table gives them, but of any lengths: what no
    table is, and what a caller's own object may be."""

    dtypes = None

    def __getattr__(self, name):
        try:
            return self[name]
        except KeyError:
            raise AttributeError(name) from None

    def copy(self):
        return Columns(self)


def lots_of(**lengths):
    columns = {"DATE": [pd.Timestamp("2022-12-23")], "SYMBOL": ["005930"], "QTY": [10], "TRADE_PRICE": [1000],
               "HIST_VALUE": [10_000], "FEE": [0], "NOT_DELETE": [True]}
    return Columns({k: pd.Series(v * lengths.get(k, 7)) for k, v in columns.items()})


def prices(closes):
    def daily_stock(symbol, start, end):
        days = pd.to_datetime(["2023-01-02", "2023-01-03", "2023-01-04"])
        return Columns(DATE=pd.Series(days), SYMBOL=pd.Series(["005930"] * 3), CLOSE=pd.Series(closes),
                       CLOSE_NOTADJ=pd.Series(closes), CHG_TYPE=pd.Series([0, 0, 0]))
    return daily_stock


def filled_in():
    table = pd.DataFrame(np.zeros(1, dtype=np.dtype(fixvals.DF_RESULT_INFO)))
    table["SYMBOL"] = "005930"
    table["DATE"] = pd.Timestamp("2023-01-02")
    return pf.interpolate_df_result(table, fixvals.EMPTY_DF_POSITION.copy(), list(pd.to_datetime(
        ["2023-01-02", "2023-01-03", "2023-01-04"])))


@pytest.mark.parametrize(
    "call, patch, message",
    [
        # the booking step: seven entries (its len) but two lots in QTY
        (lambda log: book(lots_of(QTY=2), log), None, "QTY 열의 값 2개가 행 수 7와 다름"),
        (lambda log: book(lots_of(NOT_DELETE=6), log), None, "NOT_DELETE 열의 값 6개가 행 수 7와 다름"),
        # the update's price answer: three days, two closes
        (lambda log: sb.backtest_update_stock_daily("005930", 0, D0 + datetime.timedelta(days=2), logger=log),
         (sb, prices([100, 110])), "CLOSE 열의 값 2개가 행 수 3와 다름"),
        (lambda log: sb.backtest_update_stock_daily("005930", 0, D0 + datetime.timedelta(days=2), logger=log),
         (sb, prices([100.0, 110.0])), "CLOSE 열의 값 2개가 행 수 3와 다름"),
        # the fill-in's price answer, of integers and of floats
        (lambda log: filled_in(), (pf, prices([100, 110])), "CLOSE 열의 값 2개가 행 수 3와 다름"),
        (lambda log: filled_in(), (pf, prices([100.5, 110.5])), "CLOSE 열의 값 2개가 행 수 3와 다름"),
        # the split and merge: their lots' columns against QTY
        (lambda log: sm.handle_stock_split(2, lots_of(TRADE_PRICE=3)), None,
         "TRADE_PRICE 열의 값 3개가 행 수 7와 다름"),
        (lambda log: sm.handle_stock_merge(2, lots_of(FEE=3)), None, "FEE 열의 값 3개가 행 수 7와 다름"),
        (lambda log: sm.handle_stock_merge(2, lots_of(SYMBOL=3)), None, "SYMBOL 열의 값 3개가 행 수 7와 다름"),
    ],
    ids=["booking-qty", "booking-flags", "update-closes", "update-float-closes", "fill-in-closes",
         "fill-in-float-closes", "split", "merge-fee", "merge-symbols"],
)
def test_columns_of_other_lengths_are_refused_by_name(monkeypatch, fixed_tick, quiet, call, patch, message):
    """Each row is read at one position in every column: columns that do not
    all hold the table's rows are refused, never read past."""
    if patch:
        monkeypatch.setattr(patch[0], "daily_stock", patch[1])
        monkeypatch.setattr(sb, "_get_stock_symbols", lambda: {"005930"})
    with pytest.raises(ValueError, match=f"^{message}$"):
        call(quiet)
