"""HALVIK_API_URL, read when halvik.data._core_ loads, is the service's
address (the build's setting when it is unset or empty): worker processes
started with it reach the service without any code of their own, and the
address passes the same checks as one bound to API_URL."""
import json
import multiprocessing
import os
import subprocess
import sys
import textwrap

import joblib
import pytest
from joblib.externals.loky import get_reusable_executor

from reliability_support import daily_rows

LOAD = textwrap.dedent("""
    import json
    import halvik.data._core_ as core
    out = {"API_URL": core.API_URL}
    try:
        out["rows"] = len(core.call_api("/stock/m001/code_info")) > 1
    except Exception as exc:
        out["error"] = [type(exc).__name__, str(exc)]
    print(json.dumps(out))
""")

UNSET = ("ConnectionError", "ORBIT API 주소가 설정되지 않음 (host='orbit.invalid'): halvik을 불러오기 전에 "
         "환경 변수 HALVIK_API_URL에 https://<서비스 주소>를 지정하거나, 설치할 때 "
         "-Ccmake.define.HALVIK_API_URL=https://<서비스 주소> 로 빌드하거나, "
         "halvik.data._core_.API_URL에 서비스 주소를 지정해야 함")
STANDIN = object()   # stands for the stand-in's address

# the variable's value (None: unset), the address the module holds, the
# query's outcome (True: answered)
ENVIRONMENTS = [
    ("unset", None, "https://orbit.invalid", UNSET),
    ("empty", "", "https://orbit.invalid", UNSET),
    ("the stand-in", STANDIN, STANDIN, True),
    ("http", "http://127.0.0.1:9", "http://127.0.0.1:9",
     ("ValueError", "ORBIT API는 https 주소로만 호출할 수 있음 (scheme='http')")),
    (".invalid behind an escape", "https://orbit.invalid%2e", "https://orbit.invalid%2e", UNSET),
]


@pytest.mark.parametrize("value, address, outcome", [e[1:] for e in ENVIRONMENTS],
                         ids=[e[0] for e in ENVIRONMENTS])
def test_the_address_comes_from_the_environment_at_load(service, value, address, outcome):
    env = dict(os.environ)
    env.pop("HALVIK_API_URL", None)
    if value is not None:
        env["HALVIK_API_URL"] = service.base_url if value is STANDIN else value
    out = subprocess.run([sys.executable, "-c", LOAD], env=env, capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    got = json.loads(out.stdout.splitlines()[-1])
    assert got["API_URL"] == (service.base_url if address is STANDIN else address)
    assert got.get("rows", got.get("error")) == (list(outcome) if isinstance(outcome, tuple) else outcome)
    assert len(service.requests) == (1 if outcome is True else 0)


def spawn_pool(jobs):
    with multiprocessing.get_context("spawn").Pool(2) as pool:
        return pool.map(daily_rows, range(jobs))


def loky_workers(jobs):
    try:
        return joblib.Parallel(n_jobs=2, backend="loky")(joblib.delayed(daily_rows)(i) for i in range(jobs))
    finally:
        get_reusable_executor().shutdown(wait=True)


@pytest.mark.parametrize("run", [spawn_pool, loky_workers], ids=["spawn pool", "joblib loky"])
def test_workers_started_with_the_address_in_the_environment_reach_the_service(service, monkeypatch, run):
    monkeypatch.setenv("HALVIK_API_URL", service.base_url)
    assert run(4) == [(service.base_url, 7)] * 4
    assert [r["path"] for r in service.requests].count("/stock/m001/hist_info") == 4
