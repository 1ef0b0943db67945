"""The user's path, checked: the built wheel holds what the test suite tested
(less the test-only package), installs with its dependencies resolved from the
package's ranges, and the README's example returns typed tables.

    make user-check                        # wheel, then this (both venvs)
    .venv/bin/python tools/user_check.py [VENV]

Without VENV the wheel goes into two venvs: a clean one made in
build/user-venv, and one made in build/user-venv-pandas3 that already holds
the newest pandas 3 and numpy from the index, as a current user's does.
There pip must keep pandas, and may replace numpy only where numba's pin
(through pandas-ta) forces it below 2.3.  With VENV that environment is used
as it is (made if missing): pip keeps whatever versions satisfy the ranges.
The stand-in's own requirements (standin/requirements.txt, as the README
tells users) are installed after the wheel; the example runs in each venv
against the local stand-in.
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


def clean_venv(name):
    env = ROOT / "build" / name
    venv.EnvBuilder(clear=True, with_pip=True).create(env)
    return env


def holding_newest_pandas():
    """A venv that holds the newest pandas 3 and numpy, before halvik."""
    env = clean_venv("user-venv-pandas3")
    print(f"pip install the newest pandas 3 and numpy into {env}")
    pip(env / "bin" / "python", "pandas>=3,<4", "numpy")
    return env


# The one pin that may move a user's numpy: numba's (through pandas-ta's exact
# numba), below this version.
NUMBA_NUMPY_BELOW = (2, 3)


def release(version):
    return tuple(int(p) for p in re.findall(r"\d+", version)[:2])


def check_kept(before, after):
    """pandas kept; numpy kept unless numba's pin forces it below NUMBA_NUMPY_BELOW."""
    if before["pandas"] and after["pandas"] != before["pandas"]:
        fail(f"pip replaced pandas {before['pandas']} with {after['pandas']}")
    was, now = before["numpy"], after["numpy"]
    if was and now != was and not (release(was) >= NUMBA_NUMPY_BELOW > release(now)):
        fail(f"pip replaced numpy {was} with {now}, which numba's pin does not force")


def install(wheel, env):
    if not (env / "bin" / "python").exists():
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
    check_kept(before, after)
    pip(py, "-r", str(ROOT / "standin" / "requirements.txt"))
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
    """A typed table: no object columns, numbered from 0, DATE typed and sorted
    (date-times as pandas parses the service's dates: nanoseconds under pandas
    2, microseconds under pandas 3)."""
    if not isinstance(df, pd.DataFrame) or df.empty:
        fail(f"{name}: expected a non-empty table, got {type(df).__name__} {df!r:.200}")
    untyped = [c for c, t in df.dtypes.items() if t == object]
    if untyped:
        fail(f"{name}: untyped (object) columns {untyped}")
    if not df.index.equals(pd.RangeIndex(len(df))):
        fail(f"{name}: index is not 0..{len(df) - 1}")
    dates = "datetime64[ns]" if int(pd.__version__.split(".")[0]) < 3 else "datetime64[us]"
    if str(df["DATE"].dtype) != dates or not df["DATE"].is_monotonic_increasing:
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
    envs = [lambda: pathlib.Path(argv[0]).resolve()] if argv else [lambda: clean_venv("user-venv"),
                                                                    holding_newest_pandas]
    for make_env in envs:
        env = make_env()
        py = install(wheel, env)
        # isolated (-I): nothing from the checkout or the environment on its path
        if subprocess.run([str(py), "-I", str(pathlib.Path(__file__).resolve()), "--example"]).returncode:
            fail(f"the example failed in the user's venv {env}")
    print("user-check: passed")


if __name__ == "__main__":
    main(sys.argv[1:])
