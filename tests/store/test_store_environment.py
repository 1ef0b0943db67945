"""The store from the environment (worker processes inherit it) and from the
command line; off, the data modules do not load it."""

import json
import os
import subprocess
import sys
import textwrap

import joblib
import pytest
from joblib.externals.loky import get_reusable_executor

import halvik as hv
import halvik.store as store
from halvik.data.stock import symbol

from store_support import rows, run_python, spans


def test_workers_started_with_the_store_in_the_environment_use_it(srv, store_file, monkeypatch):
    want = [len(hv.daily_stock(c, "20230101", "20230630")) for c in ("005930", "000660")]
    for name in symbol.__all__:  # the listings asked again, to be stored
        getattr(symbol, name).cache_clear()
    store.use(store_file)
    for c in ("005930", "000660"):
        hv.daily_stock(c, "20230101", "20230630")
    # use() put the store in the environment; offline, the workers send nothing
    store.use(store_file, offline=True)
    assert os.environ["HALVIK_STORE"] == str(store_file) and os.environ["HALVIK_STORE_OFFLINE"] == "1"
    monkeypatch.setenv("HALVIK_API_URL", srv.base_url)
    srv.clear_requests()
    try:
        got = joblib.Parallel(n_jobs=2, backend="loky")(joblib.delayed(rows)(c) for c in ("005930", "000660") * 2)
    finally:
        get_reusable_executor().shutdown(wait=True)
    assert got == want * 2
    assert srv.requests == []
    store.use(None)
    assert "HALVIK_STORE" not in os.environ and "HALVIK_STORE_OFFLINE" not in os.environ


LOAD = """
    import json, sys
    out = {}
    try:
        import halvik.data._core_
        import halvik.store as store
        out["on"] = store._active is not None and store._active.file
    except Exception as exc:
        out["error"] = [type(exc).__name__, str(exc)]
    out["loaded"] = "halvik.store" in sys.modules
    print(json.dumps(out))
"""


@pytest.mark.parametrize("value", ["unset", "empty", "a store", "a text file"])
def test_the_data_modules_turn_it_on_as_they_load(srv, tmp_path, value):
    file = tmp_path / "market.db"
    env = {k: v for k, v in os.environ.items() if not k.startswith("HALVIK_STORE")}
    if value == "empty":
        env["HALVIK_STORE"] = ""
    elif value != "unset":
        env["HALVIK_STORE"] = str(file)
    if value == "a text file":
        file.write_text("not a store")
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(LOAD)], env=env, capture_output=True, text=True,
                         timeout=120)
    got = json.loads(out.stdout.splitlines()[-1])
    if value in ("unset", "empty"):
        assert got == {"on": False, "loaded": True}
    elif value == "a store":
        assert got["on"] == str(file)
    else:
        assert got["error"][0] == "StoreError" and "halvik 저장소가 아님" in got["error"][1]


def test_off_the_data_modules_leave_it_unloaded(srv):
    out = run_python("""
        import sys, halvik as hv
        hv.daily_stock("005930", "20230101", "20230131")
        print("halvik.store" in sys.modules)
    """, srv, env={})
    assert out.stdout.split() == ["False"], out.stderr


def test_command_line_fill_info_clear(srv, store_file):
    def cli(*args, **env):
        return run_python("import sys, runpy; sys.argv[0] = 'halvik.store'; "
                          "runpy.run_module('halvik.store', run_name='__main__')", srv,
                          "--store", store_file, *args, env=env)

    out = cli("fill", "005930", "000250", "--start", "20220101", "--end", "20221231")
    assert out.returncode == 0, out.stderr
    assert "series  2, records 492" in out.stdout
    assert "fill" in out.stderr and "2/2" in out.stderr  # the progress bar
    assert sorted(spans(srv, "/stock/m001/hist_info") + spans(srv, "/stock/m003/hist_info")) == [
        ("000250", "20220101", "20221231"), ("005930", "20220101", "20221231")]
    secret = os.environ["HALVIK_AUTH_KEY"].encode()
    assert all(secret not in f.read_bytes() for f in store_file.parent.iterdir() if f.name.startswith("market"))

    out = cli("info")
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert any(line.split()[:2] == ["000250", "/stock/m003/hist_info"] and "2022-01-01~2022-12-31" in line
               for line in lines)
    assert sum(line.split()[0] == "listing" for line in lines) == 2

    assert cli("clear", "000250").stdout.strip() == "series dropped: 1"
    assert [s["code"] for s in (store.use(store_file) or store.info())["series"]] == ["005930"]
    store.use(None)
    assert cli("clear").stdout.strip() == "series dropped: 1"

    out = cli("fill", "999999", "--start", "20220101", "--end", "20221231")
    assert out.returncode == 1 and "999999 daily_stock: ValueError" in out.stderr
    out = run_python("import runpy; runpy.run_module('halvik.store', run_name='__main__')", srv, "info",
                     env={"HALVIK_STORE": ""})
    assert out.returncode == 2 and "HALVIK_STORE" in out.stderr
