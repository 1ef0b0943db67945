"""The stock query's table hook: VOLUME, AMOUNT and CHG made whole numbers,
halves to even, after the renaming and before the typing."""
import datetime
import re

import numpy as np
import pandas as pd
import pytest

import halvik as hv
import halvik.data._core_ as core
import halvik.data.stock.period as period
from pandas_major import PANDAS_MAJOR

PATH = "/stock/m001/term_hist_info"
CODES = ("F12506 F16013 F15009 F15010 F15011 F15001 F15015 F15023 F15472 F30704 F30705 F30706 "
         "F30700 F30701 F15028 F16143").split()


def record(day, volume=100, amount=1000, chg=5, **over):
    rec = dict.fromkeys(CODES, 10)
    rec.update({"F12506": day, "F16013": "005930", "F15015": volume, "F15023": amount,
                "F15472": chg, "F99999": "extra"})
    rec.update(over)
    return rec




def test_rounding_halves_to_even(srv):
    # (VOLUME, AMOUNT, CHG) as the service sends them -> as the table holds them
    cases = [
        ((1234.5, "1500.0", -2.5), (1234, 1500, -2)),
        ((1235.5, " 7 ", -3.5), (1236, 7, -4)),
        ((0.5, 99.7, 7), (0, 100, 7)),
        ((2 ** 53 + 1, "-0.5", "12.5"), (2 ** 53, 0, 12)),
        ((7, 1e3, 1.4999999), (7, 1000, 1)),
    ]
    # newest first: the rounding is done row by row before the sort
    days = [f"202301{d:02d}" for d in range(len(cases) + 1, 1, -1)]
    srv.set_records(PATH, [record(day, *given) for day, (given, _) in zip(days, cases)])
    df = hv.period_stock("005930", "W", "20230101", "20230131")
    expected = [want for _, want in reversed(cases)]
    assert df[["VOLUME", "AMOUNT", "CHG"]].values.tolist() == [list(w) for w in expected]
    for col in ("VOLUME", "AMOUNT", "CHG"):
        assert df[col].dtype == np.int64
    assert df["DATE"].is_monotonic_increasing and df.index.equals(pd.RangeIndex(len(cases)))
    assert "F99999" not in df.columns and len(df.columns) == 16


def spy_on_call_api(monkeypatch):
    calls = []

    def spy(*args, **kwargs):
        calls.append((args, kwargs))
        return core.call_api(*args, **kwargs)

    monkeypatch.setattr(period, "call_api", spy)
    return calls


def test_what_the_fetchers_hand_to_call_api(srv, monkeypatch):
    calls = spy_on_call_api(monkeypatch)
    hv.period_stock("005930", "Q", "20230101", "20230630")
    hv.period_stock("005930", "Q", "20230101", "20230630")
    hv.period_index("유가증권", "1", "Q", "20230101", "20230630")
    hv.period_fund("74401777", "Q", "20230101", "20230630")
    payload = {"term": "quarterly", "sdate": "20230101", "edate": "20230630"}
    (a1, k1), (a2, k2), (a3, k3), (a4, k4) = calls
    assert a1 == (PATH, {"jcode": "005930", **payload})
    assert list(a1[1]) == ["jcode", "term", "sdate", "edate"]
    assert list(k1) == ["column_info", "sort_key", "preprocessing_1"] and k1["sort_key"] == "DATE"
    assert k1["column_info"][:3] == [("F12506", "DATE", datetime.datetime),
                                     ("F16013", "SYMBOL", "string"), ("F15009", "OPEN", np.int64)]
    assert len(k1["column_info"]) == 16
    # a new hook for every query
    assert k1["preprocessing_1"] is not k2["preprocessing_1"]
    assert k1["preprocessing_1"].__qualname__ == "_period_stock.<locals>.preprocessing_1"
    # no hook for indices and funds
    assert a3 == ("/stock/m002/term_hist_info", {"jcode": "1", **payload})
    assert a4 == ("/stock/m008/term_hist_info", {"jcode": "74401777", **payload})
    for k, n, chg in ((k3, 16, np.float64), (k4, 11, np.int64)):
        assert list(k) == ["column_info", "sort_key"] and k["sort_key"] == "DATE"
        assert len(k["column_info"]) == n and k["column_info"][8] == ("F15472", "CHG", chg)


def test_the_hook_changes_the_table_it_is_given(srv, monkeypatch):
    calls = spy_on_call_api(monkeypatch)
    hv.period_stock("005930", "W", "20230101", "20230131")
    hook = calls[0][1]["preprocessing_1"]
    df = pd.DataFrame({"OPEN": [1.5, 2.5], "VOLUME": [2.5, "3.5"], "AMOUNT": [10, 11],
                       "CHG": [-0.5, 1.5], "F15004": [0.5, 0.5]})
    assert hook(df) is df
    assert df.to_dict("list") == {"OPEN": [1.5, 2.5], "VOLUME": [2, 4], "AMOUNT": [10, 11],
                                  "CHG": [0, 2], "F15004": [0.5, 0.5]}
    with pytest.raises(TypeError):
        hook()
    with pytest.raises(TypeError):
        hook(df, df)


@pytest.mark.parametrize("records, error, message", [
    # a field that no record holds: the column is missing when the hook runs
    ([{k: v for k, v in record("20230102").items() if k != "F15023"}], KeyError, "AMOUNT"),
    ([record("20230102", volume="abc")], ValueError, "could not convert string to float: 'abc'"),
    # a null among numbers is NaN in the table
    ([record("20230102"), record("20230103", chg=None)], ValueError,
     "cannot convert float NaN to integer"),
    # a null among texts stays a null (pandas 3 holds texts as str, a null
    # among them as NaN)
    ([record("20230102", amount="1.0"), record("20230103", amount=None)],
     *((TypeError, "float() argument must be a string or a real number, not 'NoneType'") if PANDAS_MAJOR < 3
       else (ValueError, "cannot convert float NaN to integer"))),
    ([record("20230102", volume=float("inf"))], OverflowError,
     "cannot convert float infinity to integer"),
], ids=["missing", "text", "nan", "null", "infinity"])
def test_values_the_hook_refuses(srv, records, error, message):
    srv.set_records(PATH, records)
    with pytest.raises(error, match=re.escape(message)):
        hv.period_stock("005930", "W", "20230101", "20230131")


def test_a_missing_price_field_fails_the_typing(srv):
    srv.set_records(PATH, [{k: v for k, v in record("20230102").items() if k != "F30704"}])
    with pytest.raises((TypeError, ValueError)):
        hv.period_stock("005930", "W", "20230101", "20230131")
