"""The type stubs against the installed package: mypy's stubtest finds every
function, parameter (kind, name, default) and module attribute of the stubs
at run time and the reverse; every extension module has its stub; the package
says it is typed; stubgen reads the modules without failing.
"""

from __future__ import annotations

import importlib.machinery
import pathlib
import sys

import pytest

import halvik
from typecheck import require_checkers, run, write_mypy_config

ALLOWLIST = pathlib.Path(__file__).with_name("stubtest_allowlist.txt")
PACKAGE = pathlib.Path(halvik.__file__).parent


def test_stubtest_finds_stubs_and_modules_alike(tmp_path):
    require_checkers()
    config = write_mypy_config(tmp_path)
    proc = run([sys.executable, "-m", "mypy.stubtest", "halvik", "--mypy-config-file", str(config),
                "--allowlist", str(ALLOWLIST)], cwd=tmp_path)
    assert proc.returncode == 0, proc.stdout + proc.stderr


def test_every_allowlist_entry_says_why():
    lines = ALLOWLIST.read_text(encoding="utf-8").splitlines()
    entries = [i for i, line in enumerate(lines) if line.strip() and not line.startswith("#")]
    assert entries
    for i in entries:
        assert i > 0 and lines[i - 1].startswith("# "), f"no reason above {lines[i]!r}"


def test_every_extension_module_has_its_stub():
    assert (PACKAGE / "py.typed").is_file()
    assert (PACKAGE / "__init__.pyi").is_file()
    suffixes = sorted(importlib.machinery.EXTENSION_SUFFIXES, key=len, reverse=True)
    modules = [p for p in PACKAGE.rglob("*.so") if p.relative_to(PACKAGE).parts[0] not in ("_lib", "_testing")]
    assert len(modules) == 82
    for path in modules:
        suffix = next(s for s in suffixes if path.name.endswith(s))
        assert path.with_name(path.name[: -len(suffix)] + ".pyi").is_file(), path


def test_stubgen_inspects_the_modules(tmp_path):
    require_checkers()
    stubgen = "import sys; from mypy.stubgen import main; sys.exit(main())"  # compiled: no `-m`
    proc = run([sys.executable, "-c", stubgen, "--inspect-mode", "-m", "halvik.data.stock.daily",
                "-m", "halvik.analysis.stock.ta.momentum.ta_momentum_03", "-o", str(tmp_path)], cwd=tmp_path)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert (tmp_path / "halvik" / "data" / "stock" / "daily.pyi").is_file()
