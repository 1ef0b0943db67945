"""The portfolio's one-day update booked through the real single-stock update
against the stand-in: screening of the orders, the portfolio cash and loan
rule, the fill-in of unbooked stocks, the total, and what the caller keeps."""

import copy
import logging
import math
import warnings

import numpy as np
import pandas as pd
import pytest
from solobook_support import price_queries

import halvik.types as hvtypes
from halvik.analysis.stock.backtest import fixvals
from halvik.analysis.stock.backtest import portfolio as pf
from halvik.analysis.stock.backtest.utils import calc_init_cash_from_df_result
from halvik.data.stock.daily import daily_stock

A, B, C = "005930", "000660", "005380"
LOAN_TEXT = "융자 금지 오류: 매매가능 현금 미보유"
CLOSE_TEXT = "정리 매매: 주문수량 무시하고 잔고 매도"


def close(code, day):
    return int(daily_stock(code, day, day)["CLOSE"].iloc[0])






def update(orders, date, *args, **kwargs):
    """The update with its warnings caught."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = pf.backtest_update_stock_port_daily(orders, date, *args, **kwargs)
    return out, [(w.category.__name__, str(w.message)) for w in caught]


# ---------------------------------------------------------------------------
# Days without stocks
# ---------------------------------------------------------------------------

def test_days_before_the_first_stock_keep_cash_only_rows(orbit_clean, logger):
    (res, pos), caught = update([], "2023-01-02", init_cash=1_000_000, logger=logger)
    assert price_queries(orbit_clean) == [] and caught == [] and logger.lines == []
    assert list(res) == ["TOTAL"] and pos == {}
    row = res["TOTAL"].iloc[0].to_dict()
    assert row == dict(DATE=pd.Timestamp("2023-01-02"), SYMBOL="TOTAL", PRICE=0, ORDER=0, QTY=0, TRADE_PRICE=0,
                       FEE=0, TRADE_TAX=0, SLIPPAGE=0, CASHFLOW=0, CASH=1_000_000, POSITION=0, AVG_PRICE=0.0,
                       HIST_VALUE=0, STOCK_VALUE=0, TOTAL_VALUE=1_000_000, REAL_PROFIT=0, UNREAL_PROFIT=0,
                       PROFIT=0, HIGHWATERMARK=1_000_000, DRAWDOWN=0)
    # the result table's layout: its column order and types
    pd.testing.assert_series_equal(res["TOTAL"].dtypes, fixvals.EMPTY_DF_RESULT.dtypes)

    (res2, pos2), _ = update([], "2023-01-03", res, pos, init_cash=5, logger=logger)
    assert list(res2["TOTAL"].index) == [0, 1]
    assert list(res2["TOTAL"]["CASH"]) == [1_000_000, 1_000_000]
    assert list(res2["TOTAL"]["DATE"]) == [pd.Timestamp("2023-01-02"), pd.Timestamp("2023-01-03")]
    pd.testing.assert_series_equal(res2["TOTAL"].dtypes, fixvals.EMPTY_DF_RESULT.dtypes)
    assert calc_init_cash_from_df_result(res2["TOTAL"]) == 1_000_000
    assert len(res["TOTAL"]) == 1  # the caller's table is untouched

    # the first stock: zero row for the cash-only day, the total rebuilt
    (res3, pos3), _ = update([(A, 10)], "2023-01-04", res2, pos2, logger=logger)
    cost = 10 * close(A, "2023-01-04")
    assert list(res3) == [A, "TOTAL"]
    stock, total = res3[A], res3["TOTAL"]
    assert list(stock["QTY"]) == [0, 0, 10]
    assert list(stock["PRICE"][:2]) == [close(A, "2023-01-02"), close(A, "2023-01-03")]
    assert list(total["CASH"]) == [1_000_000, 1_000_000, 1_000_000 - cost]
    assert list(total["TOTAL_VALUE"]) == [1_000_000] * 3
    assert total["CASH"].dtype == np.int64


def test_first_buy_uses_the_init_cash_then_the_total_keeps_it(orbit_clean, logger):
    (res, pos), caught = update([(A, 10)], "2023-01-02", init_cash=10_000_000, logger=logger)
    assert len(price_queries(orbit_clean)) == 1  # the booking; every date is already there
    assert caught == []
    assert list(res) == [A, "TOTAL"] and list(pos) == [A]
    cost = 10 * close(A, "2023-01-02")
    assert res[A]["CASH"].iloc[0] == -cost
    assert res["TOTAL"]["CASH"].iloc[0] == 10_000_000 - cost
    assert res["TOTAL"]["SYMBOL"].iloc[0] == "TOTAL"
    assert list(pos[A]["QTY"]) == [10]
    # a later day takes the initial cash from "TOTAL", not from the argument
    (res2, _), _ = update([(A, 1)], "2023-01-03", res, pos, init_cash=1, logger=logger)
    assert res2["TOTAL"]["CASH"].iloc[0] == 10_000_000 - cost
    assert res2["TOTAL"]["HIGHWATERMARK"].iloc[0] >= 10_000_000


@pytest.mark.parametrize("arrangement", ["in order", "reversed"])
def test_the_initial_cash_is_that_of_the_totals_earliest_row(orbit_clean, logger, arrangement):
    (res, pos), _ = update([(A, 10)], "2023-01-02", init_cash=10_000_000, logger=logger)
    (res, pos), _ = update([(A, 1)], "2023-01-03", res, pos, logger=logger)
    total = res["TOTAL"].copy()
    total["CASHFLOW"] += np.array([5, 7])  # a different cash before each row
    if arrangement == "reversed":
        total = total.iloc[::-1].reset_index(drop=True)
    init_cash = calc_init_cash_from_df_result(total)
    assert init_cash == 10_000_000 - 5
    (res2, _), _ = update([], "2023-01-04", dict(res, TOTAL=total), pos, logger=logger)
    assert list(res2["TOTAL"]["CASH"]) == list(res2[A]["CASH"] + init_cash)


def test_a_replaced_initial_cash_reading_is_called_and_used(orbit_clean, logger, monkeypatch):
    (res, pos), _ = update([(A, 10)], "2023-01-02", init_cash=10_000_000, logger=logger)
    seen = []
    monkeypatch.setattr(pf, "calc_init_cash_from_df_result", lambda df: seen.append(df) or 123)
    (res2, _), _ = update([], "2023-01-03", res, pos, logger=logger)
    assert len(seen) == 1 and seen[0] is res["TOTAL"]
    assert list(res2["TOTAL"]["CASH"]) == list(res2[A]["CASH"] + 123)


# ---------------------------------------------------------------------------
# Screening of the orders
# ---------------------------------------------------------------------------

@pytest.mark.parametrize(
    "orders, booked, warned",
    [
        # a code ordered twice: every order of it dropped, reported once
        ([(A, 5), (A, -3)], {}, [("HalvikDuplicatedSymbolInPort", f"중복된 주식 종목 단축코드: {A}")]),
        # the duplicated code is dropped, the other code is still booked
        ([(A, 2), (B, 1), (A, 1)], {B: 1}, [("HalvikDuplicatedSymbolInPort", f"중복된 주식 종목 단축코드: {A}")]),
        # a zero order is dropped first and makes no duplicate
        ([(A, 0), (A, 5)], {A: 5}, []),
        # an invalid code ordered twice: two invalid-code reports, no duplicate
        ([("999999", 1), ("999999", 2), (B, 3)], {B: 3},
         [("HalvikInvalidSymbol", "존재하지 않는 주식 종목 단축코드: 999999")] * 2),
        # floats are truncated; -0.5 is a sell booked with quantity 0, and first
        ([(A, 2.9), (B, -0.5)], {B: 0, A: 2}, []),
        # a NaN quantity is dropped in silence; numpy integers and lists serve
        ([(A, math.nan), [B, np.int64(4)]], {B: 4}, []),
        ([(A, True)], {A: 1}, []),
    ],
    ids=["duplicate", "duplicate-beside-another", "zero-then-buy", "invalid-twice", "float-quantities", "nan-and-list", "bool"],
)
def test_order_screening(orbit_clean, logger, orders, booked, warned):
    given = copy.deepcopy(orders)
    (res, pos), caught = update(orders, "2023-01-02", init_cash=10_000_000, logger=logger)
    assert orders == given or any(isinstance(q, float) and math.isnan(q) for _, q in orders)
    assert caught == warned
    assert logger.warnings() == [f"<{cat}> {text}" for cat, text in warned]
    assert list(res) == list(booked) + ["TOTAL"]
    assert {code: int(res[code]["QTY"].iloc[-1]) for code in booked} == booked
    assert len(price_queries(orbit_clean)) == len(booked)


def test_quantity_that_does_not_convert_raises(orbit_clean, logger):
    with pytest.raises(ValueError, match="^주문수량 오류: inf$"):
        pf.backtest_update_stock_port_daily([(A, math.inf)], "2023-01-02", logger=logger)
    with pytest.raises(TypeError):
        pf.backtest_update_stock_port_daily([(A, "5")], "2023-01-02", logger=logger)
    with pytest.raises(ValueError, match="unpack"):
        pf.backtest_update_stock_port_daily([(A, 5, 1)], "2023-01-02", logger=logger)
    with pytest.raises(IndexError):
        pf.backtest_update_stock_port_daily([(A,)], "2023-01-02", logger=logger)


# ---------------------------------------------------------------------------
# The portfolio cash and its loan rule
# ---------------------------------------------------------------------------

@pytest.mark.parametrize(
    "allow_loan, extra, refused",
    [(False, 1, True), (0, 1, False), (None, 1, False), (True, 1, False), (False, 0, False)],
    ids=["refused", "zero-allows", "none-allows", "true-allows", "exactly-zero-passes"],
)
def test_loan_rule(orbit_clean, logger, allow_loan, extra, refused):
    day = "2023-01-03"
    cost = 10 * close(A, day)
    orbit_clean.clear_requests()
    (res, pos), caught = update([(A, 10)], day, init_cash=cost - extra, allow_loan=allow_loan, logger=logger)
    stock, total = res[A].iloc[-1], res["TOTAL"].iloc[-1]
    if refused:
        assert caught == [("HalvikNotAllowLoan", LOAN_TEXT)]
        assert logger.warnings() == [f"[{day}] <HalvikNotAllowLoan> {LOAN_TEXT}"]
        assert ("INFO", "재계산") in logger.lines
        assert stock["QTY"] == 0 and stock["ORDER"] == 0 and len(pos[A]) == 0
        assert total["CASH"] == cost - extra
        assert len(price_queries(orbit_clean)) == 2  # booked again with quantity 0
    else:
        assert caught == [] and stock["QTY"] == 10
        assert total["CASH"] == -extra
        assert len(price_queries(orbit_clean)) == 1


def test_sells_come_first_for_the_loan_test(orbit_clean, logger):
    cost_a = 10 * close(A, "2023-01-02")
    (res, pos), _ = update([(A, 10)], "2023-01-02", init_cash=cost_a, logger=logger)
    assert res["TOTAL"]["CASH"].iloc[-1] == 0
    # the buy of B is listed first, but the sale of A pays for it
    proceeds = 10 * close(A, "2023-01-03")
    qty_b = proceeds // close(B, "2023-01-03")
    (res2, pos2), caught = update([(B, qty_b), (A, -10)], "2023-01-03", res, pos, logger=logger)
    assert caught == []
    assert list(res2) == [A, B, "TOTAL"]
    assert res2[A]["QTY"].iloc[-1] == -10 and res2[B]["QTY"].iloc[-1] == qty_b
    assert res2["TOTAL"]["CASH"].iloc[-1] == proceeds - qty_b * close(B, "2023-01-03")
    assert res2["TOTAL"]["CASH"].iloc[-1] >= 0
    # one more share than the cash allows is refused, the sale still books
    (res3, _), caught = update([(B, qty_b + 1), (A, -10)], "2023-01-03", res, pos, logger=logger)
    if (qty_b + 1) * close(B, "2023-01-03") > proceeds:
        assert caught == [("HalvikNotAllowLoan", LOAN_TEXT)]
        assert res3[B]["QTY"].iloc[-1] == 0 and res3[A]["QTY"].iloc[-1] == -10


@pytest.mark.parametrize(
    "tax, cash_after_buy, allow_loan, refused",
    [
        # an ordinary sale brings money in: booked while the cash is below 0
        (0.0, -1, False, False),
        # a tax of 150%: the sale takes money out and leaves the cash below 0
        (150.0, 0, False, True),
        (150.0, 0, True, False),
        # the same sale with cash enough to pay its costs
        (150.0, 10**9, False, False),
    ],
    ids=["sale-on-debt", "sale-costing-more-than-it-brings", "same-with-loans", "same-with-cash"],
)
def test_loan_rule_goes_by_the_trades_cash_flow(orbit_clean, logger, tax, cash_after_buy, allow_loan, refused):
    cost = 10 * close(A, "2023-01-02")
    (res, pos), _ = update([(A, 10)], "2023-01-02", init_cash=cost + cash_after_buy, allow_loan=True, logger=logger)
    logger.lines.clear()
    (res2, pos2), caught = update([(A, -4)], "2023-01-03", res, pos, allow_loan=allow_loan, trade_tax_percent=tax,
                                  logger=logger)
    proceeds = 4 * close(A, "2023-01-03")
    cashflow = proceeds - math.ceil(proceeds * tax * 0.01)
    if refused:
        assert caught == [("HalvikNotAllowLoan", LOAN_TEXT)]
        assert res2[A]["QTY"].iloc[-1] == 0 and list(pos2[A]["QTY"]) == [10]
        assert res2["TOTAL"]["CASH"].iloc[-1] == cash_after_buy
    else:
        assert caught == [] and logger.warnings() == []
        assert res2[A]["QTY"].iloc[-1] == -4 and list(pos2[A]["QTY"]) == [6]
        assert res2["TOTAL"]["CASH"].iloc[-1] == cash_after_buy + cashflow


def test_running_cash_counts_the_booking_that_stands(orbit_clean, logger):
    # Under the closing flag a refused sale booked again still sells: its
    # cash flow is what the later orders of the day must see.
    d1, d2 = "2023-01-02", "2023-01-03"

    def cashflow(code):  # a closing sale of 10 shares at a tax of 150%
        proceeds = 10 * close(code, d2)
        return proceeds - math.ceil(proceeds * 150.0 * 0.01)

    big, small = sorted((A, B), key=cashflow)  # the larger outflow first
    cash = -(cashflow(big) + cashflow(small)) // 2  # pays for the smaller outflow, not the larger
    assert cash + cashflow(big) < 0 <= cash + cashflow(small)
    cost = 10 * (close(A, d1) + close(B, d1))
    (res, pos), _ = update([(A, 10), (B, 10)], d1, init_cash=cost + cash, logger=logger)
    assert res["TOTAL"]["CASH"].iloc[-1] == cash
    (res2, pos2), caught = update([(big, -1), (small, -1)], d2, res, pos, trade_close=True, trade_tax_percent=150.0,
                                  logger=logger)
    # both closing sales stand; the second is refused too, for the first
    # has already taken the cash below 0
    assert caught == [("HalvikNotAllowLoan", LOAN_TEXT)] * 2
    assert list(res2[big]["QTY"]) == list(res2[small]["QTY"]) == [10, -10]
    assert res2["TOTAL"]["POSITION"].iloc[-1] == 0


# ---------------------------------------------------------------------------
# Stocks without an order, the state the caller keeps
# ---------------------------------------------------------------------------

@pytest.fixture
def two_stocks(orbit_clean, logger):
    (res, pos), _ = update([(A, 10), (B, 5)], "2023-01-02", init_cash=100_000_000, logger=logger)
    orbit_clean.clear_requests()
    logger.lines.clear()
    return res, pos


def test_order_for_one_stock_fills_the_other(orbit_clean, logger, two_stocks):
    res, pos = two_stocks
    keep = {k: v.copy() for k, v in res.items()}, {k: v.copy() for k, v in pos.items()}
    (res2, pos2), _ = update([(C, 1), (A, -4)], "2023-01-04", res, pos, logger=logger)
    queries = price_queries(orbit_clean)
    # the caller's stocks in their order, then the new code, then "TOTAL"
    assert list(res2) == [A, B, C, "TOTAL"]
    assert list(res) == [A, B, "TOTAL"] and list(pos) == [A, B]
    for k in res:
        pd.testing.assert_frame_equal(res[k], keep[0][k])
    for k in pos:
        pd.testing.assert_frame_equal(pos[k], keep[1][k])
    assert pos2[B] is pos[B] and pos2[A] is not pos[A]
    days = list(pd.to_datetime(["2023-01-02", "2023-01-03", "2023-01-04"]))
    for code in (A, B, C):
        assert list(res2[code]["DATE"]) == days
        assert list(res2[code].index) == [0, 1, 2]
    assert list(res2[B]["POSITION"]) == [5, 5, 5]
    assert list(res2[B]["PRICE"]) == [close(B, d) for d in ("2023-01-02", "2023-01-03", "2023-01-04")]
    assert list(res2[C]["QTY"]) == [0, 0, 1]
    total = res2["TOTAL"]
    assert list(total["POSITION"]) == [15, 15, 12]
    for col in ("CASH", "STOCK_VALUE", "PROFIT"):
        assert list(total[col] - (100_000_000 if col == "CASH" else 0)) == \
            list(res2[A][col] + res2[B][col] + res2[C][col])
    # queries: A and C booked (A from its last day on, so it lacks no date),
    # then B and C filled in over the whole span
    assert [(q["jcode"], q["sdate"], q["edate"]) for q in queries] == [
        (A, "20230102", "20230104"), (C, "20230104", "20230104"),
        (B, "20230102", "20230104"), (C, "20230102", "20230104")]


@pytest.mark.parametrize(
    "orders, booked",
    [
        # an order for one stock: the other held stock is sold as well
        ([(A, -4)], [A, B]),
        ([(B, 3)], [B, A]),
        # a new stock ordered on the closing day is booked, and sells nothing
        ([(C, 5)], [C, A, B]),
    ],
    ids=["sale-of-one", "buy-of-one", "new-stock"],
)
def test_closing_day_closes_every_holding(orbit_clean, logger, two_stocks, orders, booked):
    res, pos = two_stocks
    (res2, pos2), caught = update(orders, "2023-01-03", res, pos, trade_close=True, logger=logger)
    assert caught == []
    # the ordered stocks first, then the others in the portfolio's order
    assert [q["jcode"] for q in price_queries(orbit_clean)][:len(booked)] == booked
    assert list(res2[A]["QTY"]) == [10, -10] and list(res2[B]["QTY"]) == [5, -5]
    assert list(res2[A]["ORDER"])[-1] == dict(orders).get(A, 0)
    assert all(len(pos2[code]) == 0 for code in pos2)
    assert res2["TOTAL"]["POSITION"].iloc[-1] == 0
    assert res2["TOTAL"]["CASH"].iloc[-1] == res2["TOTAL"]["TOTAL_VALUE"].iloc[-1]
    assert [m for _, m in logger.lines if m == CLOSE_TEXT] == [CLOSE_TEXT] * len(booked)


def test_day_without_orders_books_every_stock(orbit_clean, logger, two_stocks):
    res, pos = two_stocks
    (res2, pos2), caught = update([], "2023-01-03", res, pos, trade_close=True, logger=logger)
    assert len(price_queries(orbit_clean)) == 2
    assert list(res2[A]["QTY"]) == [10, -10] and list(res2[B]["QTY"]) == [5, -5]
    assert len(pos2[A]) == len(pos2[B]) == 0
    assert res2["TOTAL"]["POSITION"].iloc[-1] == 0


@pytest.mark.parametrize("answer", ["fails", "lacks-days"])
def test_fill_in_without_prices_carries_the_last_price_and_logs(orbit_clean, logger, two_stocks, monkeypatch,
                                                                  answer):
    res, pos = two_stocks

    def fill_in_prices(symbol, start, end):
        if answer == "fails":
            raise ValueError("데이터 없음")
        return daily_stock(symbol, start, start)  # the first day only

    monkeypatch.setattr(pf, "daily_stock", fill_in_prices)
    (res2, _), caught = update([(A, 1)], "2023-01-04", res, pos, logger=logger)
    message = f"가격이 없는 날짜의 주식 종목 단축코드: {B} (2023-01-03, 2023-01-04), 직전 가격으로 평가"
    assert [(c, m) for c, m in caught if c == "HalvikMissingPrice"] == [("HalvikMissingPrice", message)]
    assert logger.warnings() == [f"<HalvikMissingPrice> {message}"]
    # B holds 5 shares at the first day's close, not at 0
    price = close(B, "2023-01-02")
    assert list(res2[B]["PRICE"]) == [price] * 3 and list(res2[B]["STOCK_VALUE"]) == [5 * price] * 3
    assert list(res2["TOTAL"]["STOCK_VALUE"]) == list(res2[A]["STOCK_VALUE"] + 5 * price)


@pytest.mark.parametrize("form", ["standard", "general"])
def test_fill_in_gets_every_date_once_in_order(orbit_clean, logger, two_stocks, monkeypatch, form):
    res, pos = two_stocks
    if form == "general":  # a table of other column types is read through the library
        res = dict(res, **{B: res[B].astype({"PRICE": "float64"})})
    seen = []
    fill_in = pf.interpolate_df_result

    def recording(df_result, df_position, dates):
        seen.append(list(dates))
        return fill_in(df_result, df_position, dates)

    monkeypatch.setattr(pf, "interpolate_df_result", recording)
    update([(C, 1)], "2023-01-04", res, pos, logger=logger)
    assert seen == [list(pd.to_datetime(["2023-01-02", "2023-01-04"]))] * 3
    assert {type(d) for dates in seen for d in dates} == {pd.Timestamp}


@pytest.mark.parametrize("form", ["standard", "general"])
def test_zero_total_row_joins_the_callers_total(orbit_clean, logger, form):
    (res, pos), _ = update([], "2023-01-02", init_cash=1_000_000, logger=logger)
    earlier = res["TOTAL"] if form == "standard" else res["TOTAL"].astype({"CASHFLOW": "float64"})
    (res2, _), _ = update([], "2023-01-03", {"TOTAL": earlier}, pos, logger=logger)
    row = pd.DataFrame(np.zeros(1, dtype=np.dtype(fixvals.DF_RESULT_INFO)))
    row["DATE"] = pd.Timestamp("2023-01-03")
    row[["CASH", "TOTAL_VALUE", "HIGHWATERMARK"]] = 1_000_000
    row["SYMBOL"] = "TOTAL"
    pd.testing.assert_frame_equal(res2["TOTAL"], pd.concat([earlier, row]).reset_index(drop=True), check_exact=True)


def test_stock_without_position_table_fails(orbit_clean, logger, two_stocks):
    res, pos = two_stocks
    with pytest.raises(KeyError):
        pf.backtest_update_stock_port_daily([], "2023-01-03", res, {A: pos[A]}, logger=logger)
    with pytest.raises(KeyError):
        pf.backtest_update_stock_port_daily([(A, 1)], "2023-01-03", res, {A: pos[A]}, logger=logger)


def test_table_with_two_codes_is_not_unique(orbit_clean, logger, two_stocks):
    res, pos = two_stocks
    broken = dict(res)
    broken[B] = pd.concat([res[B], res[A]], ignore_index=True)
    with pytest.raises(ValueError, match="^not unique symbol$"):
        pf.backtest_update_stock_port_daily([(A, 1)], "2023-01-03", broken, pos, logger=logger)


def test_return_logger_and_made_logger(orbit_clean):
    out = pf.backtest_update_stock_port_daily([], "2023-01-02", return_logger=True, logname="pf-made")
    assert len(out) == 3 and isinstance(out[2], logging.Logger)


# ---------------------------------------------------------------------------
# Argument tests
# ---------------------------------------------------------------------------

@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        (dict(symbols_and_orders=((A, 1),)), TypeError,
         "Argument 'symbols_and_orders' has incorrect type \\(expected list, got tuple\\)"),
        (dict(dict_df_result=[]), TypeError, "Argument 'dict_df_result' has incorrect type"),
        (dict(dict_df_position=[]), TypeError, "Argument 'dict_df_position' has incorrect type"),
        (dict(init_cash=1.0), TypeError, "Argument 'init_cash' has incorrect type \\(expected int, got float\\)"),
        (dict(slippage_tick=None), TypeError, "Argument 'slippage_tick' has incorrect type"),
        (dict(loglevel="INFO"), TypeError, "Argument 'loglevel' has incorrect type"),
        (dict(broker_fee_percent="x"), TypeError, "must be real number"),
        (dict(broker_fee_percent=math.nan), ValueError, "^broker_fee_percent 인수 오류: 유한한 수가 아님 \\(nan\\)$"),
        (dict(trade_tax_percent=math.inf), ValueError, "^trade_tax_percent 인수 오류: 유한한 수가 아님 \\(inf\\)$"),
    ],
)
def test_argument_refusals(orbit_clean, kwargs, error, message):
    args = dict(symbols_and_orders=[(A, 1)], date="2023-01-02")
    args.update(kwargs)
    with pytest.raises(error, match=message):
        pf.backtest_update_stock_port_daily(**args)
    assert price_queries(orbit_clean) == []
