"""The one-day booking step, _backtest_update_stock_daily: costs, first-in
first-out lots, refusals, valuation, the tables it returns and its lines."""

import datetime
import math
import random
import warnings

import numpy as np
import pandas as pd
import pytest

from pandas_major import INFER_STRING_DEFAULT, INFER_STRING_FLIPPED, PANDAS_MAJOR
from solobook_support import CLOSE_TEXT, LOAN_TEXT, SHORT_TEXT, LineLogger, model_book_day

D0 = datetime.date(2023, 1, 2)


@pytest.fixture(scope="module")
def sb():
    from halvik.analysis.stock.backtest import solobook

    return solobook


class Ticks:
    """A ticksize stand-in: fixed ticks, every call recorded."""

    def __init__(self, up=5, down=5):
        self.up, self.down, self.calls = up, down, []

    def __call__(self, price, up=True):
        self.calls.append((price, up))
        return self.up if up else self.down


@pytest.fixture
def ticks(sb, monkeypatch):
    t = Ticks()
    monkeypatch.setattr(sb, "ticksize", t)
    return t


def position(*lots):
    """A position table from (days after D0 - 10, QTY, TRADE_PRICE, HIST_VALUE, FEE[, NOT_DELETE])."""
    from halvik.analysis.stock.backtest.fixvals import EMPTY_DF_POSITION

    rows = [{"DATE": pd.Timestamp(D0 - datetime.timedelta(days=10 - lot[0])), "SYMBOL": "005930",
             "QTY": lot[1], "TRADE_PRICE": lot[2], "HIST_VALUE": lot[3], "FEE": lot[4],
             "NOT_DELETE": lot[5] if len(lot) > 5 else True} for lot in lots]
    if not rows:
        return EMPTY_DF_POSITION.copy()
    return pd.DataFrame(rows).astype(EMPTY_DF_POSITION.dtypes.to_dict())


def result(cash, total_value=None, profit=0, highwatermark=None):
    """A one-row result table carrying CASH, TOTAL_VALUE, PROFIT and HIGHWATERMARK."""
    from halvik.analysis.stock.backtest.fixvals import EMPTY_DF_RESULT

    row = {c: 0 for c in EMPTY_DF_RESULT.columns}
    row.update(DATE=pd.Timestamp(D0 - datetime.timedelta(days=1)), SYMBOL="005930", AVG_PRICE=0.0, CASH=cash,
               TOTAL_VALUE=cash if total_value is None else total_value, PROFIT=profit,
               HIGHWATERMARK=cash if highwatermark is None else highwatermark)
    return pd.DataFrame([row]).astype(EMPTY_DF_RESULT.dtypes.to_dict())


def book(sb, **kw):
    """Books one day with every argument by keyword; returns (row, position, logger, warnings)."""
    from halvik.analysis.stock.backtest.fixvals import EMPTY_DF_POSITION, EMPTY_DF_RESULT

    args = dict(date_dt=D0, symbol="005930", order=0, price=1_000, df_result=EMPTY_DF_RESULT.copy(),
                df_position=EMPTY_DF_POSITION.copy(), init_cash=1_000_000, trade_close=False, allow_loan=False,
                broker_fee_percent=0.0, exchange_fee_percent=0.0, trade_tax_percent=0.0, slippage_tick=0,
                logger=LineLogger())
    args.update(kw)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        df_result, df_position = sb._backtest_update_stock_daily(**args)
    return df_result.iloc[-1], df_position, args["logger"], [(w.category.__name__, str(w.message)) for w in caught]


# ------------------------------------------------------------------ costs

COST_CASES = [
    # order, price, slippage, (up tick, down tick), (broker, exchange, tax) ->
    #   trade price, fee, tax, cash flow, tick calls
    (10, 50_000, 2, (100, 50), (0.015, 0.0036, 0.2), 50_200, 95, 0, -502_095, [(50_000, True)]),
    (-10, 50_000, 2, (100, 50), (0.015, 0.0036, 0.2), 49_900, 93, 998, 497_909, [(50_000, False)]),
    (1, 20_000, 0, (10, 10), (0.07, 0.0, 0.0), 20_000, 15, 0, -20_015, [(20_000, True)]),  # 14.000000000000002
    (1, 999, 0, (1, 1), (0.015, 0.0, 0.0), 999, 1, 0, -1_000, [(999, True)]),  # 0.14985 costs 1 won
    (-1, 999, 0, (1, 1), (0.0, 0.0, 0.015), 999, 0, 1, 998, [(999, False)]),  # tax on sales only
    (10, 1_000, 0, (5, 5), (0.0, 0.0, 0.0), 1_000, 0, 0, -10_000, [(1_000, True)]),  # tick asked at slippage 0
    (0, 50_000, 3, (100, 50), (0.015, 0.0036, 0.2), 0, 0, 0, 0, []),
    (10, 1_000, -2, (5, 5), (0.0, 0.0, 0.3), 990, 0, 0, -9_900, [(1_000, True)]),  # a buy never pays tax
]


@pytest.mark.parametrize("order,price,slip,tick,rates,trade_price,fee,tax,cashflow,calls", COST_CASES)
def test_trade_price_fees_and_tax(sb, ticks, order, price, slip, tick, rates, trade_price, fee, tax, cashflow, calls):
    ticks.up, ticks.down = tick
    held = position((0, 20, 900, 18_000, 0))
    row, _, _, caught = book(sb, order=order, price=price, slippage_tick=slip, df_position=held,
                             broker_fee_percent=rates[0], exchange_fee_percent=rates[1], trade_tax_percent=rates[2])
    assert (row.TRADE_PRICE, row.FEE, row.TRADE_TAX, row.CASHFLOW) == (trade_price, fee, tax, cashflow)
    assert row.CASH == 1_000_000 + cashflow
    assert ticks.calls == calls
    assert caught == []


def test_ticksize_is_called_with_the_closing_price_and_up_false_for_a_sale(sb, monkeypatch):
    seen = []

    def ticksize(price, up=True):
        seen.append((type(price), price, up))
        return 50

    monkeypatch.setattr(sb, "ticksize", ticksize)
    row, *_ = book(sb, order=-3, price=50_000, slippage_tick=0, df_position=position((0, 5, 100, 500, 0)))
    assert seen == [(int, 50_000, False)] and row.TRADE_PRICE == 50_000


# ----------------------------------------------------- first in, first out

def test_buy_adds_a_lot_last_and_averages_trade_prices(sb, ticks):
    row, pos, _, _ = book(sb, order=5, price=1_195, slippage_tick=1, broker_fee_percent=0.15,
                          df_position=position((0, 10, 1_000, 10_000, 15)))
    assert row.AVG_PRICE == 16_000 / 15 == 1066.6666666666667
    assert (row.REAL_PROFIT, row.SLIPPAGE, row.FEE) == (-9, 25, 9)
    assert list(pos.index) == [0, 1]
    assert pos.iloc[1][["QTY", "TRADE_PRICE", "HIST_VALUE", "FEE", "NOT_DELETE"]].tolist() == [5, 1_200, 6_000, 9, True]
    assert pos.DATE.iloc[1] == pd.Timestamp(D0)


SELL_CASES = [
    # lots, order, lots left (QTY, HIST_VALUE, FEE), AVG_PRICE
    ([(0, 10, 1_000, 10_000, 15), (1, 5, 1_200, 6_000, 9)], -12, [(3, 3_600, 5)], 1200.0),  # 0.6 * 9 = 5.3999...
    ([(0, 10, 1_000, 10_000, 15), (1, 5, 1_200, 6_000, 9)], -10, [(5, 6_000, 9)], 1200.0),  # exactly the first lot
    ([(0, 10, 1_000, 10_000, 15), (1, 5, 1_200, 6_000, 9)], -15, [], 0.0),  # the whole holding
    ([(0, 100, 1_000, 100_000, 100)], -43, [(57, 57_000, 56)], 1000.0),  # 0.57 * 100 = 56.99999999999999
    ([(0, 4, 1_000, 4_000, 0, False), (1, 10, 1_200, 12_000, 0)], -1, [(10, 12_000, 0)], 1200.0),  # flagged lot dropped
]


@pytest.mark.parametrize("lots,order,left,avg", SELL_CASES)
def test_sale_consumes_lots_first_in_first_out(sb, ticks, lots, order, left, avg):
    row, pos, _, _ = book(sb, order=order, price=1_105, df_position=position(*lots))
    assert list(zip(pos.QTY, pos.HIST_VALUE, pos.FEE)) == left
    assert pos.NOT_DELETE.all() and list(pos.index) == list(range(len(left)))
    assert row.AVG_PRICE == avg


def test_sale_realises_proceeds_less_the_bought_value(sb, ticks):
    ticks.down = 5
    row, *_ = book(sb, order=-12, price=1_105, slippage_tick=1, broker_fee_percent=0.098, trade_tax_percent=0.196,
                   df_position=position((0, 10, 1_000, 10_000, 15), (1, 5, 1_200, 6_000, 9)))
    assert (row.TRADE_PRICE, row.FEE, row.TRADE_TAX, row.CASHFLOW) == (1_100, 13, 26, 13_161)
    assert (row.REAL_PROFIT, row.SLIPPAGE, row.POSITION) == (761, 60, 3)


def test_a_flagged_lot_stays_on_days_without_a_sale(sb, ticks):
    lots = [(0, 4, 1_000, 4_000, 0, False), (1, 10, 1_200, 12_000, 0)]
    for order in (0, 3):
        _, pos, _, _ = book(sb, order=order, df_position=position(*lots))
        assert pos.NOT_DELETE.tolist()[:2] == [False, True]


# ------------------------------------------------------------ admission

LOAN = ("HalvikNotAllowLoan", LOAN_TEXT)
SHORT = ("HalvikNotAllowShort", SHORT_TEXT)

ADMISSION_CASES = [
    # id, arguments, held shares, carried cash, QTY, POSITION, CASH, warnings, information lines before the day's
    ("sale of the whole holding", dict(order=-10), 10, 0, -10, 0, 10_000, [], []),
    ("short sale", dict(order=-11), 10, 0, 0, 10, 0, [SHORT], []),
    ("short sale without holding", dict(order=-1), 0, 0, 0, 0, 0, [SHORT], []),
    ("closing sale ignores the order", dict(order=5, trade_close=True), 7, 0, -7, 0, 7_000, [], [CLOSE_TEXT]),
    ("closing sale of nothing", dict(order=5, trade_close=True), 0, 0, 0, 0, 0, [], [CLOSE_TEXT]),
    ("buy leaving exactly 0", dict(order=10), 0, 10_000, 10, 10, 0, [], []),
    ("buy leaving -1", dict(order=10), 0, 9_999, 0, 0, 9_999, [LOAN], []),
    ("buy on a loan allowed", dict(order=10, allow_loan=True), 0, 9_999, 10, 10, -1, [], []),
    ("no order on negative cash", dict(order=0), 10, -5_000, 0, 10, -5_000, [], []),
    ("sale on negative cash", dict(order=-3), 10, -5_000, -3, 7, -2_000, [], []),
    ("short sale on negative cash", dict(order=-11), 10, -5_000, 0, 10, -5_000, [SHORT], []),
    # the loan rule goes by the trade's own cash flow: a tax of 150% makes a
    # sale of 10,000 won cost 15,000, a cash flow of -5,000
    ("sale costing more than it brings", dict(order=-10, trade_tax_percent=150.0), 10, 4_999, 0, 10, 4_999, [LOAN],
     []),
    ("the same sale leaving exactly 0", dict(order=-10, trade_tax_percent=150.0), 10, 5_000, -10, 0, 0, [], []),
    ("closing sale costing more than it brings", dict(order=0, trade_close=True, trade_tax_percent=150.0), 10, 0, 0,
     10, 0, [LOAN], [CLOSE_TEXT]),
    ("sale whose tax eats the proceeds, on negative cash", dict(order=-10, trade_tax_percent=100.0), 10, -5_000, -10,
     0, -5_000, [], []),
]


@pytest.mark.parametrize("case", ADMISSION_CASES, ids=[c[0] for c in ADMISSION_CASES])
def test_order_admission(sb, ticks, case):
    _, kw, held, cash, qty, pos_after, cash_after, warned, info = case
    lots = [(0, held, 1_000, held * 1_000, 0)] if held else []
    row, _, logger, caught = book(sb, price=1_000, df_position=position(*lots), df_result=result(cash), **kw)
    assert (row.ORDER, row.QTY, row.POSITION, row.CASH) == (kw["order"], qty, pos_after, cash_after)
    assert caught == warned
    assert logger.texts("WARNING") == [f"[2023-01-02] <{c}> {m}" for c, m in warned]
    assert logger.texts("INFO")[:-1] == info


def test_a_refused_buy_asks_for_the_tick_once(sb, ticks):
    row, *_ = book(sb, order=10, slippage_tick=1, df_result=result(100))
    assert row.QTY == 0 and ticks.calls == [(1_000, True)]


def test_allow_loan_is_read_only_when_a_trade_needs_a_loan(sb, ticks):
    class Flag:
        reads = 0

        def __bool__(self):
            Flag.reads += 1
            return True

    book(sb, order=1, allow_loan=Flag())
    assert Flag.reads == 0
    row, *_ = book(sb, order=10, allow_loan=Flag(), df_result=result(100))
    assert Flag.reads == 1 and row.QTY == 10 and row.CASH == -9_900


# ------------------------------------------------------------- valuation

def test_first_day_and_the_day_after(sb, ticks):
    ticks.up = 100
    logger = LineLogger()
    r1, p1 = sb._backtest_update_stock_daily(D0, "005930", 10, 50_000, sb.EMPTY_DF_RESULT.copy(),
                                             sb.EMPTY_DF_POSITION.copy(), 1_000_000, False, False, 0.015, 0.0036,
                                             0.2, 2, logger)
    row = r1.iloc[0]
    assert row[["CASH", "POSITION", "AVG_PRICE", "HIST_VALUE", "STOCK_VALUE", "UNREAL_PROFIT", "TOTAL_VALUE",
                "PROFIT", "HIGHWATERMARK", "DRAWDOWN", "REAL_PROFIT", "SLIPPAGE"]].tolist() == [
        497_905, 10, 50_200.0, 502_000, 500_000, -2_000, 997_905, -2_095, 1_000_000, 2_095, -95, 2_000]
    r2, _ = sb._backtest_update_stock_daily(D0 + datetime.timedelta(days=1), "005930", 0, 51_000, r1, p1, 0, False,
                                            False, 0.015, 0.0036, 0.2, 2, logger)
    row = r2.iloc[1]
    assert row[["TRADE_PRICE", "FEE", "TRADE_TAX", "SLIPPAGE", "CASHFLOW", "REAL_PROFIT", "CASH", "STOCK_VALUE",
                "UNREAL_PROFIT", "TOTAL_VALUE", "PROFIT", "HIGHWATERMARK", "DRAWDOWN"]].tolist() == [
        0, 0, 0, 0, 0, 0, 497_905, 510_000, 8_000, 1_007_905, 7_905, 1_007_905, 0]
    assert logger.texts("INFO") == [
        "[2023-01-02] 종목: 005930, 주문전 보유수량:      0 주문수량:     10, 매매수량:     10, 주문후 보유수량:     10",
        "[2023-01-03] 종목: 005930, 주문전 보유수량:     10 주문수량:      0, 매매수량:      0, 주문후 보유수량:     10"]


HWM_CASES = [
    # carried TOTAL_VALUE and HIGHWATERMARK, price -> HIGHWATERMARK, DRAWDOWN
    (1_000, 1_200, 1_200, 1_200, 0),  # equal to the mark
    (1_000, 1_200, 1_100, 1_200, 100),  # below it
    (1_000, 1_200, 1_300, 1_300, 0),  # above it
]


@pytest.mark.parametrize("total,hwm,price,new_hwm,drawdown", HWM_CASES)
def test_highwatermark_and_drawdown(sb, ticks, total, hwm, price, new_hwm, drawdown):
    row, *_ = book(sb, price=price, df_result=result(0, total, 0, hwm), df_position=position((0, 1, 1_000, 1_000, 0)))
    assert (row.TOTAL_VALUE, row.HIGHWATERMARK, row.DRAWDOWN) == (price, new_hwm, drawdown)


def test_the_first_days_mark_is_the_initial_cash(sb, ticks):
    row, *_ = book(sb, order=10, price=1_000, slippage_tick=-2, init_cash=100_000)  # bought below the close
    assert row.TOTAL_VALUE == 100_100 and row.HIGHWATERMARK == 100_000 and row.DRAWDOWN == -100


def test_book_value_truncates_the_average(sb, ticks):
    row, *_ = book(sb, df_position=position((0, 3, 333, 999, 0), (1, 18, 334, 6_012, 0)))
    assert row.AVG_PRICE == 7_011 / 21 and row.HIST_VALUE == 7_010


def test_day_line_shows_the_order_and_wide_numbers(sb, ticks):
    _, _, logger, _ = book(sb, order=-11, df_position=position((0, 10, 1, 10, 0)))
    assert logger.texts("INFO")[-1].endswith("주문전 보유수량:     10 주문수량:    -11, 매매수량:      0, 주문후 보유수량:     10")
    _, _, logger, _ = book(sb, order=1, price=1, df_position=position((0, 1_234_566, 1, 1_234_566, 0)))
    assert logger.texts("INFO")[-1].endswith("주문후 보유수량: 1,234,567")


# ---------------------------------------------------------------- tables

def test_tables_keep_the_layout_and_are_new(sb, ticks):
    df_result, df_position = result(50_000), position((3, 2, 1_000, 2_000, 1), (1, 4, 900, 3_600, 2))
    before = (df_result.copy(), df_position.copy())
    r, p = sb._backtest_update_stock_daily(D0, "005930", -5, 1_000, df_result, df_position, 0, False, False, 0.1, 0.0,
                                           0.2, 0, LineLogger())
    pd.testing.assert_frame_equal(df_result, before[0])
    pd.testing.assert_frame_equal(df_position, before[1])
    assert list(r.columns) == list(sb.EMPTY_DF_RESULT.columns) and list(r.index) == [0, 1]
    assert r.SYMBOL.dtype == "string" and p.SYMBOL.dtype == "string"
    assert r.dtypes.drop("SYMBOL").equals(sb.EMPTY_DF_RESULT.dtypes.drop("SYMBOL"))
    assert p.dtypes.drop("SYMBOL").equals(sb.EMPTY_DF_POSITION.dtypes.drop("SYMBOL"))
    # sorted by buy day (the older lot was second), the lot sold first
    assert p.DATE.is_monotonic_increasing and p.QTY.tolist() == [1] and list(p.index) == [0]
    # each table owns its column names: renaming one in place leaves later tables alone
    if PANDAS_MAJOR < 3:
        with pd.option_context("mode.copy_on_write", False):  # values is read-only under copy-on-write
            r.columns.values[0] = "RENAMED"
    else:  # (pandas 3 always hands the labels out read-only)
        with pytest.raises(ValueError, match="read-only"):
            r.columns.values[0] = "RENAMED"
    r2, _ = sb._backtest_update_stock_daily(D0, "005930", 0, 1_000, df_result, df_position, 0, False, False, 0.0,
                                            0.0, 0.0, 0, LineLogger())
    assert list(r2.columns) == list(sb.EMPTY_DF_RESULT.columns)


def test_other_column_types_come_back_as_they_came(sb, ticks):
    df_result = result(50_000).astype({"PRICE": "float64", "SYMBOL": object})
    df_position = position((0, 4, 900, 3_600, 2)).astype({"FEE": "float64", "QTY": object})
    r, p = sb._backtest_update_stock_daily(D0, "005930", 3, 1_000, df_result, df_position, 0, False, False, 0.1, 0.0,
                                           0.0, 0, LineLogger())
    assert r.PRICE.dtype == "float64" and r.SYMBOL.dtype == "string" and r.PRICE.tolist() == [0.0, 1_000.0]
    assert p.FEE.dtype == "float64" and p.QTY.dtype == object and p.SYMBOL.dtype == "string"
    assert p.QTY.tolist() == [4, 3] and p.FEE.tolist() == [2.0, 3.0]


# ------------------------------------------------- against the pandas model

def random_days(seed, n=40):
    rnd = random.Random(seed)
    rates = [0.0, 0.015, 0.0036, 0.07, 0.1, 0.2, 0.23, 1.0 / 3]
    for i in range(n):
        yield dict(date_dt=D0 + datetime.timedelta(days=i), order=rnd.choice([0, 0, 5, 17, 120, -3, -9, -40, -500]),
                   price=rnd.choice([999, 1_000, 1_995, 2_000, 49_950, 50_000, 123_456, 777]),
                   trade_close=rnd.random() < 0.08, allow_loan=rnd.random() < 0.3,
                   broker_fee_percent=rnd.choice(rates), exchange_fee_percent=rnd.choice(rates),
                   trade_tax_percent=rnd.choice(rates), slippage_tick=rnd.choice([0, 0, 1, 2, -1]))


def as_general(df):
    # a table of other column types (a float column among the integers): the general path
    return df.astype({"PRICE" if "PRICE" in df.columns else "FEE": "float64"})


# standard tables while pandas' string inference is the other way than by
# default: the tables route stays on; tables made before, with the other
# column labels, are booked by the general path, which keeps them, and tables
# made under the option in memory
FORMS = ["standard", "general", "string inference", "string inference from the start"]


@pytest.mark.parametrize("form, seed", [(form, seed) for form in FORMS
                                        for seed in range(2 if form.startswith("string inference") else 6)])
@pytest.mark.filterwarnings("ignore:The behavior of DataFrame concatenation:FutureWarning")
@pytest.mark.filterwarnings("ignore:The 'future.infer_string' option is deprecated")
def test_matches_the_pandas_model(sb, seed, form):
    from halvik.utils import ticksize

    r, p = sb.EMPTY_DF_RESULT.copy(), sb.EMPTY_DF_POSITION.copy()
    if form == "string inference from the start":
        with pd.option_context("future.infer_string", INFER_STRING_FLIPPED):
            r, p = (pd.DataFrame(np.zeros(0, dtype=np.dtype(info))) for info in (sb.DF_RESULT_INFO, sb.DF_POSITION_INFO))
    mr, mp = r.copy(), p.copy()
    if form == "general":
        r, p, mr, mp = as_general(r), as_general(p), as_general(mr), as_general(mp)
    for day in random_days(seed):
        common = dict(day, symbol="005930", init_cash=300_000)
        logger = LineLogger()
        inference = INFER_STRING_FLIPPED if form.startswith("string inference") else INFER_STRING_DEFAULT
        with pd.option_context("future.infer_string", inference):
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                r, p = sb._backtest_update_stock_daily(df_result=r, df_position=p, logger=logger, **common)
            assert sb._FAST_ROUTE[0]
            events = []
            mr, mp = model_book_day(df_result=mr, df_position=mp, ticksize=ticksize, events=events, **common)
        pd.testing.assert_frame_equal(r, mr, check_exact=True)
        pd.testing.assert_frame_equal(p, mp, check_exact=True)
        if form.startswith("string inference"):  # pandas' own notes on its joins under the option aside
            caught = [w for w in caught if w.category is not FutureWarning]
        assert [(w.category.__name__, str(w.message)) for w in caught] == [e[1:] for e in events if e[0] == "warn"]
        assert logger.lines == [(e[0].upper(), e[1]) for e in events if e[0] != "warn"]


# ---------------------------------------------------------------- errors

def test_argument_errors(sb):
    args = [D0, "005930", 1, 1_000, sb.EMPTY_DF_RESULT, sb.EMPTY_DF_POSITION, 0, False, False, 0.0, 0.0, 0.0, 0,
            LineLogger()]
    with pytest.raises(TypeError, match=r"^_backtest_update_stock_daily\(\) takes exactly 14 positional arguments "
                                        r"\(13 given\)$"):
        sb._backtest_update_stock_daily(*args[:13])
    for i, bad, name, given in [(2, True, "order", "bool"), (2, np.int64(1), "order", "numpy.int64"),
                                (2, None, "order", "NoneType"), (3, 100.0, "price", "float"),
                                (1, 5930, "symbol", "int"), (12, 1.0, "slippage_tick", "float")]:
        bad_args = list(args)
        bad_args[i] = bad
        with pytest.raises(TypeError, match=rf"^Argument '{name}' has incorrect type \(expected "
                                            rf"{'str' if name == 'symbol' else 'int'}, got {given}\)$"):
            sb._backtest_update_stock_daily(*bad_args)


@pytest.mark.parametrize("value", [math.nan, math.inf, -math.inf])
@pytest.mark.parametrize("i,name", [(9, "broker_fee_percent"), (10, "exchange_fee_percent"), (11, "trade_tax_percent")])
def test_non_finite_rates_are_refused(sb, value, i, name):
    args = [D0, "005930", 0, 1_000, sb.EMPTY_DF_RESULT, sb.EMPTY_DF_POSITION, 0, False, False, 0, 0, 0, 0,
            LineLogger()]
    args[i] = value
    with pytest.raises(ValueError, match=rf"^{name} 인수 오류"):
        sb._backtest_update_stock_daily(*args)
    args[i] = 1  # an integer rate is a rate
    assert len(sb._backtest_update_stock_daily(*args)[0]) == 1


def test_errors_reach_the_caller(sb, monkeypatch):
    logger = LineLogger()

    def broken(price, up=True):
        raise RuntimeError("tick table unavailable")

    monkeypatch.setattr(sb, "ticksize", broken)
    held = position((0, 5, 1_000, 5_000, 0))
    with pytest.raises(RuntimeError, match="tick table unavailable"):
        sb._backtest_update_stock_daily(D0, "X", 0, 1_000, sb.EMPTY_DF_RESULT, held, 0, True, False, 0.0, 0.0, 0.0,
                                        0, logger)
    assert logger.texts() == [CLOSE_TEXT]  # the closing line came before the failure, no day line
    monkeypatch.setattr(sb, "ticksize", lambda price, up=True: 1.5)
    with pytest.raises(TypeError, match="ticksize"):
        sb._backtest_update_stock_daily(D0, "X", 1, 1_000, sb.EMPTY_DF_RESULT, held, 0, False, False, 0.0, 0.0, 0.0,
                                        0, logger)
    monkeypatch.setattr(sb, "ticksize", lambda price, up=True: 1)
    with pytest.raises(OverflowError):
        sb._backtest_update_stock_daily(D0, "X", 2**62, 4, sb.EMPTY_DF_RESULT, held, 0, False, True, 0.0, 0.0, 0.0,
                                        0, logger)
    with pytest.raises(KeyError, match="CASH"):
        sb._backtest_update_stock_daily(D0, "X", 0, 4, result(0).drop(columns="CASH"), held, 0, False, False, 0.0,
                                        0.0, 0.0, 0, logger)
    # the mark is read when the day is valued: the admission lines come first
    logger = LineLogger()
    with pytest.warns(Warning, match=SHORT_TEXT), pytest.raises(KeyError, match="HIGHWATERMARK"):
        sb._backtest_update_stock_daily(D0, "X", -9, 4, result(0).drop(columns="HIGHWATERMARK"), held, 0, False,
                                        False, 0.0, 0.0, 0.0, 0, logger)
    assert logger.texts() == [f"[2023-01-02] <HalvikNotAllowShort> {SHORT_TEXT}"]
