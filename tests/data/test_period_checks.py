"""The period queries' argument checks: their order, their messages, and
that nothing is sent before they pass."""
import re

import pytest

import halvik as hv
import halvik.data.stock.period as period
import halvik.data.stock.symbol as symbol

PERIOD_ERROR = "^period 인수 오류$"


def market_error(market):
    return "^" + re.escape(f'market="{market}" : market 인수는 "유가증권" 또는 "코스닥"이어야 합니다.') + "$"


@pytest.fixture
def cold(orbit_clean):
    """The stand-in with the directory's caches emptied, so that even a
    listing fetch shows in the request log."""
    for name in symbol.__all__:
        getattr(symbol, name).cache_clear()
    orbit_clean.clear_requests()
    return orbit_clean


class Code(str):
    pass


@pytest.mark.parametrize("call, argument, given", [
    (lambda: hv.period_stock(5930, "W"), "symbol", "int"),
    (lambda: hv.period_stock(None, "X"), "symbol", "NoneType"),
    (lambda: hv.period_stock("005930", None), "period", "NoneType"),
    (lambda: hv.period_stock("999999", Code("W")), "period", "Code"),
    (lambda: hv.period_index(1, None, None), "market", "int"),
    (lambda: hv.period_index("KOSPI", None, "X"), "symbol", "NoneType"),
    (lambda: hv.period_index("KOSPI", "1", b"W"), "period", "bytes"),
    (lambda: hv.period_fund(74401777, "X"), "symbol", "int"),
    (lambda: hv.period_fund("74401777", None), "period", "NoneType"),
    (lambda: period._period_stock(b"/stock/m001/term_hist_info", 5930, None), "url", "bytes"),
    (lambda: period._period_stock("/stock/m001/term_hist_info", "005930", None), "term", "NoneType"),
    (lambda: period._period_index("/stock/m002/term_hist_info", 1, "weekly"), "symbol", "int"),
])
def test_type_errors_come_first(cold, call, argument, given):
    message = f"Argument '{argument}' has incorrect type (expected str, got {given})"
    with pytest.raises(TypeError, match="^" + re.escape(message) + "$"):
        call()
    assert cold.requests == []


@pytest.mark.parametrize("call, message", [
    # the period code: exact, upper case, before the market lookup and the market test
    (lambda: hv.period_stock("005930", "w"), PERIOD_ERROR),
    (lambda: hv.period_stock("005930", ""), PERIOD_ERROR),
    (lambda: hv.period_stock("005930", "DAY"), PERIOD_ERROR),
    (lambda: hv.period_stock("999999", "X", "nonsense"), PERIOD_ERROR),
    (lambda: hv.period_index("KOSPI", "1", "W "), PERIOD_ERROR),
    (lambda: hv.period_index("유가증권", "1", "week"), PERIOD_ERROR),
    (lambda: hv.period_fund("74401777", "m", "nonsense"), PERIOD_ERROR),
    # the market: exact text, before any date is read
    (lambda: hv.period_index("KOSPI", "1", "W"), market_error("KOSPI")),
    (lambda: hv.period_index(" 유가증권", "1", "W", "nonsense", "nonsense"), market_error(" 유가증권")),
    (lambda: hv.period_index("코스닥 ", "1", "D"), market_error("코스닥 ")),
    # the dates, after the other checks
    (lambda: hv.period_index("유가증권", "1", "W", "nonsense"), "cannot read a date"),
    (lambda: hv.period_fund("74401777", "Y", None, "2023-02-30"), "cannot read a date"),
])
def test_value_errors_before_any_request(cold, call, message):
    with pytest.raises(ValueError, match=message):
        call()
    assert cold.requests == []


def test_the_stock_query_looks_up_the_market_before_the_dates(cold):
    with pytest.raises(ValueError, match='^symbol="999999" : 알 수 없는 종목코드입니다$'):
        hv.period_stock("999999", "W", "nonsense")
    listings = ["/stock/m001/code_info", "/stock/m003/code_info"]
    assert [r["path"] for r in cold.requests] == listings
    with pytest.raises(ValueError, match="cannot read a date"):
        hv.period_stock("005930", "W", "nonsense")
    assert [r["path"] for r in cold.requests] == listings


def test_argument_counts_and_keywords(cold):
    with pytest.raises(TypeError, match=re.escape("takes at most 4 positional arguments (5 given)")):
        hv.period_stock("005930", "W", "20230101", "20230131", "extra")
    with pytest.raises(TypeError, match=re.escape("takes at least 2 positional arguments (1 given)")):
        hv.period_fund("74401777")
    with pytest.raises(TypeError):
        hv.period_index("유가증권", "1", period="W", term="weekly")
    assert cold.requests == []
    df = hv.period_index(period="W", symbol="1", market="코스닥", end_date="20230131",
                         start_date="20230101")
    assert cold.requests[-1]["path"] == "/stock/m004/term_hist_info" and len(df) == 5


def test_a_market_answer_outside_the_two_names_is_refused(cold, monkeypatch):
    # the directory only answers the two names; a replaced lookup that answers
    # anything else gets an error rather than a query that quietly returns nothing
    monkeypatch.setattr(period, "get_stock_market", lambda code: "KONEX")
    with pytest.raises(ValueError, match='^market="KONEX" : 알 수 없는 시장입니다$'):
        hv.period_stock("005930", "W")
    assert cold.requests == []
