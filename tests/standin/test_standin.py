"""The local ORBIT stand-in itself, checked over HTTPS with plain requests."""

import datetime as dt
import json
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest
import requests

from orbit_standin import (
    LIMIT_SYMBOL,
    LOWER_LIMIT_DAYS,
    REFERENCE_SYMBOL,
    SPLIT_DATE,
    SPLIT_RATIO,
    SPLIT_SYMBOL,
    UPPER_LIMIT_DAYS,
    StandIn,
)

STANDIN_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "standin")
CREDS = [("cust_id", "test-user"), ("auth_key", "test-key-0000")]
D = dt.date


def post(srv, path, *fields, creds=CREDS, timeout=10):
    return requests.post(srv.base_url + path, data=list(creds) + list(fields),
                         verify=srv.ca_file, timeout=timeout)


def results(srv, path, **fields):
    answer = post(srv, path, *fields.items()).json()
    assert answer["success"] is True, answer
    return answer["results"]


def ymd(day):
    return day.strftime("%Y%m%d")


def daily(srv, symbol, start, end, prefix="m001"):
    rows = results(srv, f"/stock/{prefix}/hist_info", jcode=symbol, sdate=ymd(start), edate=ymd(end))
    return sorted(rows, key=lambda r: str(r["F12506"]))


def row_day(row):
    return dt.datetime.strptime(str(row["F12506"]).replace("-", ""), "%Y%m%d").date()


# ------------------------------------------------------------------ protocol

@pytest.mark.parametrize("creds, ok", [
    (CREDS, True),
    ([("cust_id", "test-user"), ("auth_key", "wrong")], False),
    ([("cust_id", "someone"), ("auth_key", "test-key-0000")], False),
    ([("cust_id", "test-user")], False),
    ([], False),
])
def test_credentials_are_checked(srv, creds, ok):
    r = post(srv, "/stock/m001/code_info", creds=creds)
    assert r.status_code == 200
    answer = r.json()
    assert answer["success"] is ok
    if ok:
        assert answer["results"]
    else:
        assert answer["results"] == [] and answer["message"]


def test_request_log_keeps_field_order_and_hides_the_key(srv):
    fields = [("cust_id", "test-user"), ("auth_key", "test-key-0000"), ("jcode", "005930"),
              ("sdate", "20230102"), ("edate", "20230131"), ("memo", "한국 금융&=")]
    post(srv, "/stock/m001/hist_info", *fields, creds=[])
    post(srv, "/stock/m002/code_info")
    log = srv.requests
    assert [r["path"] for r in log] == ["/stock/m001/hist_info", "/stock/m002/code_info"]
    assert log[0]["fields"] == [("cust_id", "test-user"), ("auth_key", "***")] + fields[2:]
    assert log[0]["content_type"] == "application/x-www-form-urlencoded"
    srv.clear_requests()
    assert srv.requests == []


def test_unknown_path_is_404_with_a_failure(srv):
    r = post(srv, "/stock/m001/no_such_info")
    assert r.status_code == 404
    assert r.json()["success"] is False


@pytest.mark.parametrize("fields", [
    {"sdate": "20230101", "edate": "20230131"},                       # no jcode
    {"jcode": "005930", "edate": "20230131"},                         # no sdate
    {"jcode": "005930", "sdate": "2023-01-01", "edate": "20230131"},  # not %Y%m%d
    {"jcode": "005930", "sdate": "20230230", "edate": "20230331"},    # no such day
])
def test_malformed_request_is_refused_by_the_service(srv, fields):
    answer = post(srv, "/stock/m001/hist_info", *fields.items()).json()
    assert answer["success"] is False and answer["message"]


def test_fixed_records_replace_the_answer(srv):
    srv.set_records("/stock/m001/code_info", [{"F16013": "000001", "X": None}])
    srv.set_records("/stock/m009/anything", [{"A": 1}])
    assert results(srv, "/stock/m001/code_info") == [{"F16013": "000001", "X": None}]
    assert results(srv, "/stock/m009/anything") == [{"A": 1}]
    assert post(srv, "/stock/m009/anything", creds=[]).json()["success"] is False
    srv.clear_records()
    assert len(results(srv, "/stock/m001/code_info")) > 20


# ------------------------------------------------------------------ faults

def _raises_json(r):
    with pytest.raises(requests.exceptions.JSONDecodeError):
        r.json()
    return True


FAULTS = [
    ("http500", {}, lambda r: r.status_code == 500 and "text/html" in r.headers["Content-Type"]
     and _raises_json(r)),
    ("not_json", {}, lambda r: r.status_code == 200 and _raises_json(r)),
    ("truncated_json", {}, lambda r: r.status_code == 200 and r.text.startswith('{"success": true')
     and _raises_json(r)),
    ("fail_message", {"message": "점검 중"},
     lambda r: r.json() == {"success": False, "message": "점검 중", "results": []}),
    ("fail_no_message", {}, lambda r: r.json()["success"] is False and "message" not in r.json()),
    ("no_success", {}, lambda r: "success" not in r.json() and r.json()["results"]),
    ("no_results", {}, lambda r: r.json()["success"] is True and "results" not in r.json()),
    ("results_empty", {}, lambda r: r.json()["success"] is True and r.json()["results"] == []),
    ("results_null", {}, lambda r: r.json()["success"] is True and r.json()["results"] is None),
    ("results_empty_record", {}, lambda r: r.json()["results"] == [{}]),
]


@pytest.mark.parametrize("kind, opts, check", FAULTS, ids=[f[0] for f in FAULTS])
def test_fault_switch_hits_only_its_path(srv, kind, opts, check):
    path = "/stock/m001/hist_info"
    fields = [("jcode", "005930"), ("sdate", "20230102"), ("edate", "20230106")]
    srv.set_fault(path, kind, **opts)
    assert check(post(srv, path, *fields))
    assert results(srv, "/stock/m001/code_info")          # other paths answer normally
    srv.clear_faults()
    assert len(results(srv, path, **dict(fields))) == 5


def test_drop_closes_the_connection_without_an_answer(srv):
    srv.set_fault("/stock/m001/code_info", "drop")
    with pytest.raises(requests.ConnectionError):
        post(srv, "/stock/m001/code_info")
    assert [r["path"] for r in srv.requests] == ["/stock/m001/code_info"]


def test_fault_count_and_wildcard(srv):
    srv.set_fault("*", "fail_message", message="once", count=1)
    assert post(srv, "/stock/m002/code_info").json()["message"] == "once"
    assert results(srv, "/stock/m002/code_info")
    with pytest.raises(ValueError):
        srv.set_fault("/stock/m001/code_info", "explode")


def test_delay_outlasts_the_client_without_blocking_others(srv):
    srv.set_fault("/stock/m001/code_info", "delay", seconds=3)
    with ThreadPoolExecutor(max_workers=1) as pool:
        slow = pool.submit(post, srv, "/stock/m001/code_info", timeout=1)
        time.sleep(0.1)
        t0 = time.monotonic()
        assert results(srv, "/stock/m002/code_info")
        assert time.monotonic() - t0 < 1
        with pytest.raises(requests.Timeout):
            slow.result()


def test_stop_does_not_wait_for_a_delayed_answer():
    srv = StandIn().start()
    srv.set_fault("*", "delay", seconds=60)
    errors = []

    def call():
        try:
            post(srv, "/stock/m001/code_info", timeout=30)
        except requests.RequestException as exc:
            errors.append(exc)

    caller = threading.Thread(target=call)
    caller.start()
    deadline = time.monotonic() + 5
    while not srv.requests and time.monotonic() < deadline:
        time.sleep(0.02)
    t0 = time.monotonic()
    srv.stop()
    caller.join(timeout=5)
    assert time.monotonic() - t0 < 3 and not caller.is_alive()
    assert errors and isinstance(errors[0], requests.ConnectionError)


def test_latency_delays_every_answer_and_faults_too():
    # (bounds wide enough for a loaded machine: an answer without the delay
    # must still come well within it)
    with StandIn(latency=0.5) as srv:
        t0 = time.monotonic()
        assert results(srv, "/stock/m002/code_info")
        srv.set_fault("*", "fail_message", message="late", count=1)
        assert post(srv, "/stock/m002/code_info").json()["message"] == "late"
        assert time.monotonic() - t0 >= 1.0
        srv.latency = 0
        t0 = time.monotonic()
        assert results(srv, "/stock/m002/code_info")
        assert time.monotonic() - t0 < 0.5
    with pytest.raises(ValueError):
        StandIn(latency=-1)


def test_command_line_takes_a_latency():
    proc = subprocess.Popen([sys.executable, "-m", "orbit_standin", "--latency", "0.2"], cwd=STANDIN_DIR,
                            stdout=subprocess.PIPE, text=True)
    try:
        env = dict(line.strip().split("=", 1) for line in (proc.stdout.readline(), proc.stdout.readline()))
        t0 = time.monotonic()
        answer = requests.post(env["ORBIT_URL"] + "/stock/m002/code_info", data=CREDS, verify=env["ORBIT_CA"],
                               timeout=10).json()
        assert answer["success"] is True and time.monotonic() - t0 >= 0.2
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=10)


# ------------------------------------------------------------------ calendar and spans

HOLIDAYS_2023 = [D(2023, 1, 23), D(2023, 1, 24), D(2023, 3, 1), D(2023, 5, 1), D(2023, 5, 5),
                 D(2023, 5, 29), D(2023, 6, 6), D(2023, 8, 15), D(2023, 9, 28), D(2023, 9, 29),
                 D(2023, 10, 2), D(2023, 10, 3), D(2023, 10, 9), D(2023, 12, 25), D(2023, 12, 29)]


def test_trading_calendar_of_a_year(srv):
    days = [row_day(r) for r in daily(srv, REFERENCE_SYMBOL, D(2023, 1, 1), D(2023, 12, 31))]
    assert len(days) == 245 == len(set(days))
    assert all(d.weekday() < 5 for d in days)
    assert not set(days) & set(HOLIDAYS_2023)
    assert days[0] == D(2023, 1, 2) and days[-1] == D(2023, 12, 28)


@pytest.mark.parametrize("path, symbol, start, end", [
    ("/stock/m001/hist_info", REFERENCE_SYMBOL, D(2023, 1, 7), D(2023, 1, 8)),      # weekend
    ("/stock/m001/hist_info", REFERENCE_SYMBOL, D(2023, 1, 21), D(2023, 1, 24)),    # Seollal
    ("/stock/m001/hist_info", REFERENCE_SYMBOL, D(2023, 2, 1), D(2023, 1, 2)),      # start after end
    ("/stock/m001/hist_info", REFERENCE_SYMBOL, D(2099, 1, 1), D(2099, 12, 31)),    # future
    ("/stock/m003/hist_info", "247540", D(2018, 1, 1), D(2018, 12, 31)),            # before listing
    ("/stock/m003/hist_info", REFERENCE_SYMBOL, D(2023, 1, 2), D(2023, 1, 31)),     # other market
    ("/stock/m001/hist_info", "999999", D(2023, 1, 2), D(2023, 1, 31)),             # unknown code
    ("/stock/m002/invest_hist_info", "1", D(2023, 12, 29), D(2023, 12, 31)),        # year-end closure
    ("/stock/m008/hist_info", "74401777", D(2023, 9, 28), D(2023, 10, 3)),          # Chuseok
])
def test_span_without_trading_day_answers_no_records(srv, path, symbol, start, end):
    assert results(srv, path, jcode=symbol, sdate=ymd(start), edate=ymd(end)) == []


def test_answers_do_not_depend_on_the_span_asked(srv):
    year = daily(srv, LIMIT_SYMBOL, D(2023, 1, 1), D(2023, 12, 31), "m003")
    day = [r for r in year if row_day(r) == D(2023, 3, 15)]
    assert daily(srv, LIMIT_SYMBOL, D(2023, 3, 15), D(2023, 3, 15), "m003") == day
    assert daily(srv, LIMIT_SYMBOL, D(2023, 1, 1), D(2023, 12, 31), "m003") == year


# ------------------------------------------------------------------ prices

def tick(price, sec_type="ST"):
    if sec_type in ("EF", "EN"):
        return 5
    for bound, t in ((2000, 1), (5000, 5), (20000, 10), (50000, 50), (200000, 100), (500000, 500)):
        if price < bound:
            return t
    return 1000


def upper_limit(prev, sec_type):
    p = prev * 13 // 10
    while p % tick(p, sec_type):
        p -= 1
    return p


def lower_limit(prev, sec_type):
    p = -(-prev * 7 // 10)
    while p % tick(p, sec_type):
        p += 1
    return p


@pytest.mark.parametrize("symbol, prefix, sec_type", [
    (REFERENCE_SYMBOL, "m001", "ST"),
    (SPLIT_SYMBOL, "m001", "ST"),
    ("207940", "m001", "ST"),     # above 500,000 won
    ("069500", "m001", "EF"),     # ETF: flat 5-won grid
    ("900270", "m003", "FS"),     # below 2,000 won
    (LIMIT_SYMBOL, "m003", "ST"),
])
def test_daily_prices_follow_the_exchange_rules(srv, symbol, prefix, sec_type):
    start, end = D(2019, 1, 1), D(2024, 12, 31)
    rows = daily(srv, symbol, start, end, prefix)
    assert len(rows) > 1400
    ups, downs = set(), set()
    prev_close = None
    for r in rows:
        o, h, l, c = r["F15009"], r["F15010"], r["F15011"], r["F15001"]
        prev = c - r["F15472"]
        if prev_close is not None:
            assert prev == prev_close
        prev_close = c
        for p in (o, h, l, c, r["F30704"], r["F30705"], r["F30706"], r["F30700"]):
            assert isinstance(p, int) and p > 0 and p % tick(p, sec_type) == 0, (r, p)
        assert l <= min(o, c) and max(o, c) <= h
        up, down = upper_limit(prev, sec_type), lower_limit(prev, sec_type)
        assert down <= l and h <= up
        expected = 1 if c == up else 4 if c == down else 2 if c > prev else 3 if c == prev else 5
        assert r["F15006"] == expected and r["F30703"] == str(expected)
        assert abs(r["F15004"] - (c - prev) / prev * 100) <= 0.005 + 1e-9
        assert r["F15028"] == r["F30700"] * r["F16143"]
        assert r["F15015"] > 0 and r["F15023"] > 0
        if expected == 1:
            ups.add(row_day(r))
            assert h == c
        if expected == 4:
            downs.add(row_day(r))
            assert l == c
    if symbol == LIMIT_SYMBOL:
        assert ups == {d for d in UPPER_LIMIT_DAYS if start <= d <= end}
        assert downs == {d for d in LOWER_LIMIT_DAYS if start <= d <= end}
    else:
        assert not ups and not downs


def test_split_shows_in_unadjusted_prices_only(srv):
    rows = daily(srv, SPLIT_SYMBOL, SPLIT_DATE - dt.timedelta(days=40), SPLIT_DATE + dt.timedelta(days=40))
    before = [r for r in rows if row_day(r) < SPLIT_DATE]
    after = [r for r in rows if row_day(r) >= SPLIT_DATE]
    assert before and after
    adj_codes, raw_codes = ("F15009", "F15010", "F15011", "F15001", "F15472"), \
                           ("F30704", "F30705", "F30706", "F30700", "F30701")
    for r in before:
        assert [r[c] * SPLIT_RATIO for c in adj_codes] == [r[c] for c in raw_codes]
        assert r["F16143"] * SPLIT_RATIO == after[0]["F16143"]
    for r in after:
        assert [r[c] for c in adj_codes] == [r[c] for c in raw_codes]
    last, first = before[-1], after[0]
    assert first["F16073"] == "99" and row_day(first) == SPLIT_DATE
    assert abs(first["F15001"] / last["F15001"] - 1) < 0.3                          # adjusted: continuous
    assert abs(first["F30700"] * SPLIT_RATIO / last["F30700"] - 1) < 0.3            # traded: one fifth
    assert first["F30701"] == first["F15472"]                                       # base re-set by the split


# ------------------------------------------------------------------ answer forms

def _text8(v):
    return isinstance(v, str) and len(v) == 8 and v.isdigit()


def _iso(v):
    return isinstance(v, str) and dt.date.fromisoformat(v) is not None and "-" in v


def _int8(v):
    return isinstance(v, int) and 19000101 < v < 21000101


SPAN = {"sdate": "20230102", "edate": "20230113"}
DATE_FORMS = [
    ("/stock/m001/hist_info", REFERENCE_SYMBOL, "F12506", _text8, True),
    ("/stock/m003/hist_info", LIMIT_SYMBOL, "F12506", _text8, True),
    ("/stock/m002/hist_info", "1", "F12506", _iso, False),
    ("/stock/m008/hist_info", "74401777", "F12506", _int8, False),
    ("/stock/m001/mass_hist_info", REFERENCE_SYMBOL, "F12506", _int8, True),
    ("/stock/m001/short_hist_info", REFERENCE_SYMBOL, "F12506", _text8, False),
    ("/stock/m001/loan_hist_info", REFERENCE_SYMBOL, "F12506", _text8, True),
    ("/stock/m003/credit_hist_info", LIMIT_SYMBOL, "F12506", _int8, False),
    ("/stock/m004/invest_hist_info", "1", "F12506", _text8, True),
]


@pytest.mark.parametrize("path, symbol, code, form, newest_first", DATE_FORMS,
                         ids=[f[0] for f in DATE_FORMS])
def test_dates_come_in_the_documented_form_and_order(srv, path, symbol, code, form, newest_first):
    rows = results(srv, path, jcode=symbol, **SPAN)
    assert len(rows) == 10 and all(form(r[code]) for r in rows)
    keys = [str(r[code]) for r in rows]
    assert keys == sorted(keys, reverse=newest_first)


def _bar(sfx, price=""):
    prices = " ".join(f"F2000{k}{sfx}{price}" for k in "5678")
    return (f"F20004{sfx} F20044{sfx}:d F16013:s {prices} F20010{sfx} F20011{sfx} F20012{sfx} "
            f"F20013{sfx} F20019{sfx}{price} F20041{sfx}:f F20046{sfx}")


# Field codes per path; ":s" text, ":f" float, ":d" a date in any form, otherwise integer.
FIELDS = {
    "/stock/m001/code_info": "F16012:s F16013:s F16002:s F16004:s F34501:s F18070",
    "/stock/m003/code_info": "F16012:s F16013:s F16002:s F16004:s F34501:s F18070",
    "/stock/m002/code_info": "F16013:s F16002:s F16004:s",
    "/stock/m004/code_info": "F16013:s F16002:s F16004:s",
    "/stock/m008/code_info": "F16012:s F16013:s F16002:s F16004:s",
    "/stock/m001/hist_info": "F12506:d F16013:s F15009 F15010 F15011 F15001 F15015 F15023 F15472 "
                             "F15004:f F15006 F16073:s F30704 F30705 F30706 F30700 F30701 F30702:f "
                             "F30703:s F15028 F16143",
    "/stock/m003/mass_hist_info": "F12506:d F16013:s F15001 F30712 F15015 F33371 F33372 F33373 F30600 "
                                  "F15292 F15041 F30718 F30601 F30696 F15085",
    "/stock/m001/short_hist_info": "F12506:d F16013:s F15015 F15023 F33094 F33095 F19296 F19297 "
                                   "F19298:f F33291",
    "/stock/m003/loan_hist_info": "F12506:d F16013:s F34929 F34930 F14214 F31813 F14212 F14216 F14213 F14215",
    "/stock/m001/credit_hist_info": "F12506:d F16013:s F34529 F34530 F34531 F34532 F14218 F14219 F14090 "
                                    "F14076 F34533:f F34534:f F34523 F34524 F34525 F34526 F14221 F14222 "
                                    "F14081 F14077 F34527:f F34528:f",
    "/stock/m004/hist_info": "F12506:d F16013:s F15009:f F15010:f F15011:f F15001:f F15015 F15023 "
                             "F15472:f F15004:f F15006 F15028 F16143 F06023:f F30812 F18417 F33094 F33095",
    "/stock/m002/invest_hist_info": "F12506:d F16013:s " + " ".join(
        f"{stem}_{s}" for stem in ("F06508", "F06511")
        for s in ("08", "10", "11", "09", "01", "02", "03", "04", "05", "06", "13", "07", "14", "15")),
    "/stock/m008/hist_info": "F12506:d F16013:s F15009 F15010 F15011 F15001 F15015 F15023 F15472 "
                             "F15004:f F15006 F16073:s F15028 F16143",
    "/stock/m001/intra_date": _bar("_02"),
    "/stock/m003/intra_info": _bar("_01"),
    "/stock/m002/intra_info": _bar("_01", ":f"),
    "/stock/m008/intra_info": _bar("_01"),
}
JCODE = {"m001": REFERENCE_SYMBOL, "m003": LIMIT_SYMBOL, "m002": "1", "m004": "1", "m008": "74401777"}


@pytest.mark.parametrize("path", FIELDS)
def test_every_field_of_the_column_specifications_is_answered(srv, path):
    srv.today = D(2023, 6, 16)
    prefix, endpoint = path.split("/")[2:]
    fields = {} if endpoint == "code_info" else {"jcode": JCODE[prefix]}
    if endpoint.endswith("hist_info"):
        fields.update(SPAN)
    if endpoint == "intra_date":
        fields["edate"] = "20230102"
    rows = results(srv, path, **fields)
    assert rows
    for entry in FIELDS[path].split():
        code, _, kind = entry.partition(":")
        for r in rows:
            v = r[code]
            if kind == "s":
                assert isinstance(v, str), (code, v)
            elif kind == "f":
                assert isinstance(v, (int, float)) and not isinstance(v, bool), (code, v)
            elif kind == "":
                assert type(v) is int, (code, v)


def test_investor_nets_and_balances_add_up(srv):
    for r in results(srv, "/stock/m002/invest_hist_info", jcode="1", **SPAN):
        for stem in ("F06508", "F06511"):
            v = {s: r[f"{stem}_{s}"] for s in ("01", "02", "03", "04", "05", "06", "07", "08", "09",
                                               "10", "11", "13", "14", "15")}
            assert v["08"] == sum(v[s] for s in ("01", "02", "03", "04", "05", "06", "13", "07"))
            assert v["11"] == v["14"] + v["15"]
            assert v["08"] + v["10"] + v["11"] + v["09"] == 0
    loans = sorted(results(srv, "/stock/m001/loan_hist_info", jcode=REFERENCE_SYMBOL, **SPAN),
                   key=lambda r: r["F12506"])
    for prev, r in zip(loans, loans[1:]):
        assert r["F31813"] == prev["F14212"]
        assert r["F14212"] == r["F31813"] + r["F14214"] == r["F31813"] + r["F34929"] - r["F34930"]
    credit = results(srv, "/stock/m001/credit_hist_info", jcode=REFERENCE_SYMBOL, **SPAN)
    for prev, r in zip(credit, credit[1:]):
        assert r["F14090"] == prev["F14090"] + r["F14218"] == prev["F14090"] + r["F34529"] - r["F34531"]
        assert r["F14081"] == prev["F14081"] + r["F14221"]


def test_listings(srv):
    kospi = results(srv, "/stock/m001/code_info")
    kosdaq = results(srv, "/stock/m003/code_info")
    by_code = {r["F16013"]: r for r in kospi + kosdaq}
    assert len(by_code) == len(kospi) + len(kosdaq) and len(kospi) >= 30 and len(kosdaq) >= 20
    assert {REFERENCE_SYMBOL, SPLIT_SYMBOL} <= {r["F16013"] for r in kospi}
    assert LIMIT_SYMBOL in {r["F16013"] for r in kosdaq}
    assert by_code["069500"]["F34501"] == "EF" and by_code[REFERENCE_SYMBOL]["F34501"] == "ST"
    assert by_code[REFERENCE_SYMBOL]["F16012"] == "KR7005930003"
    assert any(r["F16002"] != r["F16002"].strip() for r in kospi)   # names to be cleaned
    assert [r["F16012"] for r in kospi] != sorted(r["F16012"] for r in kospi)
    assert results(srv, "/stock/m002/code_info")[0]["F16013"] == "1"
    assert results(srv, "/stock/m004/code_info")[0]["F16013"] == "1"
    funds = results(srv, "/stock/m008/code_info")
    assert "74401777" in {r["F16013"] for r in funds}
    assert all(len(r["F16013"]) == 8 for r in funds)


# ------------------------------------------------------------------ bars

def _minutes(t):
    return t // 1000000 * 60 + t // 10000 % 100


@pytest.mark.parametrize("symbol, prefix, day", [
    (REFERENCE_SYMBOL, "m001", D(2023, 6, 16)),
    (SPLIT_SYMBOL, "m001", D(2023, 6, 9)),       # before the split: traded prices
    (LIMIT_SYMBOL, "m003", UPPER_LIMIT_DAYS[0]),
])
def test_minute_bars_make_up_the_day(srv, symbol, prefix, day):
    (d,) = daily(srv, symbol, day, day, prefix)
    bars = results(srv, f"/stock/{prefix}/intra_date", jcode=symbol, edate=ymd(day))
    times = [b["F20004_02"] for b in bars]
    assert times[0] == 9000000 and times[-1] == 15300000 and len(bars) == 381
    assert times == sorted(set(times)) and {t % 100 for t in times} == {0}
    assert all(b["F20044_02"] == int(ymd(day)) for b in bars)
    assert bars[0]["F20005_02"] == d["F30704"] and bars[-1]["F20008_02"] == d["F30700"]
    assert max(b["F20006_02"] for b in bars) == d["F30705"]
    assert min(b["F20007_02"] for b in bars) == d["F30706"]
    base = d["F30700"] - d["F30701"]
    acc = 0
    for b in bars:
        acc += b["F20010_02"]
        assert b["F20012_02"] == acc
        assert b["F20019_02"] == b["F20008_02"] - base
        assert b["F20007_02"] <= min(b["F20005_02"], b["F20008_02"]) <= max(
            b["F20005_02"], b["F20008_02"]) <= b["F20006_02"]
    assert bars[-1]["F20046_02"] == d["F15006"]


def test_current_day_bars_are_the_last_session_and_match_the_minutes(srv):
    srv.today = D(2023, 6, 18)      # a Sunday: the current session is Friday's
    ten = results(srv, "/stock/m001/intra_info", jcode=REFERENCE_SYMBOL)
    assert {b["F20044_01"] for b in ten} == {"20230616"}
    ten.sort(key=lambda b: b["F20004_01"])
    assert ten[0]["F20004_01"] == 9000000 and ten[1]["F20004_01"] % 1000 == 0
    minutes = {}
    for b in ten:
        m = minutes.setdefault(_minutes(b["F20004_01"]), [b["F20005_01"], b["F20006_01"],
                                                           b["F20007_01"], 0, 0])
        m[1], m[2] = max(m[1], b["F20006_01"]), min(m[2], b["F20007_01"])
        m[3], m[4] = b["F20008_01"], m[4] + b["F20010_01"]
    ones = results(srv, "/stock/m001/intra_date", jcode=REFERENCE_SYMBOL, edate="20230616")
    assert [[b[f"F2000{k}_02"] for k in "5678"] + [b["F20010_02"]] for b in ones] == [
        minutes[k] for k in sorted(minutes)]
    assert results(srv, "/stock/m001/intra_date", jcode=REFERENCE_SYMBOL, edate="20230617") == []


# ------------------------------------------------------------------ command line and plugin

def test_command_line_server_serves_the_same_data(srv, tmp_path):
    proc = subprocess.Popen([sys.executable, "-m", "orbit_standin", "--port", "0"],
                            cwd=STANDIN_DIR, stdout=subprocess.PIPE, text=True)
    killer = threading.Timer(30, proc.kill)
    killer.start()
    try:
        lines = dict(proc.stdout.readline().strip().split("=", 1) for _ in range(2))
        assert set(lines) == {"ORBIT_URL", "ORBIT_CA"}
        span = [("jcode", SPLIT_SYMBOL), ("sdate", "20230601"), ("edate", "20230630")]
        r = requests.post(lines["ORBIT_URL"] + "/stock/m001/hist_info", data=CREDS + span,
                          verify=lines["ORBIT_CA"], timeout=10)
        assert r.json() == post(srv, "/stock/m001/hist_info", *span).json()
        proc.send_signal(signal.SIGTERM)
        assert proc.wait(timeout=10) == 0
        assert not os.path.exists(lines["ORBIT_CA"])
    finally:
        killer.cancel()
        proc.kill()
        proc.stdout.close()


def test_pytest_plugin_wires_the_package_and_restores_it(tmp_path):
    core = tmp_path / "halvik" / "data"
    core.mkdir(parents=True)
    (tmp_path / "halvik" / "__init__.py").write_text("")
    (core / "__init__.py").write_text("")
    (core / "_core_.py").write_text('API_URL = "https://orbit.invalid"\n')
    (tmp_path / "conftest.py").write_text(textwrap.dedent("""
        import json, os
        pytest_plugins = ["orbit_standin.pytest_plugin"]

        def pytest_sessionfinish(session, exitstatus):
            import halvik.data._core_ as core
            keys = ("REQUESTS_CA_BUNDLE", "HALVIK_CUST_ID", "HALVIK_AUTH_KEY")
            with open("after.json", "w") as fh:
                json.dump({"url": core.API_URL, "env": [os.environ.get(k) for k in keys]}, fh)
    """))
    (tmp_path / "test_inner.py").write_text(textwrap.dedent("""
        import os, requests
        import halvik.data._core_ as core

        def test_wired(orbit_clean):
            assert core.API_URL == orbit_clean.base_url
            assert os.environ["REQUESTS_CA_BUNDLE"] == orbit_clean.ca_file
            form = {"cust_id": os.environ["HALVIK_CUST_ID"], "auth_key": os.environ["HALVIK_AUTH_KEY"]}
            assert requests.post(core.API_URL + "/stock/m001/code_info", data=form).json()["success"]
            orbit_clean.set_fault("*", "drop")

        def test_clean_between_tests(orbit_clean, orbit):
            assert orbit_clean is orbit and orbit.requests == []
            form = {"cust_id": "test-user", "auth_key": "test-key-0000"}
            assert requests.post(core.API_URL + "/stock/m002/code_info", data=form).json()["success"]
    """))
    env = {k: v for k, v in os.environ.items()
           if k not in ("REQUESTS_CA_BUNDLE", "HALVIK_CUST_ID", "HALVIK_AUTH_KEY", "PYTEST_ADDOPTS")}
    env["PYTHONPATH"] = os.pathsep.join([STANDIN_DIR, str(tmp_path)])
    run = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "test_inner.py"],
                         cwd=tmp_path, env=env, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr
    after = json.loads((tmp_path / "after.json").read_text())
    assert after == {"url": "https://orbit.invalid", "env": [None, None, None]}
