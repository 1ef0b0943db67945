"""solobook as a module: what loading it binds, the defaults it fixes and
the process-wide warning settings it leaves."""

import os
import subprocess
import sys
import pytest


@pytest.fixture(scope="module")
def sb():
    from halvik.analysis.stock.backtest import solobook

    return solobook


def test_public_and_private_names(sb):
    namespace = {}
    exec("from halvik.analysis.stock.backtest.solobook import *", namespace)
    namespace.pop("__builtins__")
    assert list(namespace) == sb.__all__
    assert "backtest_update_stock_daily" in sb.__all__ and "_backtest_update_stock_daily" not in sb.__all__
    for name in ("_backtest_update_stock_daily", "BACKTEST_SLIPPAGE_TICK", "EMPTY_DF_RESULT", "handle_stock_split",
                 "handle_stock_merge", "daily_stock", "ticksize", "get_logger", "calc_init_cash_from_df_result",
                 "HalvikNotTradingDay", "make_subplots", "go", "OrderedDict", "copy", "cast"):
        assert hasattr(sb, name), name
    assert sb.__doc__ is None


def test_signatures_and_help(sb):
    update, day = sb.backtest_update_stock_daily, sb._backtest_update_stock_daily
    assert update.__defaults__ == (0, None, None, None, 0, False, False, 0.0, 0.0, 0.0, 0, False, None, None, None,
                                   None, False)
    assert all(type(update.__defaults__[i]) is float for i in (7, 8, 9))
    assert update.__code__.co_varnames[:18] == (
        "symbol", "order", "date", "df_result", "df_position", "init_cash", "trade_close", "allow_loan",
        "broker_fee_percent", "exchange_fee_percent", "trade_tax_percent", "slippage_tick", "use_notadj", "logger",
        "logname", "logpath", "loglevel", "return_logger")
    assert update.__annotations__["date"] == "DATE_IN"
    assert update.__annotations__["return"] == ("tuple[pd.DataFrame, pd.DataFrame] | "
                                                "tuple[pd.DataFrame, pd.DataFrame, logging.Logger]")
    assert update.__doc__.startswith("단일 주식의 일간기준 백테스트 결과를 하루 단위로 업데이트하는 함수")
    assert day.__defaults__ is None and day.__code__.co_argcount == 14
    assert day.__annotations__ == {
        "date_dt": "dt.date", "symbol": "str", "order": "int", "price": "int", "df_result": "pd.DataFrame",
        "df_position": "pd.DataFrame", "init_cash": "int", "trade_close": "bool", "allow_loan": "bool",
        "broker_fee_percent": "float", "exchange_fee_percent": "float", "trade_tax_percent": "float",
        "slippage_tick": "int", "logger": "logging.Logger", "return": "tuple[pd.DataFrame, pd.DataFrame]"}
    assert day.__doc__ == "단일 주식의 일간기준 백테스트 결과를 업데이트하는 내부 함수"


def test_defaults_do_not_follow_the_constants(sb, monkeypatch):
    from halvik.analysis.stock.backtest import fixvals

    monkeypatch.setattr(fixvals, "BACKTEST_BROKER_FEE_PERCENT", 1.0)
    monkeypatch.setattr(sb, "BACKTEST_BROKER_FEE_PERCENT", 1.0)
    assert sb.backtest_update_stock_daily.__defaults__[7] == 0.0


def test_warnings_after_loading():
    # The HTTP library's warnings stay off; a refusal's warning is not shown
    # (loading the data modules ignores every warning), its log line is written.
    code = ("import warnings, urllib3, logging, sys\n"
            "from halvik.analysis.stock.backtest import solobook as sb\n"
            "warnings.warn('insecure', urllib3.exceptions.InsecureRequestWarning)\n"
            "logger = logging.getLogger('t'); logger.addHandler(logging.StreamHandler(sys.stdout))\n"
            "sb._backtest_update_stock_daily(sb.dt.date(2023, 1, 2), 'X', -1, 1, sb.EMPTY_DF_RESULT,\n"
            "    sb.EMPTY_DF_POSITION, 0, False, False, 0.0, 0.0, 0.0, 0, logger)\n")
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=dict(os.environ))
    assert run.returncode == 0 and run.stderr == ""
    assert run.stdout.splitlines()[0] == "[2023-01-02] <HalvikNotAllowShort> 공매도 금지 오류: 매도 수량이 현재 보유수량보다 큼"


@pytest.mark.parametrize("value,error", [("1.0", "TypeError: Expected int, got float"),
                                         ("True", "TypeError: Expected int, got bool")])
def test_a_slippage_default_that_is_not_an_int_fails_the_load(value, error):
    code = ("import halvik.analysis.stock.backtest.fixvals as f\n"
            f"f.BACKTEST_SLIPPAGE_TICK = {value}\n"
            "import halvik.analysis.stock.backtest.solobook\n")
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=dict(os.environ))
    assert run.returncode != 0 and run.stderr.strip().splitlines()[-1] == error
