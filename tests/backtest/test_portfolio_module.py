"""Loading of the portfolio module: its imports, public names, signatures,
defaults fixed at loading and names looked up at call time."""

import inspect
import os
import subprocess
import sys

import pytest

import halvik as hv
from halvik.analysis.stock.backtest import fixvals
from halvik.analysis.stock.backtest import portfolio as pf
from halvik.analysis.stock.backtest import solobook as sb


def test_public_names_and_wildcard_import():
    assert pf.__all__ == ["backtest_stock_port_daily", "backtest_update_stock_port_daily"]
    ns = {}
    exec("from halvik.analysis.stock.backtest.portfolio import *", ns)
    assert sorted(k for k in ns if k != "__builtins__") == sorted(pf.__all__)
    assert hv.backtest_stock_port_daily is pf.backtest_stock_port_daily
    assert hv.backtest_update_stock_port_daily is pf.backtest_update_stock_port_daily
    # the wildcard imports bind the neighbours' names
    assert pf.backtest_update_stock_daily is sb.backtest_update_stock_daily
    assert pf.EMPTY_DF_RESULT is fixvals.EMPTY_DF_RESULT
    for name in ("interpolate_df_result", "calc_df_result_total", "daily_stock", "get_logger",
                 "calc_init_cash_from_df_result", "Counter", "reduce", "copy", "cast", "np", "pd"):
        assert hasattr(pf, name), name


def test_signatures_and_defaults():
    run = inspect.signature(pf.backtest_stock_port_daily)
    assert list(run.parameters) == [
        "order", "start_date", "end_date", "init_cash", "close_on_end", "allow_loan", "broker_fee_percent",
        "exchange_fee_percent", "trade_tax_percent", "slippage_tick", "return_position", "use_notadj", "logger",
        "logname", "logpath", "loglevel", "return_logger"]
    assert pf.backtest_stock_port_daily.__defaults__ == (None, None, 0, False, False, 0.0, 0.0, 0.0, 0, False,
                                                         False, None, None, None, None, False)
    assert pf.backtest_stock_port_daily.__kwdefaults__ is None
    assert [type(v) for v in pf.backtest_stock_port_daily.__defaults__[5:8]] == [float] * 3
    upd = inspect.signature(pf.backtest_update_stock_port_daily)
    assert list(upd.parameters)[:5] == ["symbols_and_orders", "date", "dict_df_result", "dict_df_position",
                                        "init_cash"]
    assert len(upd.parameters) == 17
    assert pf.backtest_update_stock_port_daily.__defaults__ == (None, None, 0, False, False, 0.0, 0.0, 0.0, 0,
                                                                False, None, None, None, None, False)
    assert upd.parameters["symbols_and_orders"].annotation == "list[tuple[str, int]]"
    assert upd.return_annotation == ("tuple[dict[str, pd.DataFrame], dict[str, pd.DataFrame]] | "
                                     "tuple[dict[str, pd.DataFrame], dict[str, pd.DataFrame], logging.Logger]")
    fill = inspect.signature(pf.interpolate_df_result)
    assert [p.annotation for p in fill.parameters.values()] == ["pd.DataFrame", "pd.DataFrame", "list[DATE_IN]"]
    assert pf.interpolate_df_result.__doc__ is None
    assert pf.calc_df_result_total.__annotations__ == {"dict_df_result": "dict[str, pd.DataFrame]",
                                                       "init_cash": "int", "return": "pd.DataFrame"}
    assert pf.calc_df_result_total.__doc__.startswith("복수 종목의 백테스트 결과 데이터프레임의 성과를 합산하는 함수")
    assert pf.backtest_stock_port_daily.__doc__.startswith("주식 포트폴리오의 일간기준 백테스트 수행")
    assert pf.backtest_update_stock_port_daily.__doc__.startswith(
        "복수 주식의 일간기준 백테스트 결과를 하루 단위로 업데이트하는 함수")
    assert "##### 예제 코드" in pf.backtest_update_stock_port_daily.__doc__


@pytest.mark.parametrize("target", [fixvals, pf], ids=["fixvals", "portfolio"])
def test_defaults_are_fixed_at_loading(monkeypatch, target):
    monkeypatch.setattr(target, "BACKTEST_BROKER_FEE_PERCENT", 0.015)
    assert pf.backtest_stock_port_daily.__defaults__[5] == 0.0
    assert pf.backtest_update_stock_port_daily.__defaults__[5] == 0.0


@pytest.mark.parametrize(
    "call",
    [
        lambda: pf.backtest_stock_port_daily(),
        lambda: pf.backtest_stock_port_daily(*range(18)),
        lambda: pf.backtest_update_stock_port_daily([]),
        lambda: pf.calc_df_result_total({}, 0, 1),
        lambda: pf.interpolate_df_result(None, None, [], dates=[]),
    ],
)
def test_binding_errors(call):
    with pytest.raises(TypeError):
        call()


def test_loading_alone_loads_its_neighbours_in_order():
    names = ["halvik.data.stock.daily", "halvik.analysis.stock.backtest.fixvals",
             "halvik.analysis.stock.backtest.splitmerge", "halvik.analysis.stock.backtest.solobook"]
    code = ("import sys; import halvik.analysis.stock.backtest.portfolio; ks = list(sys.modules); "
            f"print([ks.index(n) for n in {names!r}])")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=os.environ, check=True)
    order = eval(out.stdout)
    assert order == sorted(order)
