"""The README's examples of testing code that uses halvik and of backtesting
on one's own prices, run as written.  Each block fenced as ```python FILE is
written to FILE in a fresh directory, whose tests run under pytest in a new
interpreter, pointed at the stand-in as a user's are at the service; and the
README's replacement of the backtests' prices gives the same backtests on
the stand-in's own prices as the package's look-up."""

import ast
import datetime as dt
import importlib.util
import os
import pathlib
import re
import subprocess
import sys
import urllib.parse
import xml.etree.ElementTree as ET

import pandas as pd
import pytest
import yaml

import halvik as hv
from orbit_standin import instruments

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
EXAMPLE = re.compile(r"^```python ([\w.]+)\n(.*?)^```$", re.M | re.S)


def readme_examples():
    files = {}
    for name, body in EXAMPLE.findall(README.read_text(encoding="utf-8")):
        assert name not in files, f"two README examples write {name}"
        files[name] = body
    return files


def example_tests(files):
    """module.test_name of every test function of the example test files."""
    return {
        f"{name[:-3]}.{node.name}"
        for name, body in files.items() if name.startswith("test_")
        for node in ast.parse(body).body
        if isinstance(node, ast.FunctionDef) and node.name.startswith("test_")
    }


@pytest.fixture(scope="module")
def project(tmp_path_factory):
    root = tmp_path_factory.mktemp("readme")
    files = readme_examples()
    for name, body in files.items():
        (root / name).write_text(body, encoding="utf-8")
    return root, files


def run_pytest(root, orbit):
    """The example tests' outcomes by module.test_name, run as a user runs
    them: their own pytest session, the account, the certificate and the
    address in the environment."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTEST_")}
    env.pop("HALVIK_CREDENTIALS", None)
    env.update(HALVIK_API_URL=orbit.base_url, HALVIK_CUST_ID=orbit.cust_id,
               HALVIK_AUTH_KEY=orbit.auth_key, REQUESTS_CA_BUNDLE=orbit.ca_file)
    report = root / "report.xml"
    out = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                          f"--junitxml={report}", "."],
                         cwd=root, env=env, capture_output=True, text=True, timeout=600)
    outcomes = {}
    for case in ET.parse(report).getroot().iter("testcase"):
        failed = [child.tag for child in case if child.tag in ("failure", "error", "skipped")]
        outcomes[f"{case.get('classname')}.{case.get('name')}"] = failed[0] if failed else "passed"
    return outcomes, out.stdout + out.stderr


def test_the_examples_run_as_written(project, orbit_clean):
    root, files = project
    assert {"test_recorded.py", "test_offline.py", "test_backtests.py", "own_prices.py"} <= set(files)
    expected = example_tests(files)

    # first run: the recorder takes its answers from the service; nothing else
    # reaches it (the failures are the doubles', the backtests price from the
    # test's own table)
    outcomes, output = run_pytest(root, orbit_clean)
    assert outcomes == dict.fromkeys(expected, "passed"), output
    cassettes = list((root / "cassettes").glob("*.yaml"))
    assert [c.name for c in cassettes] == ["test_rsi_of_january.yaml"]
    text = cassettes[0].read_text(encoding="utf-8")
    assert orbit_clean.auth_key not in text and orbit_clean.cust_id not in text
    recorded = [urllib.parse.urlsplit(i["request"]["uri"]).path
                for i in yaml.safe_load(text)["interactions"]]
    assert recorded and [r["path"] for r in orbit_clean.requests] == recorded

    # second run: the recorded answers replayed, and not one query sent
    orbit_clean.clear_requests()
    outcomes, output = run_pytest(root, orbit_clean)
    assert outcomes == dict.fromkeys(expected, "passed"), output
    assert orbit_clean.requests == []


def test_one_plain_example_for_the_user_check():
    """tools/user_check.py runs the one README example fenced as plain
    ```python that imports halvik; the examples above are fenced with their
    file names and stay out of it."""
    plain = [b for b in re.findall(r"```python\n(.*?)```", README.read_text(encoding="utf-8"), re.S)
             if "import halvik" in b]
    assert len(plain) == 1


# --- the README's prices against the package's own ----------------------------

@pytest.fixture(scope="module")
def own_prices(project):
    root, _ = project
    spec = importlib.util.spec_from_file_location("readme_own_prices", root / "own_prices.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


LIMIT, SPLIT, REF = instruments.LIMIT_SYMBOL, instruments.SPLIT_SYMBOL, instruments.REFERENCE_SYMBOL
UP, DOWN = instruments.UPPER_LIMIT_DAYS[0], instruments.LOWER_LIMIT_DAYS[0]


@pytest.fixture(scope="module")
def stand_in_prices(orbit):
    """The stand-in's prices, cut to the columns the README says the
    backtests read: a limit stock, a split stock and an ordinary one."""
    tables = [hv.daily_stock(code, "20230301", "20230630")[["DATE", "SYMBOL", "CLOSE", "CLOSE_NOTADJ", "CHG_TYPE"]]
              for code in (REF, LIMIT, SPLIT)]
    return pd.concat(tables, ignore_index=True)


def days(*pairs):
    return pd.DataFrame({"DATE": [d for d, _ in pairs], "ORDER": [q for _, q in pairs]})


# the strategies check the README's word on the day they are given
def around_limits(symbol, date, df_result, df_position, logger):
    assert type(date) is dt.date
    return {UP - dt.timedelta(days=1): 5, UP: 3, DOWN: -2, DOWN + dt.timedelta(days=1): -4}.get(date, 0)


def both_stocks(date, dict_df_result, dict_df_position, logger):
    assert type(date) is dt.date
    if date in (UP, DOWN + dt.timedelta(days=1)):
        return [(LIMIT, 4 if date == UP else -2), (REF, 3)]
    return None


D = pd.Timestamp
RUNS = {
    # refused at the upper and the lower limit (CHG_TYPE), booked around them
    "limit days": lambda: hv.backtest_stock_daily(
        LIMIT, days((D(UP) - pd.Timedelta(days=1), 5), (D(UP), 3), (D(DOWN), -2), (D(DOWN) + pd.Timedelta(days=1), -4)),
        init_cash=10_000_000, return_position=True),
    "strategy": lambda: hv.backtest_stock_daily(LIMIT, around_limits, "20230310", "20230331",
                                                init_cash=10_000_000, return_position=True),
    # priced with CLOSE_NOTADJ across the split
    "unadjusted": lambda: hv.backtest_stock_daily(
        SPLIT, days((D(instruments.SPLIT_DATE) - pd.Timedelta(days=7), 10), (D(instruments.SPLIT_DATE) + pd.Timedelta(days=7), -10)),
        init_cash=10_000_000, use_notadj=True, close_on_end=True),
    "portfolio": lambda: hv.backtest_stock_port_daily(
        pd.DataFrame({"DATE": [D(UP), D(UP), D(DOWN), D("2023-04-03")], "SYMBOL": [LIMIT, REF, LIMIT, REF],
                      "ORDER": [4, 3, -2, -1]}),
        init_cash=10_000_000, return_position=True),
    "portfolio strategy": lambda: hv.backtest_stock_port_daily(both_stocks, "20230310", "20230331",
                                                               init_cash=10_000_000),
}


def assert_same(ours, theirs):
    if isinstance(theirs, tuple):
        assert isinstance(ours, tuple) and len(ours) == len(theirs)
        for a, b in zip(ours, theirs):
            assert_same(a, b)
    elif isinstance(theirs, dict):
        assert list(ours) == list(theirs)
        for key in theirs:
            assert_same(ours[key], theirs[key])
    else:
        pd.testing.assert_frame_equal(ours, theirs)


@pytest.mark.filterwarnings("ignore")  # the refusals' warnings, the same either way
@pytest.mark.parametrize("run", RUNS.values(), ids=RUNS.keys())
def test_own_prices_give_the_packages_backtests(own_prices, stand_in_prices, run):
    theirs = run()
    with own_prices.backtests_on(stand_in_prices):
        ours = run()
    assert_same(ours, theirs)
    # and the package's own look-ups are back after the block
    import halvik._utils as utils
    import halvik.data.stock.daily as daily
    from halvik.analysis.stock.backtest import portfolio, solobook

    for module in (solobook, portfolio):
        assert module.daily_stock is daily.daily_stock
        assert module._get_stock_symbols is utils._get_stock_symbols
