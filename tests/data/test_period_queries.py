"""The period series of stocks, sector indices and listed funds, against the stand-in."""
import datetime
import inspect

import numpy as np
import pandas as pd
import pytest

import halvik as hv
import halvik.data.stock.period as period
import halvik.data.stock.symbol as symbol
from pandas_major import PARSED_DATES

FIELDS = [("cust_id", "test-user"), ("auth_key", "***")]

STOCK = ("DATE SYMBOL OPEN HIGH LOW CLOSE VOLUME AMOUNT CHG OPEN_NOTADJ HIGH_NOTADJ LOW_NOTADJ "
         "CLOSE_NOTADJ CHG_NOTADJ MARKETCAP SHARES")
INDEX = ("DATE SYMBOL OPEN HIGH LOW CLOSE VOLUME AMOUNT CHG MARKETCAP SHARES FOREIGN_RATIO "
         "FLOAT_MARKETCAP FLOAT_SHARES SHORT_VOLUME SHORT_AMOUNT")
FUND = "DATE SYMBOL OPEN HIGH LOW CLOSE VOLUME AMOUNT CHG MARKETCAP SHARES"
INDEX_FLOATS = {"OPEN", "HIGH", "LOW", "CLOSE", "CHG", "FOREIGN_RATIO"}

TERMS = {"D": "daily", "W": "weekly", "M": "monthly", "Q": "quarterly", "Y": "yearly"}

# function, arguments before the period, path, columns, float columns
CASES = [
    ("period_stock", ("005930",), "/stock/m001/term_hist_info", STOCK, set()),
    ("period_stock", ("000250",), "/stock/m003/term_hist_info", STOCK, set()),
    ("period_index", ("유가증권", "1"), "/stock/m002/term_hist_info", INDEX, INDEX_FLOATS),
    ("period_index", ("코스닥", "1"), "/stock/m004/term_hist_info", INDEX, INDEX_FLOATS),
    ("period_fund", ("74401777",), "/stock/m008/term_hist_info", FUND, set()),
]

# the last trading day of each month of the first half of 2023
MONTH_ENDS = ["2023-01-31", "2023-02-28", "2023-03-31", "2023-04-28", "2023-05-31", "2023-06-30"]




def test_module_surface():
    assert period.__doc__ == "halvik.data.stock.period 모듈은 주식 및 지수의 주/월/분기/연도별 주기 정보를 제공합니다."
    assert period.__module_order__ == 6
    assert period.__all__ == ["period_stock", "period_index", "period_fund"]
    names = [k for k in vars(period) if not k.startswith("__")]
    assert names == ["dt", "np", "pd", "_date2dt_startend", "call_api", "get_stock_market", "DATE_IN",
                     "_period_stock", "period_stock", "_period_index", "period_index", "period_fund"]
    assert period.dt is datetime.datetime and period.np is np and period.pd is pd
    assert period.get_stock_market is symbol.get_stock_market
    dates = "start_date: 'DATE_IN' = None, end_date: 'DATE_IN' = None) -> 'pd.DataFrame'"
    heads = {
        "_period_stock": "(url: 'str', symbol: 'str', term: 'str', ",
        "period_stock": "(symbol: 'str', period: 'str', ",
        "_period_index": "(url: 'str', symbol: 'str', term: 'str', ",
        "period_index": "(market: 'str', symbol: 'str', period: 'str', ",
        "period_fund": "(symbol: 'str', period: 'str', ",
    }
    for name, head in heads.items():
        f = getattr(period, name)
        assert str(inspect.signature(f)) == head + dates, name
        assert f.__defaults__ == (None, None)
        if not name.startswith("_"):
            assert getattr(hv, name) is f
    opening = "주식 종목의 주/월/분기/연도별 주기 정보를 반환하는 함수\n"
    assert period.period_stock.__doc__.startswith(opening)
    assert period._period_stock.__doc__.startswith(opening)


@pytest.mark.parametrize("name, head, path, columns, floats", CASES, ids=[c[2] for c in CASES])
def test_query(srv, name, head, path, columns, floats):
    df = getattr(hv, name)(*head, "M", "20230101", "2023-06-30")
    assert srv.requests == [{
        "path": path,
        "fields": FIELDS + [("jcode", head[-1]), ("term", "monthly"), ("sdate", "20230101"),
                            ("edate", "20230630")],
        "content_type": "application/x-www-form-urlencoded"}]
    # exactly the named columns: the service's further field (F15004) is dropped
    assert list(df.columns) == columns.split()
    for col in df.columns:
        expected = (PARSED_DATES if col == "DATE" else "string" if col == "SYMBOL"
                    else np.float64 if col in floats else np.int64)
        assert df[col].dtype == expected, col
    assert not df.isna().any().any()
    # ascending by DATE and numbered from 0, whatever order the path answers in
    assert df["DATE"].tolist() == [pd.Timestamp(d) for d in MONTH_ENDS]
    assert df.index.equals(pd.RangeIndex(6))
    assert (df["SYMBOL"] == head[-1]).all()


@pytest.mark.parametrize("code, term", TERMS.items())
def test_each_period_code_sends_its_term(srv, code, term):
    for call in (lambda: hv.period_stock("005930", code, "20230101", "20230131"),
                 lambda: hv.period_index("코스닥", "1", code, "20230101", "20230131"),
                 lambda: hv.period_fund("74401777", code, "20230101", "20230131")):
        df = call()
        assert srv.requests[-1]["fields"][3] == ("term", term)
        # January 2023: 20 trading days, 5 weeks (the last one ends on the 31st)
        assert len(df) == {"D": 20, "W": 5}.get(code, 1)
        assert df["DATE"].iloc[-1] == pd.Timestamp("2023-01-31")


def test_rows_agree_with_the_daily_table(srv):
    """Monthly and weekly rows gather the daily rows of their period; the
    service sends VOLUME and CHG as floats and AMOUNT as decimal text, and the
    table still types them as integers."""
    daily = hv.daily_stock("000660", "20230101", "20230630")
    month = daily["DATE"].dt.to_period("M")
    for code, key in (("M", month), ("W", daily["DATE"].dt.to_period("W"))):
        rows = hv.period_stock("000660", code, "20230101", "20230630")
        g = daily.groupby(key)
        expected = pd.DataFrame({
            "DATE": g["DATE"].last(), "OPEN": g["OPEN"].first(), "HIGH": g["HIGH"].max(),
            "LOW": g["LOW"].min(), "CLOSE": g["CLOSE"].last(), "VOLUME": g["VOLUME"].sum(),
            "AMOUNT": g["AMOUNT"].sum(), "CHG": g["CHG"].sum(), "MARKETCAP": g["MARKETCAP"].last(),
        }).reset_index(drop=True)
        pd.testing.assert_frame_equal(rows[expected.columns], expected, check_dtype=True)
    # the daily code gives the daily rows themselves
    rows = hv.period_stock("000660", "D", "20230101", "20230630")
    same = [c for c in STOCK.split() if c in daily.columns]
    pd.testing.assert_frame_equal(rows[same], daily[same])


def test_a_split_inside_a_period(srv):
    # the split stock trades at 1/5 of its former price from 2023-06-12 on: June's
    # row opens before the split (traded open 5x the adjusted one) and closes after it
    june = hv.period_stock("035720", "M", "20230601", "20230630")
    row = june.iloc[0]
    assert row["OPEN_NOTADJ"] == 5 * row["OPEN"]
    assert row["CLOSE_NOTADJ"] == row["CLOSE"]


def test_dates_go_to_the_date_function_as_given(srv, monkeypatch):
    seen = []

    def spy(*args, **kwargs):
        seen.append((args, kwargs))
        return datetime.date(2022, 12, 1), pd.Timestamp("2023-01-31 15:30")

    monkeypatch.setattr(period, "_date2dt_startend", spy)
    ts = pd.Timestamp("2023-01-05")
    hv.period_stock("005930", "W")
    hv.period_index("유가증권", "1", "Q", ts)
    hv.period_fund("74401777", "Y", end_date="x")
    assert seen == [((None, None), {}), ((ts, None), {}), ((None, "x"), {})]
    assert [r["fields"][-2:] for r in srv.requests] == [
        [("sdate", "20221201"), ("edate", "20230131")]] * 3

    # a result that is not exactly two dates: the unpacking error, nothing sent
    srv.clear_requests()
    monkeypatch.setattr(period, "_date2dt_startend", lambda s, e: (datetime.date(2023, 1, 1),) * 3)
    for call in (lambda: hv.period_stock("005930", "W"),
                 lambda: hv.period_index("코스닥", "1", "W"),
                 lambda: hv.period_fund("74401777", "W")):
        with pytest.raises(ValueError, match=r"^too many values to unpack \(expected 2"):
            call()
    assert srv.requests == []


def test_default_dates(srv):
    today = datetime.date.today()
    year_ago = today.replace(year=today.year - 1) if (today.month, today.day) != (2, 29) \
        else today.replace(year=today.year - 1, day=28)
    hv.period_index("유가증권", "1", "D")
    assert srv.requests[-1]["fields"][-2:] == [("sdate", f"{year_ago:%Y%m%d}"),
                                               ("edate", f"{today:%Y%m%d}")]


def test_the_service_decides_on_codes_and_spans(srv):
    # no market lookup for funds and indices: any code goes out unchanged
    for call, path in ((lambda: hv.period_fund("005930", "W", "20230101", "20230131"),
                        "/stock/m008/term_hist_info"),
                       (lambda: hv.period_index("유가증권", "74401777", "W", "20230101", "20230131"),
                        "/stock/m002/term_hist_info")):
        with pytest.raises(ValueError, match="^데이터 없음$"):
            call()
        assert srv.requests[-1]["path"] == path
    # a start after the end is sent as it is
    with pytest.raises(ValueError, match="^데이터 없음$"):
        hv.period_stock("005930", "W", "20230131", "20230101")
    assert srv.requests[-1]["fields"][-2:] == [("sdate", "20230131"), ("edate", "20230101")]


@pytest.mark.parametrize("call, path", [
    (lambda: hv.period_stock("005930", "W", "20230101", "20230131"), "/stock/m001/term_hist_info"),
    (lambda: hv.period_index("코스닥", "1", "W", "20230101", "20230131"), "/stock/m004/term_hist_info"),
    (lambda: hv.period_fund("74401777", "W", "20230101", "20230131"), "/stock/m008/term_hist_info"),
])
def test_service_failures_pass_through(srv, call, path):
    srv.set_fault(path, "fail_message", message="점검 중", count=1)
    with pytest.raises(Exception, match="^점검 중$") as info:
        call()
    assert type(info.value) is Exception
    srv.set_fault(path, "results_empty", count=1)
    with pytest.raises(ValueError, match="^데이터 없음$"):
        call()
    assert len(call()) == 5


def test_a_fetcher_called_directly(srv):
    # no market lookup and no period table: the path and term go out as given
    for name in symbol.__all__:
        getattr(symbol, name).cache_clear()
    srv.clear_requests()
    df = period._period_stock("/stock/m001/term_hist_info", "005930", "monthly", "20230101", "20230331")
    assert [r["path"] for r in srv.requests] == ["/stock/m001/term_hist_info"]
    assert len(df) == 3
    df = period._period_index("/stock/m004/term_hist_info", "1", "yearly", "20220101", "20231231")
    assert df["DATE"].tolist() == [pd.Timestamp("2022-12-29"), pd.Timestamp("2023-12-28")]
    with pytest.raises(Exception, match="term"):
        period._period_index("/stock/m002/term_hist_info", "1", "W", "20230101", "20230131")
