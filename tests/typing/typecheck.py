"""Running the type checkers over the installed package, as a user's editor or
CI would: mypy (and its stubtest) and pyright, each in its strictest mode.

Each checker runs once over a directory of files; the results are the error
lines per file.  The checks skip, saying why, where the development set's
checkers or pandas' own types (pandas-stubs for the installed pandas) are
missing.
"""

from __future__ import annotations

import importlib.metadata
import json
import os
import pathlib
import re
import subprocess
import sys

import pytest

# plotly ships no type information: its values are Any to mypy (pyright reads
# its source)
MYPY_CONFIG = """\
[mypy]
strict = True
cache_dir = {cache}

[mypy-plotly.*]
ignore_missing_imports = True
"""

PYRIGHT_CONFIG = {"typeCheckingMode": "strict", "pythonVersion": "3.12"}


def require_checkers() -> None:
    """Skip unless mypy, pyright and the pandas-stubs of the installed pandas
    are there."""
    versions = {}
    for dist in ("mypy", "pyright", "pandas-stubs", "pandas"):
        try:
            versions[dist] = importlib.metadata.version(dist)
        except importlib.metadata.PackageNotFoundError:
            pytest.skip(f"{dist} is not installed (both tested sets in requirements/ pin it)")
    stubs_for = ".".join(versions["pandas-stubs"].split(".")[:2])
    pandas = ".".join(versions["pandas"].split(".")[:2])
    if stubs_for != pandas:
        pytest.skip(f"pandas-stubs {versions['pandas-stubs']} describes pandas {stubs_for}, "
                    f"the installed pandas is {versions['pandas']}")


def write_mypy_config(directory: pathlib.Path) -> pathlib.Path:
    config = directory / "mypy.ini"
    config.write_text(MYPY_CONFIG.format(cache=directory / ".mypy_cache"), encoding="utf-8")
    return config


def run(args: list[str], cwd: pathlib.Path, env: dict[str, str] | None = None) -> subprocess.CompletedProcess[str]:
    return subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True, timeout=600)


def mypy_errors(directory: pathlib.Path, files: list[pathlib.Path]) -> tuple[dict[str, set[int]], str]:
    """{file name: lines with an error} of `mypy --strict` over the files."""
    config = write_mypy_config(directory)
    proc = run([sys.executable, "-m", "mypy", "--config-file", str(config), "--no-error-summary",
                "--show-absolute-path", *map(str, files)], cwd=directory)
    errors: dict[str, set[int]] = {}
    for line in proc.stdout.splitlines():
        m = re.match(r"(.+?):(\d+): error: ", line)
        if m:
            errors.setdefault(pathlib.Path(m.group(1)).name, set()).add(int(m.group(2)))
    if proc.returncode not in (0, 1) or (proc.returncode == 1 and not errors):
        pytest.fail(f"mypy did not run: {proc.returncode}\n{proc.stdout}\n{proc.stderr}")
    return errors, proc.stdout


def pyright_errors(directory: pathlib.Path, files: list[pathlib.Path]) -> tuple[dict[str, set[int]], str]:
    """{file name: lines with an error} of pyright in strict mode over the files."""
    (directory / "pyrightconfig.json").write_text(json.dumps(PYRIGHT_CONFIG), encoding="utf-8")
    # the Node of the package index (the nodejs extra), no check for a newer pyright
    env = dict(os.environ, PYRIGHT_PYTHON_GLOBAL_NODE="0", PYRIGHT_PYTHON_IGNORE_WARNINGS="1")
    proc = run([sys.executable, "-m", "pyright", "--outputjson", "--pythonpath", sys.executable,
                *map(str, files)], cwd=directory, env=env)
    try:
        report = json.loads(proc.stdout)
    except json.JSONDecodeError:
        pytest.fail(f"pyright did not run: {proc.returncode}\n{proc.stdout}\n{proc.stderr}")
    errors: dict[str, set[int]] = {}
    text = []
    for d in report["generalDiagnostics"]:
        if d["severity"] != "error":
            continue
        line = d["range"]["start"]["line"] + 1
        errors.setdefault(pathlib.Path(d["file"]).name, set()).add(line)
        text.append(f"{pathlib.Path(d['file']).name}:{line}: {d['message']} ({d.get('rule', '')})")
    return errors, "\n".join(text)
