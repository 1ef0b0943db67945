"""The shared runtime, exercised through a small test-only module."""
import copy
import functools
import inspect
import pickle
import subprocess
import sys
import textwrap
import traceback
import types

import pytest


@pytest.fixture(scope="module")
def probe():
    dep = types.ModuleType("halvik_probe_dep")
    dep.VALUE = 42
    sys.modules["halvik_probe_dep"] = dep
    import halvik._testing._rt_probe as mod
    return mod


def test_function_attributes_and_signature(probe):
    f = probe.mixed
    assert f.__name__ == f.__qualname__ == "mixed"
    assert f.__module__ == "halvik._testing._rt_probe"
    assert f.__globals__ is vars(probe)
    assert f.__kwdefaults__ is None
    assert f.__doc__.startswith("mixed(")
    assert list(f.__annotations__) == ["s", "n", "xs", "d", "v", "o", "flag", "return"]
    assert f.__annotations__["xs"] == "list[str]"
    code = f.__code__
    assert isinstance(code, types.CodeType)
    assert code.co_varnames[:7] == ("s", "n", "xs", "d", "v", "o", "flag")
    assert (code.co_argcount, code.co_filename, code.co_firstlineno) == (7, "halvik/_testing/_rt_probe", 10)
    sig = inspect.signature(f)
    assert str(sig) == ("(s: 'str', n: 'int', xs: 'list[str]', d: 'dict' = {}, v: 'float' = 1.5, "
                        "o: 'Optional[list]' = None, flag: 'bool' = False) -> 'tuple'")
    assert str(inspect.signature(probe.star)) == "(*names: 'str') -> 'tuple'"


def test_defaults_are_live_shared_objects(probe):
    d = probe.mixed.__defaults__[0]
    assert probe.mixed("a", 1, [])[3] is d


@pytest.mark.parametrize("args, kwargs, message", [
    ((), {}, "mixed() takes at least 3 positional arguments (0 given)"),
    (("a",), {"xs": []}, "mixed() takes at least 3 positional arguments (1 given)"),
    (("a", 1, [], {}, 1.0, None, True, 8), {}, "mixed() takes at most 7 positional arguments (8 given)"),
    (("a", 1, []), {"s": "b"}, "mixed() got multiple values for keyword argument 's'"),
    (("a", 1, []), {"S": "b"}, "mixed() got an unexpected keyword argument 'S'"),
    # binding problems come before conversions and type tests
    ((b"a", 1, []), {"zz": 1}, "mixed() got an unexpected keyword argument 'zz'"),
    # conversion of float parameters comes before the exact type tests
    ((b"a", True, ()), {"v": "x"}, "must be real number, not str"),
    ((b"a", True, ()), {}, "Argument 's' has incorrect type (expected str, got bytes)"),
    (("a", True, []), {}, "Argument 'n' has incorrect type (expected int, got bool)"),
    (("a", 1, ()), {}, "Argument 'xs' has incorrect type (expected list, got tuple)"),
    (("a", 1, [], None), {}, "Argument 'd' has incorrect type (expected dict, got NoneType)"),
    (("a", 1, [], {}, 1.0, ()), {}, "Argument 'o' has incorrect type (expected list, got tuple)"),
    ((), {}, None),
])
def test_binding_and_type_errors(probe, args, kwargs, message):
    if message is None:
        with pytest.raises(TypeError, match=r"pair\(\) takes exactly 2 positional arguments \(1 given\)"):
            probe.pair(1)
        return
    with pytest.raises(TypeError) as info:
        probe.mixed(*args, **kwargs)
    assert str(info.value) == message
    # the failure is reported at the function's own line
    entry = traceback.extract_tb(info.value.__traceback__)[-1]
    assert (entry.filename, entry.lineno, entry.name) == (
        "halvik/_testing/_rt_probe", 10, "halvik._testing._rt_probe.mixed")


def test_float_parameters_get_a_new_float(probe):
    class Real:
        def __float__(self):
            return 2.5
    assert probe.mixed("a", 1, [], {}, Real())[4] == 2.5
    out = probe.mixed("a", 1, [], v=True)[4]
    assert type(out) is float and out == 1.0


@pytest.mark.parametrize("call, message", [
    (lambda p: p.noargs(1), "noargs() takes no arguments (1 given)"),
    (lambda p: p.noargs(x=1), "noargs() takes no keyword arguments"),
    (lambda p: p.star(a=1), "star() got an unexpected keyword argument 'a'"),
])
def test_no_argument_and_star_functions(probe, call, message):
    with pytest.raises(TypeError) as info:
        call(probe)
    assert str(info.value) == message
    assert probe.star(1, 2) == ((1, 2),)


@pytest.mark.parametrize("call, bound", [
    (lambda p: p.keywords(1), (1, (), {})),
    (lambda p: p.keywords(1, 2, 3, x=4), (1, (2, 3), {"x": 4})),
    (lambda p: p.keywords(b=2, a=1, rest=3), (1, (), {"b": 2, "rest": 3})),  # the caller's order
    (lambda p: p.keywords(1, **{"named": 5}), (1, (), {"named": 5})),
    (lambda p: p.only_keywords(), ({},)),
    (lambda p: p.only_keywords(a=1), ({"a": 1},)),
])
def test_surplus_keywords_are_collected_in_a_new_dict(probe, call, bound):
    got = call(probe)
    assert got == bound
    assert got[-1] is not call(probe)[-1]


@pytest.mark.parametrize("call, message", [
    (lambda p: p.keywords(1, a=2), "keywords() got multiple values for keyword argument 'a'"),
    (lambda p: p.keywords(x=1), "keywords() takes at least 1 positional argument (0 given)"),
    (lambda p: p.only_keywords(1), "only_keywords() takes no arguments (1 given)"),
])
def test_surplus_keywords_binding_errors(probe, call, message):
    with pytest.raises(TypeError) as info:
        call(probe)
    assert str(info.value) == message


def test_surplus_keywords_signature(probe):
    assert str(inspect.signature(probe.keywords)) == "(a, *rest, **named: 'int') -> 'tuple'"
    assert str(inspect.signature(probe.only_keywords)) == "(**named)"
    code = probe.keywords.__code__
    assert code.co_varnames == ("a", "rest", "named") and code.co_argcount == 1
    assert code.co_flags & inspect.CO_VARARGS and code.co_flags & inspect.CO_VARKEYWORDS


def test_functions_pickle_and_copy_by_reference(probe):
    # as plain functions do: a worker process finds them by module and name
    f = probe.mixed
    assert pickle.loads(pickle.dumps(f)) is f
    assert copy.copy(f) is f and copy.deepcopy({"f": f})["f"] is f


def test_late_binding_and_cache_wrapping(probe):
    cached = functools.cache(probe.noargs)
    assert cached.__wrapped__ is probe.noargs and cached.__name__ == "noargs"
    old = probe.VALUE
    try:
        probe.VALUE = 7
        assert probe.noargs() == 7
        del probe.VALUE
        with pytest.raises(NameError, match="name 'VALUE' is not defined"):
            probe.noargs()
        probe.len = "shadow"  # module names come before builtins
        probe.VALUE = len
        assert probe.noargs() is len
    finally:
        probe.VALUE = old
        del probe.len


def test_body_errors_carry_a_traceback_entry(probe):
    with pytest.raises(ValueError, match="실패") as info:
        probe.fails()
    entry = traceback.extract_tb(info.value.__traceback__)[-1]
    assert (entry.lineno, entry.name) == (50, "halvik._testing._rt_probe.fails")


LOADING = textwrap.dedent(r"""
    import sys, traceback, types
    name = "halvik._testing._rt_probe"
    # 1. a failing statement: the dependency is missing
    sys.modules["halvik_probe_dep"] = None
    try:
        import halvik._testing._rt_probe
    except ImportError as e:
        tb = traceback.extract_tb(e.__traceback__)
        print("fail", tb[-1].name, tb[-1].filename, tb[-1].lineno, name in sys.modules)
    # 2. the dependency lacks the name
    sys.modules["halvik_probe_dep"] = types.ModuleType("halvik_probe_dep")
    try:
        import halvik._testing._rt_probe
    except ImportError as e:
        print("noname", e)
    # 3. the whole body runs again once the dependency is right
    sys.modules["halvik_probe_dep"].VALUE = 1
    import halvik._testing._rt_probe as m
    print("loaded", m.__module_order__, m.__all__, [k for k in vars(m) if not k.startswith("__")])
    # 4. removed from sys.modules: the same module object comes back, nothing rebinds
    m.mixed_marker = m.mixed
    del sys.modules[name]
    import halvik._testing._rt_probe as m2
    print("same", m2 is m, m2.mixed is m.mixed_marker)
    import importlib
    print("reload", importlib.reload(m) is m)
""")


def test_module_loading_once_per_process():
    out = subprocess.run([sys.executable, "-c", LOADING], capture_output=True, text=True, check=True).stdout
    lines = out.splitlines()
    assert lines[0] == "fail init halvik._testing._rt_probe halvik/_testing/_rt_probe 7 False"
    assert lines[1] == "noname cannot import name VALUE"
    assert lines[2] == ("loaded 9 ['mixed', 'noargs', 'star', 'pair'] "
                        "['math', 'VALUE', 'mixed', 'noargs', 'star', 'pair', 'fails', 'keywords', "
                        "'only_keywords']")
    assert lines[3] == "same True True"
    assert lines[4] == "reload True"


def test_function_type_names_itself_in_texts(probe):
    # tools that name a value by its type's module and name (stubgen
    # --inspect-mode) read these from the type
    t = type(probe.mixed)
    assert (t.__module__, t.__qualname__, t.__name__) == ("halvik._lib", "halvik_function", "halvik_function")
    # each function keeps its own module, as plain functions do
    f = probe.mixed
    try:
        f.__module__ = "elsewhere"
        assert f.__module__ == "elsewhere" and probe.star.__module__ == "halvik._testing._rt_probe"
        del f.__module__
        assert f.__module__ is None
    finally:
        f.__module__ = "halvik._testing._rt_probe"
    assert "__module__" not in f.__dict__
    assert pickle.loads(pickle.dumps(f)) is f


def test_function_type_made_without_a_deprecation():
    # the type is made once per process, when the first module loads: with
    # deprecations as errors, every module still loads
    code = "import halvik.data.stock.daily as d; print(type(d.daily_stock).__module__)"
    out = subprocess.run([sys.executable, "-W", "error::DeprecationWarning", "-c", code],
                         capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "halvik._lib"
