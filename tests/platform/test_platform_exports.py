"""Lazy export of the extension modules' functions from halvik and its sub-packages."""

import importlib
import importlib.machinery
import importlib.util
import json
import pkgutil
import subprocess
import sys
import textwrap

import pytest

import halvik as hv
import halvik.analysis.stock.ta as ta
import halvik.data as hvdata

TA = "halvik.analysis.stock.ta."
GROUPS = {"moving_average", "momentum", "candle", "volatility", "trend", "volume", "statistics", "performance", "utility"}


def test_import_is_cheap_and_offline():
    code = textwrap.dedent(
        """
        import json, sys
        import halvik, halvik.data, halvik.analysis.stock.ta
        heavy = ("pandas", "numpy", "requests", "urllib3", "plotly", "pandas_ta", "socket", "ssl")
        print(json.dumps(sorted(m for m in sys.modules
                                if m.startswith("halvik") or m.split(".")[0] in heavy)))
        """
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    loaded = set(json.loads(out.stdout))
    assert loaded == {
        "halvik",
        "halvik._lazy",
        "halvik.data",
        "halvik.analysis",
        "halvik.analysis.stock",
        "halvik.analysis.stock.ta",
    }


def test_table_shape():
    table = hv._EXPORTS
    assert table["daily_stock"] == "halvik.data.stock.daily"
    assert table["rsi"] == TA + "momentum.ta_momentum_03"
    assert table["chop"] == TA + "trend.ta_trend_03"
    assert table["backtest_stock_port_daily"] == "halvik.analysis.stock.backtest.portfolio"
    assert table["handle_stock_merge"] == "halvik.analysis.stock.backtest.splitmerge"
    # the service call stays in its own module
    assert "call_api" not in table and "format_columns" not in table
    assert not any(name.startswith("_") for name in table)

    indicators = {name: path for name, path in table.items() if path.startswith(TA)}
    for name, path in indicators.items():
        group, module = path[len(TA):].split(".")
        assert group in GROUPS
        assert module.startswith(f"ta_{group}_") and module[len(group) + 4:].isdigit(), path
    # one function per indicator module
    assert len(set(indicators.values())) == len(indicators) == 72
    assert len(set(table.values())) == 80  # every module but _core_ and fixvals


def built_modules():
    """Import path of every extension module of the installed package (the
    test-only ones under halvik._testing left out)."""
    found = []
    for info in pkgutil.walk_packages(hv.__path__, "halvik."):
        if info.ispkg or info.name.startswith("halvik._testing."):
            continue
        origin = importlib.util.find_spec(info.name).origin or ""
        if origin.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES)):
            found.append(info.name)
    return found


# The service call and the shaping stay in their own module.
NOT_EXPORTED = {"halvik.data._core_": {"call_api", "format_columns"}}


def public_names(module):
    """The names a module offers: its __all__, or without one the functions
    it defines under names without a leading underscore."""
    if hasattr(module, "__all__"):
        return set(module.__all__)
    return {k for k, v in vars(module).items()
            if not k.startswith("_") and callable(v) and not isinstance(v, type)
            and getattr(v, "__module__", None) == module.__name__}


def test_every_public_name_of_every_module_is_exported():
    modules = built_modules()
    assert "halvik.data.stock.daily" in modules and TA + "momentum.ta_momentum_03" in modules
    for path in modules:
        module = importlib.import_module(path)
        names = public_names(module) - NOT_EXPORTED.get(path, set())
        exported = {n for n, p in hv._EXPORTS.items() if p == path}
        assert names == exported, path
    # and no entry points at a module that is not there
    assert set(hv._EXPORTS.values()) <= set(modules)


def test_every_module_has_its_package():
    for path in set(hv._EXPORTS.values()):
        parent = path.rpartition(".")[0]
        assert importlib.util.find_spec(parent) is not None, parent


@pytest.mark.parametrize(
    "package, prefix",
    [(hv, "halvik."), (hvdata, "halvik.data."), (ta, TA)],
    ids=["halvik", "halvik.data", "ta"],
)
def test_all_and_dir(package, prefix):
    listed = [n for n, p in hv._EXPORTS.items() if p.startswith(prefix)]
    built = [n for n in listed if importlib.util.find_spec(hv._EXPORTS[n]) is not None]
    # __all__ names what is built, so a wildcard import works on any build
    assert package.__all__ == built
    assert set(listed) <= set(dir(package))
    namespace = {}
    exec(f"from {package.__name__} import *", namespace)
    assert set(built) <= set(namespace)
    # an exported name must not hide a sub-package or sub-module
    for name in listed:
        assert importlib.util.find_spec(f"{package.__name__}.{name}") is None, name


@pytest.mark.parametrize("package", [hv, hvdata, ta], ids=["halvik", "halvik.data", "ta"])
def test_unknown_attribute(package):
    assert not hasattr(package, "no_such_function")
    with pytest.raises(AttributeError, match="no_such_function") as info:
        package.no_such_function
    assert info.value.name == "no_such_function"


# A package's name is first looked up while a test has the defining module's
# attribute patched, then the patch is undone: the package's name is the
# module's own object, as an eager `from module import name` would have bound
# it.  The module is imported (and patched) before the package's name is ever
# touched, so each package runs in a fresh interpreter.  Three ways to touch
# a name: attribute, `from ... import name`, `from ... import *`; and a patch
# of the package's own attribute is undone like any other.
PATCHED_MODULE = textwrap.dedent(
    """
    import importlib, json, sys
    import pytest

    package_name, cases, own_patch = json.loads(sys.argv[1])
    package = importlib.import_module(package_name)
    for name, path, how in cases:
        assert name not in vars(package), name  # not looked up yet
        module = importlib.import_module(path)
        own = getattr(module, name)
        setattr(module, name, lambda *a, **k: "FAKE")
        if how == "attribute":
            first = getattr(package, name)
        else:
            ns = {}
            exec(f"from {package_name} import {'*' if how == 'star' else name}", ns)
            first = ns[name]
        setattr(module, name, own)  # the patch undone
        assert first is own and getattr(package, name) is own, (name, how)
        assert getattr(module, name) is own

    name, path = own_patch
    own = getattr(importlib.import_module(path), name)
    fake = lambda *a, **k: "FAKE"
    with pytest.MonkeyPatch.context() as mp:
        mp.setattr(package, name, fake)
        assert getattr(package, name) is fake
    assert getattr(package, name) is own
    print("ok")
    """
)

DAILY, SYMBOL = "halvik.data.stock.daily", "halvik.data.stock.symbol"


@pytest.mark.parametrize(
    "package, cases, own_patch",
    [
        ("halvik",
         [("daily_stock", DAILY, "attribute"), ("daily_index", DAILY, "from"),
          ("backtest_stock_daily", "halvik.analysis.stock.backtest.solobook", "attribute"),
          ("daily_fund", DAILY, "star")],
         ("daily_short_stock", DAILY)),
        # the symbol directory's functions are the cached wrappers the module binds
        ("halvik.data",
         [("symbol_stock", SYMBOL, "attribute"), ("symbol_index", SYMBOL, "from"),
          ("symbol_fund", SYMBOL, "star")],
         ("get_stock_market", SYMBOL)),
        ("halvik.analysis.stock.ta",
         [("rsi", TA + "momentum.ta_momentum_03", "attribute"),
          ("macd", TA + "momentum.ta_momentum_04", "from"),
          ("sma", TA + "moving_average.ta_moving_average_08", "star")],
         ("stoch", TA + "momentum.ta_momentum_01")),
    ],
    ids=["halvik", "halvik.data", "ta"],
)
def test_a_patch_of_the_module_does_not_stick_to_the_package(package, cases, own_patch):
    out = subprocess.run([sys.executable, "-c", PATCHED_MODULE, json.dumps([package, cases, own_patch])],
                         capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ok"


def test_the_runtime_keeps_what_a_module_body_bound():
    """The record the lazy exports read: every name the body bound, as it bound
    it, whatever the module's attribute holds later; the same record on the
    spec of the same module imported again."""
    code = textwrap.dedent(
        """
        import importlib, sys
        module = importlib.import_module("halvik.data.stock.daily")
        record = module.__spec__.loader_state
        assert dict(record) == {k: v for k, v in vars(module).items()}
        own = module.daily_stock
        module.daily_stock = None
        assert record["daily_stock"] is own
        del sys.modules["halvik.data.stock.daily"]
        again = importlib.import_module("halvik.data.stock.daily")
        assert again is module and again.__spec__.loader_state is record
        module.daily_stock = own
        print("ok")
        """
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ok"


def test_unbuilt_module_is_a_missing_attribute(monkeypatch):
    monkeypatch.setitem(hv._EXPORTS, "probe_function", "halvik.data.stock.probe_not_built")
    assert "probe_function" in dir(hv)
    assert not hasattr(hv, "probe_function")
    with pytest.raises(AttributeError, match="probe_function"):
        hv.probe_function


PROBE = "halvik_lazy_probe"


@pytest.fixture
def probe(tmp_path, monkeypatch):
    root = tmp_path / PROBE
    root.mkdir()
    (root / "__init__.py").write_text(
        textwrap.dedent(
            f"""
            from halvik._lazy import attach
            _EXPORTS = {{
                "good": "{PROBE}.mod_good",
                "undefined": "{PROBE}.mod_good",
                "absent": "{PROBE}.mod_absent",
                "needs_sibling": "{PROBE}.mod_needs_sibling",
                "needs_library": "{PROBE}.mod_needs_library",
                "raises": "{PROBE}.mod_raises",
            }}
            __getattr__, __dir__ = attach(__name__, _EXPORTS)
            """
        )
    )
    (root / "mod_good.py").write_text("LOADS = []\nLOADS.append(1)\ndef good():\n    return 'ok'\n")
    (root / "mod_needs_sibling.py").write_text(f"from {PROBE}.mod_absent import x\ndef needs_sibling(): pass\n")
    (root / "mod_needs_library.py").write_text("import halvik_probe_missing_library\n")
    (root / "mod_raises.py").write_text("raise RuntimeError('broken build')\n")
    monkeypatch.syspath_prepend(str(tmp_path))
    importlib.invalidate_caches()
    yield importlib.import_module(PROBE)
    for name in [m for m in sys.modules if m == PROBE or m.startswith(PROBE + ".")]:
        del sys.modules[name]


def test_lazy_export_loads_on_first_use_only(probe):
    assert f"{PROBE}.mod_good" not in sys.modules
    good = probe.good
    module = sys.modules[f"{PROBE}.mod_good"]
    assert good is module.good and good() == "ok"
    assert "good" in vars(probe)  # later look-ups are plain attribute reads
    assert probe.good is good
    assert module.LOADS == [1]
    from halvik_lazy_probe import good as again

    assert again is good


@pytest.mark.parametrize("name", ["absent", "needs_sibling", "undefined"])
def test_missing_modules_and_names_are_missing_attributes(probe, name):
    assert not hasattr(probe, name)
    with pytest.raises(AttributeError, match=repr(name)):
        getattr(probe, name)


@pytest.mark.parametrize("name, error", [("needs_library", ModuleNotFoundError), ("raises", RuntimeError)])
def test_real_failures_are_not_hidden(probe, name, error):
    with pytest.raises(error) as info:
        getattr(probe, name)
    assert not isinstance(info.value, AttributeError)
