"""Loading of halvik.data.stock.sum: its namespace, function objects, help-text
table and argument binding."""
import ctypes
import inspect
import subprocess
import sys
import textwrap
import traceback

import pytest

import halvik.data.stock.sum as m

NAME = "halvik.data.stock.sum"
PUBLIC = ["sum_broker_stocks", "sum_block_stocks", "sum_short_stocks", "sum_investor_stocks"]
LINES = {"sum_broker_stocks": 30, "sum_block_stocks": 170, "sum_short_stocks": 308,
         "_sum_investor_stocks_today": 400, "sum_investor_stocks": 649}
NAMESPACE = ["__module_order__", "__all__", "np", "pd", "_date2dt_startend", "call_api", "DATE_IN",
             "dict_order_key", "sum_broker_stocks", "sum_block_stocks", "sum_short_stocks",
             "_sum_investor_stocks_today", "sum_investor_stocks", "__test__"]
PERIOD_ANN = {"start_date": "DATE_IN", "end_date": "DATE_IN", "market": "str | None",
              "return": "pd.DataFrame"}


def test_namespace_in_order():
    names = [k for k in vars(m) if not (k.startswith("__") and k.endswith("__"))
             or k in ("__module_order__", "__all__", "__test__")]
    assert names == NAMESPACE
    assert m.__module_order__ == 7 and m.__all__ == PUBLIC
    assert list(m.dict_order_key.items()) == [
        ("VOLUME", "F15015"), ("AMOUNT", "F15023"), ("MARKETCAP", "F15028"), ("CHG_PCT", "F15004"),
        ("CLOSE", "F15001")]
    import numpy, pandas
    from halvik._utils import _date2dt_startend
    from halvik.data._core_ import call_api
    from halvik.types import DATE_IN
    assert (m.np, m.pd, m._date2dt_startend, m.call_api, m.DATE_IN) == (
        numpy, pandas, _date2dt_startend, call_api, DATE_IN)
    assert m.__doc__ == ("halvik.data.stock.sum 모듈은 주식 전종목의 공매도/대량매매/회원사/투자자 등의 "
                         "기간집계 정보를 제공합니다.\n\n")


def test_wildcard_import_brings_the_four_public_functions():
    ns = {}
    exec(f"from {NAME} import *", ns)
    assert sorted(k for k in ns if k != "__builtins__") == sorted(PUBLIC)


def test_test_table_holds_the_help_texts_with_examples():
    assert list(m.__test__) == [f"{n} (line {LINES[n]})" for n in PUBLIC]
    for key, doc in m.__test__.items():
        fn = getattr(m, key.split(" ")[0])
        assert doc == fn.__doc__ and ">>> import halvik as hv" in doc
    assert ">>>" not in m._sum_investor_stocks_today.__doc__


@pytest.mark.parametrize("name", list(LINES))
def test_function_objects(name):
    fn = getattr(m, name)
    assert fn.__name__ == fn.__qualname__ == name and fn.__module__ == NAME
    assert fn.__globals__ is vars(m)
    assert fn.__code__.co_filename == "halvik/data/stock/sum" and fn.__code__.co_firstlineno == LINES[name]
    assert fn.__kwdefaults__ is None
    sig = inspect.signature(fn)
    if name == "_sum_investor_stocks_today":
        assert fn.__defaults__ == (None,)
        assert fn.__annotations__ == {"market": "str | None", "return": "pd.DataFrame"}
        assert list(sig.parameters) == ["market"]
    else:
        assert fn.__defaults__ == (None, None, None)
        assert list(fn.__annotations__.items()) == list(PERIOD_ANN.items())
        assert list(sig.parameters) == ["start_date", "end_date", "market"]
    for p in sig.parameters.values():
        assert p.kind is p.POSITIONAL_OR_KEYWORD and p.default is None
        assert p.annotation == PERIOD_ANN[p.name]   # the texts, never evaluated
    assert sig.return_annotation == "pd.DataFrame"


def test_help_text_heads():
    assert m.sum_investor_stocks.__doc__.startswith(
        "전종목의 투자자 기간합산 정보를 반환하는 함수\n\n    기간을 설정하지 않으면 당일 투자자 정보 출력\n"
        "    당일 투자자 정보는 하루 두 번 (15:30 이후, 18:00 이후) 업데이트\n")
    assert m._sum_investor_stocks_today.__doc__.startswith(
        "전종목 당일 투자자 정보를 반환하는 함수\n\n    하루 두 번 (15:30 이후, 18:00 이후) 업데이트\n")
    assert m.sum_broker_stocks.__doc__.startswith("회원사별 매매집계 기간합산 정보를 반환하는 함수")
    assert m.sum_block_stocks.__doc__.startswith("종목별 대량매매 기간합산 정보를 반환하는 함수")
    assert m.sum_short_stocks.__doc__.startswith("종목별 공매도 기간합산 정보를 반환하는 함수")
    doc = m.sum_investor_stocks.__doc__
    assert "| VOLUME_BUY_ALL | 매수 거래량 총합계 | np.int64 |" in doc
    assert "| AMOUNT_NET_FOR_ETC | 순매수 거래대금 외인-기타 | np.int64 |" in doc
    assert "| VOLUME_NET_INS_SEC | 순매수 거래량 기관 - 금융투자 | np.int64 |" in doc
    assert "| START_DATE | 기간시작일 | str |" in doc
    assert doc.count(" | np.int64 |") == 88 and "_NET_ALL" not in doc
    assert '>>> hv.sum_investor_stocks("2024-01-02", "2024-01-05", "코스닥")' in doc
    assert "| BROKER | 회원사 코드 | str |" in m.sum_broker_stocks.__doc__
    assert "| PREHOUR_CLOSING | 장전 시간외 종가 거래량 (08:30~08:40) | int64 |" in m.sum_block_stocks.__doc__


BINDING = [
    ("sum_investor_stocks", (1, 2, 3, 4), {},
     "sum_investor_stocks() takes at most 3 positional arguments (4 given)"),
    ("_sum_investor_stocks_today", ("코스닥", 2), {},
     "_sum_investor_stocks_today() takes at most 1 positional argument (2 given)"),
    ("sum_investor_stocks", ("20240102",), {"start_date": "20240102"},
     "sum_investor_stocks() got multiple values for keyword argument 'start_date'"),
    ("sum_investor_stocks", (), {"Start_date": "20240102"},
     "sum_investor_stocks() got an unexpected keyword argument 'Start_date'"),
    ("sum_investor_stocks", (), {"markt": "코스닥"},
     "sum_investor_stocks() got an unexpected keyword argument 'markt'"),
    ("_sum_investor_stocks_today", (), {"start_date": None},
     "_sum_investor_stocks_today() got an unexpected keyword argument 'start_date'"),
    ("sum_block_stocks", (None, None, None, None), {},
     "sum_block_stocks() takes at most 3 positional arguments (4 given)"),
    ("sum_broker_stocks", (None,), {"start_date": None},
     "sum_broker_stocks() got multiple values for keyword argument 'start_date'"),
    ("sum_short_stocks", (), {"end": None},
     "sum_short_stocks() got an unexpected keyword argument 'end'"),
]


@pytest.mark.parametrize("name,args,kwargs,message", BINDING)
def test_binding_errors_come_before_any_work(monkeypatch, name, args, kwargs, message):
    touched = []
    monkeypatch.setattr(m, "_date2dt_startend", lambda *a: touched.append(a))
    monkeypatch.setattr(m, "call_api", lambda *a, **k: touched.append(a))
    with pytest.raises(TypeError) as info:
        getattr(m, name)(*args, **kwargs)
    assert str(info.value) == message and touched == []
    entry = traceback.extract_tb(info.value.__traceback__)[-1]
    assert (entry.name, entry.filename, entry.lineno) == (f"{NAME}.{name}", "halvik/data/stock/sum", LINES[name])


def test_keyword_names_must_be_text():
    # the call syntax refuses such keywords itself; a vector call hands them over
    call = ctypes.pythonapi.PyObject_Vectorcall
    call.restype = ctypes.py_object
    call.argtypes = [ctypes.py_object, ctypes.POINTER(ctypes.py_object), ctypes.c_size_t, ctypes.py_object]
    values = (ctypes.py_object * 1)("코스닥")
    with pytest.raises(TypeError, match=r"^sum_investor_stocks\(\) keywords must be strings$"):
        call(m.sum_investor_stocks, values, 0, (1,))


def test_module_object_stays_for_the_process():
    fn = m.sum_investor_stocks
    del sys.modules[NAME]
    try:
        import halvik.data.stock.sum as again
        assert again is m and again.sum_investor_stocks is fn
    finally:
        sys.modules[NAME] = m


LOADING = textwrap.dedent(r"""
    import sys, traceback, types
    import halvik._utils, halvik.data._core_, halvik.types
    real = sys.modules["halvik.types"]
    name = "halvik.data.stock.sum"
    sys.modules["halvik.types"] = None
    try:
        import halvik.data.stock.sum
    except ImportError as e:
        tb = traceback.extract_tb(e.__traceback__)[-1]
        print("missing", type(e).__name__, tb.name, tb.filename, tb.lineno, name in sys.modules)
    sys.modules["halvik.types"] = types.ModuleType("halvik.types")
    try:
        import halvik.data.stock.sum
    except ImportError as e:
        tb = traceback.extract_tb(e.__traceback__)[-1]
        print("noname", e, tb.lineno, name in sys.modules)
    sys.modules["halvik.types"] = real
    import halvik.data.stock.sum as m
    print("loaded", m.DATE_IN is real.DATE_IN, list(m.__test__)[-1])
    print(*[k for k in vars(m) if k[:2] != "__" or k in ("__module_order__", "__all__", "__test__")])
""")


def test_a_failed_load_leaves_nothing_and_the_next_runs_the_whole_body():
    out = subprocess.run([sys.executable, "-c", LOADING], capture_output=True, text=True, check=True).stdout
    assert out.splitlines() == [
        "missing ModuleNotFoundError init halvik.data.stock.sum halvik/data/stock/sum 19 False",
        "noname cannot import name DATE_IN 19 False",
        "loaded True sum_investor_stocks (line 649)",
        " ".join(NAMESPACE),
    ]
