"""The user's path, checked: the built wheel holds what the test suite tested
(less the test-only package), installs with its dependencies resolved from the
package's ranges, and the README's example returns typed tables.

    make user-check                        # wheel, then this with a clean venv
    .venv/bin/python tools/user_check.py [VENV]

Without VENV a clean venv is made in build/user-venv. With VENV that
environment is used as it is (made if missing), e.g. one that already holds
pandas and numpy: pip keeps whatever versions of them satisfy the ranges.
The stand-in's own requirement (requirements/standin.txt) is installed after
the wheel; the example runs in that venv against the local stand-in.
"""

from __future__ import annotations

import ast
import importlib.metadata
import json
import pathlib
import re
import subprocess
import sys
import venv
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
TEST_ONLY = "halvik/_testing/"
DEPENDENCIES = ("numpy", "pandas", "requests", "urllib3", "plotly", "pandas-ta", "numba")


def fail(msg):
    sys.exit(f"user-check: {msg}")


def the_wheel():
    wheels = sorted((ROOT / "dist").glob("halvik-*.whl"))
    if len(wheels) != 1:
        fail(f"expected one wheel in dist/, found {[w.name for w in wheels]}: run `make wheel`")
    return wheels[0]


def check_files(wheel):
    """The wheel's package files are exactly those of the tested installation
    (the project venv's), less the test-only package."""
    try:
        tested = importlib.metadata.files("halvik")
    except importlib.metadata.PackageNotFoundError:
        fail("halvik is not installed in the project venv: run `make install` first")
    tested = {str(f) for f in tested if str(f).startswith("halvik/")}
    expected = {f for f in tested if not f.startswith(TEST_ONLY) and "__pycache__" not in f}
    with zipfile.ZipFile(wheel) as z:
        names = [n for n in z.namelist() if not n.endswith("/")]
    shipped = {n for n in names if n.startswith("halvik/")}
    stray = [n for n in names if not n.startswith(("halvik/", "halvik-"))]
    test_only = sorted(n for n in names if "_testing" in n or "_probe" in n or "core_tests" in n)
    problems = []
    if test_only:
        problems.append(f"test-only files: {test_only}")
    if stray:
        problems.append(f"files outside the package: {stray}")
    if expected - shipped:
        problems.append(f"missing: {sorted(expected - shipped)}")
    if shipped - expected - set(test_only):
        problems.append(f"not in the tested installation: {sorted(shipped - expected - set(test_only))}")
    if problems:
        fail(f"{wheel.name}:\n  " + "\n  ".join(problems))
    print(f"{wheel.name}: {len(shipped)} package files, the tested set less {TEST_ONLY}")


def pip(py, *args):
    subprocess.run([str(py), "-m", "pip", "install", "--disable-pip-version-check", "-q", *args],
                   check=True)


def versions(py):
    """The installed versions of halvik and its dependencies in the venv of `py`."""
    code = ("import importlib.metadata as m, json, sys\n"
            "def v(d):\n"
            "    try: return m.version(d)\n"
            "    except m.PackageNotFoundError: return None\n"
            "print(json.dumps({d: v(d) for d in sys.argv[1:]}))")
    out = subprocess.run([str(py), "-I", "-c", code, "halvik", *DEPENDENCIES], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)


def install(wheel, env):
    if env is None:
        env = ROOT / "build" / "user-venv"
        venv.EnvBuilder(clear=True, with_pip=True).create(env)
    elif not (env / "bin" / "python").exists():
        venv.EnvBuilder(with_pip=True).create(env)
    py = env / "bin" / "python"
    before = versions(py)
    if before["halvik"]:  # the same version would count as installed already
        subprocess.run([str(py), "-m", "pip", "uninstall", "-q", "-y", "halvik"], check=True)
    print(f"pip install {wheel.name} into {env}")
    pip(py, str(wheel))
    after = versions(py)
    for d in DEPENDENCIES:
        was, now = before[d], after[d]
        print(f"  {d} {now}: " + ("kept" if was == now else "installed" if was is None
                                   else f"replaced {was}"))
    pip(py, "-r", str(ROOT / "requirements" / "standin.txt"))
    return py


# --- in the user's venv -------------------------------------------------------

def readme_example():
    """The README's Python example: its statements, and its last expression."""
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    blocks = [b for b in re.findall(r"```python\n(.*?)```", text, re.S) if "import halvik" in b]
    if len(blocks) != 1:
        fail(f"expected one Python example importing halvik in README.md, found {len(blocks)}")
    tree = ast.parse(blocks[0])
    last = tree.body.pop() if isinstance(tree.body[-1], ast.Expr) else None
    body = compile(tree, "README.md", "exec")
    return body, (compile(ast.Expression(last.value), "README.md", "eval") if last else None)


def check_table(name, df, pd):
    """A typed table: no object columns, numbered from 0, DATE typed and sorted."""
    if not isinstance(df, pd.DataFrame) or df.empty:
        fail(f"{name}: expected a non-empty table, got {type(df).__name__} {df!r:.200}")
    untyped = [c for c, t in df.dtypes.items() if t == object]
    if untyped:
        fail(f"{name}: untyped (object) columns {untyped}")
    if not df.index.equals(pd.RangeIndex(len(df))):
        fail(f"{name}: index is not 0..{len(df) - 1}")
    if str(df["DATE"].dtype) != "datetime64[ns]" or not df["DATE"].is_monotonic_increasing:
        fail(f"{name}: DATE is {df['DATE'].dtype}, sorted: {df['DATE'].is_monotonic_increasing}")


def run_example():
    import importlib
    import pkgutil

    import pandas as pd

    import halvik

    if not halvik.__file__.startswith(sys.prefix):
        fail(f"halvik imported from {halvik.__file__}, not from this venv ({sys.prefix})")
    # every module loads: its shared libraries are found where the wheel put them
    modules = [m.name for m in pkgutil.walk_packages(halvik.__path__, "halvik.")]
    for m in modules:
        importlib.import_module(m)

    sys.path.insert(0, str(ROOT / "standin"))
    from orbit_standin import StandIn, halvik_pointed_at

    body, last = readme_example()
    ns = {}
    with StandIn() as srv, halvik_pointed_at(srv):
        exec(body, ns)
        result = eval(last, ns) if last else None
    df = ns.get("df")
    check_table("df", df, pd)
    prices = ["OPEN", "HIGH", "LOW", "CLOSE", "VOLUME"]
    if any(str(df[c].dtype) != "int64" for c in prices):
        fail(f"df: prices are {df[prices].dtypes.to_dict()}, not int64")
    if result is not None:
        check_table("the last line's result", result, pd)
        added = [c for c in result.columns if c not in df.columns]
        if not added or result[added].isna().all().any():
            fail(f"the last line's result adds {added}, with a column all missing")
    print(f"  {len(modules)} modules import; README example: df {df.shape}, typed; "
          f"last line adds {added if result is not None else 'nothing'}")


def main(argv):
    if argv[:1] == ["--example"]:
        run_example()
        return
    if len(argv) > 1 or argv[:1] and argv[0].startswith("-"):
        sys.exit(__doc__)
    wheel = the_wheel()
    check_files(wheel)
    py = install(wheel, pathlib.Path(argv[0]).resolve() if argv else None)
    # isolated (-I): nothing from the checkout or the environment on its path
    if subprocess.run([str(py), "-I", str(pathlib.Path(__file__).resolve()), "--example"]).returncode:
        fail("the example failed in the user's venv")
    print("user-check: passed")


if __name__ == "__main__":
    main(sys.argv[1:])
