"""Writes the package's type stubs (.pyi) from its built modules.

    python cmake/stubgen.py PKG OUT

PKG is the build's staging package (the directory holding `halvik/`), OUT
the directory that receives `halvik/**/*.pyi`.  Each extension module is
created but not run: the runtime's `halvik_describe` reports the functions
that its body defines, with their parameters, annotation texts, defaults and
help texts, from the same tables that make the functions.  So this needs
nothing but the interpreter that builds the package (no pandas, numpy or
requests), and a signature cannot change in one place only.  What those
tables do not hold is in cmake/stub_types.py.

The packages that re-export functions lazily (their `__init__.py` calls
`_attach(__name__, _EXPORTS)`) get a stub that re-exports each name
explicitly from its module's stub, read from the table in `__init__.py`.
"""

from __future__ import annotations

import ast
import ctypes
import importlib.machinery
import importlib.util
import math
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import stub_types as T  # noqa: E402

HEADER = "# Written by the build from the module's own description (cmake/stubgen.py): do not edit.\n"
SKIPPED_PACKAGES = ("_lib", "_testing")
BUILTIN_NAMES = {"str", "int", "float", "bool", "bytes", "list", "dict", "tuple", "set", "object", "type", "None"}


def fail(msg: str) -> None:
    sys.exit(f"stubgen: {msg}")


# --- reading the modules ----------------------------------------------------


def extension_modules(pkg: pathlib.Path):
    """(dotted name, path) of every extension module of the package."""
    found = {}
    # the longest suffix first: "daily.cpython-312-x86_64-linux-gnu.so", not "….so"
    for suffix in sorted(importlib.machinery.EXTENSION_SUFFIXES, key=len, reverse=True):
        for path in (pkg / "halvik").rglob("*" + suffix):
            rel = path.relative_to(pkg)
            if rel.parts[1] in SKIPPED_PACKAGES or path in found:
                continue
            found[path] = ".".join(rel.parts[:-1] + (path.name[: -len(suffix)],))
    return sorted((name, path) for path, name in found.items())


def describe_all(pkg: pathlib.Path) -> dict[str, dict]:
    runtime = ctypes.PyDLL(str(pkg / "halvik" / "_lib" / "libhalvik_rt.so"))
    describe = runtime.halvik_describe
    describe.restype = ctypes.py_object
    describe.argtypes = [ctypes.py_object]
    out = {}
    for name, path in extension_modules(pkg):
        spec = importlib.util.spec_from_file_location(name, path)
        if spec is None or spec.loader is None:
            fail(f"cannot load {path}")
        module = spec.loader.create_module(spec)  # created, not run
        out[name] = describe(module)
    if not out:
        fail(f"no extension module under {pkg / 'halvik'}")
    return out


# --- writing a stub -----------------------------------------------------------


def doc_literal(text: str, indent: str) -> str:
    body = text.replace("\\", "\\\\").replace('"""', '\\"\\"\\"')
    if body.endswith('"'):
        body = body[:-1] + '\\"'
    return f'{indent}"""{body}"""\n'


def default_text(value: object) -> str:
    if value is None or isinstance(value, (bool, int, str)):
        return repr(value)
    if isinstance(value, float):
        return repr(value) if math.isfinite(value) else "..."
    if isinstance(value, list) and all(isinstance(v, str) for v in value):
        return repr(value)
    return "..."


def annotation(text: str | None) -> str | None:
    if text is None:
        return None
    for old, new in T.ANNOTATIONS.items():
        text = re.sub(rf"(?<![\w.]){re.escape(old)}(?![\w.\[])", new, text)
    return text


def names_used(text: str) -> set[str]:
    """The names a type text needs bound: the first part of each dotted name,
    outside the quoted texts of Literal[...]."""
    text = re.sub(r"'[^']*'|\"[^\"]*\"", "", text)
    return {m.group(1) for m in re.finditer(r"(?<![\w.])([A-Za-z_]\w*)", text)} - BUILTIN_NAMES


class Param:
    def __init__(self, name: str, kind: str, ann: str | None, default: str | None):
        self.name, self.kind, self.ann, self.default = name, kind, ann, default

    def text(self, ann: str | None = None, default: str | None = None) -> str:
        ann = ann if ann is not None else self.ann
        default = default if default is not None else self.default
        out = self.kind + self.name
        if ann is not None:
            out += f": {ann}"
        if default is not None:
            out += f" = {default}" if ann is not None else f"={default}"
        return out


def params_of(qualname: str, raw_params, defaults) -> list[Param]:
    named = [p for p in raw_params if p[1] == ""]
    first_default = len(named) - (len(defaults) if defaults is not None else 0)
    out = []
    k = 0
    for name, kind, ann in raw_params:
        default = None
        if kind == "":
            if k >= first_default:
                default = "..." if defaults is None else default_text(defaults[k - first_default])
            k += 1
        ann = T.PARAM_TYPES.get((qualname, name), annotation(ann))
        if ann is None:
            fail(f"{qualname}: parameter {name!r} has no annotation")
        out.append(Param(name, kind, ann, default))
    return out


def signature(params: list[Param], texts: list[str] | None = None) -> str:
    texts = texts if texts is not None else [p.text() for p in params]
    one = ", ".join(texts)
    if len(one) < 80:
        return f"({one})"
    return "(\n" + "".join(f"    {t},\n" for t in texts) + ")"


def function_stub(qualname: str, fn) -> tuple[str, set[str]]:
    name, doc, ret, raw_params, defaults = fn
    params = params_of(qualname, raw_params, defaults)
    ret = annotation(ret)
    if ret is None:
        fail(f"{qualname}: no return annotation")
    used: set[str] = set()
    for p in params:
        used |= names_used(p.ann)
    used |= names_used(ret)
    docs = doc_literal(doc, "    ") if doc else "    ...\n"

    if qualname not in T.FLAG_RETURNS:
        return f"def {name}{signature(params)} -> {ret}:\n{docs}", used

    flags, returns = T.FLAG_RETURNS[qualname]
    index = {p.name: i for i, p in enumerate(params)}
    for f in flags:
        if f not in index:
            fail(f"{qualname}: no flag parameter {f!r}")
    out = []
    for combo, combo_ret in returns.items():
        on = {f for f, v in zip(flags, combo) if v}
        first_on = min((index[f] for f in on), default=len(params))
        texts = []
        for i, p in enumerate(params):
            if i == first_on:
                texts.append("*")
            if p.name in on:
                texts.append(f"{p.name}: Literal[True]")
            elif p.name in flags:
                false_type = "Literal[False] | None" if p.ann.startswith("Optional[") else "Literal[False]"
                texts.append(p.text(ann=false_type))
            else:
                texts.append(p.text())
        used |= names_used(combo_ret)
        body = docs if not out else "    ...\n"
        out.append(f"@overload\ndef {name}{signature(params, texts)} -> {combo_ret}:\n{body}")
    out.append(f"@overload\ndef {name}{signature(params)} -> {ret}:\n    ...\n")
    used |= {"overload", "Literal"}
    return "\n".join(out), used


def imports_for(used: set[str], module: str) -> list[str]:
    plain, froms = set(), {}
    for name in sorted(used):
        if name not in T.IMPORTS:
            fail(f"{module}: no import known for the name {name!r} (cmake/stub_types.py IMPORTS)")
        line = T.IMPORTS[name]
        m = re.fullmatch(r"from (\S+) import (\w+)", line)
        if m:
            froms.setdefault(m.group(1), []).append(m.group(2))
        else:
            plain.add(line)
    return sorted(plain) + [f"from {mod} import {', '.join(sorted(names))}" for mod, names in sorted(froms.items())]


def all_list(names: list[str]) -> str:
    return "__all__ = [" + ", ".join(repr(n) for n in names) + "]\n"


def module_stub(desc: dict) -> str:
    module = desc["name"]
    parts, used = [], set()
    public = [fn[0] for fn in desc["functions"] if not fn[0].startswith("_")]
    exported = T.ALL.get(module, public)
    lines = [all_list(exported)] if exported else []
    lines += [line.rstrip("\n") + "\n" for line in T.MODULE_LINES.get(module, [])]
    # one-line entries together, each longer one on its own
    for line in lines:
        if parts and line.count("\n") == 1 and parts[-1].count("\n") >= 1 and "\n\n" not in parts[-1] \
                and not parts[-1].startswith("class "):
            parts[-1] += line
        else:
            parts.append(line)
        used |= names_used(re.sub(r"^from \S+ import \*$|def |class \w+|\bself\b", "", line, flags=re.M)) & set(
            T.IMPORTS
        )
    for fn in desc["functions"]:
        text, fn_used = function_stub(f"{module}.{fn[0]}", fn)
        parts.append(text)
        used |= fn_used
    head = HEADER
    if desc["doc"]:
        head += doc_literal(desc["doc"], "")
    defined = {m.group(1) for part in parts for m in re.finditer(r"^class (\w+)", part, flags=re.M)}
    imports = imports_for(used - defined, module)
    return head + "\n" + "\n".join(imports) + ("\n\n" if imports else "") + "\n\n".join(parts)


# --- the lazily re-exporting packages -------------------------------------------


def exports_table(init: pathlib.Path) -> dict[str, str] | None:
    """The `_EXPORTS` dict literal of a package's __init__.py, or None."""
    for node in ast.parse(init.read_text(encoding="utf-8")).body:
        if isinstance(node, ast.AnnAssign) and getattr(node.target, "id", None) == "_EXPORTS":
            if isinstance(node.value, ast.Dict):
                return ast.literal_eval(node.value)
    return None


def package_stub(package: str, init: pathlib.Path, exports: dict[str, str]) -> str:
    doc = ast.get_docstring(ast.parse(init.read_text(encoding="utf-8")), clean=False)
    out = HEADER + (doc_literal(doc, "") if doc else "") + "\n"
    by_module: dict[str, list[str]] = {}
    for name, path in exports.items():
        by_module.setdefault(path, []).append(name)
    for path, names in by_module.items():
        out += f"from {path} import " + ", ".join(f"{n} as {n}" for n in names) + "\n"
    if package == "halvik":
        out += "\n__version__: str\n"
    out += "\n__all__ = [\n" + "".join(f"    {n!r},\n" for n in exports) + "]\n"
    return out


def lazy_packages(pkg: pathlib.Path, built: set[str]) -> dict[str, str]:
    top = exports_table(pkg / "halvik" / "__init__.py")
    if top is None:
        fail("halvik/__init__.py has no _EXPORTS table")
    missing = sorted({p for p in top.values()} - built)
    if missing:
        fail(f"exports name modules that are not built: {missing}")
    out = {}
    for init in sorted((pkg / "halvik").rglob("__init__.py")):
        rel = init.parent.relative_to(pkg)
        if rel.parts[1:2] and rel.parts[1] in SKIPPED_PACKAGES:
            continue
        if "_attach(__name__, _EXPORTS)" not in init.read_text(encoding="utf-8"):
            continue
        package = ".".join(rel.parts)
        own = exports_table(init)
        if own is None:  # the top-level table's entries under this package
            own = {n: p for n, p in top.items() if p.startswith(package + ".")}
        out[str(rel / "__init__.pyi")] = package_stub(package, init, own)
    return out


def main() -> None:
    if len(sys.argv) != 3:
        fail(__doc__.strip().splitlines()[2].strip())
    pkg, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    descriptions = describe_all(pkg)
    stubs = {}
    for name, desc in descriptions.items():
        if desc["name"] != name:
            fail(f"{name} describes itself as {desc['name']}")
        stubs[name.replace(".", "/") + ".pyi"] = module_stub(desc)
    stubs.update(lazy_packages(pkg, set(descriptions)))
    for rel, text in stubs.items():
        compile(text, rel, "exec")  # a stub that does not parse is not written
        target = out / rel
        target.parent.mkdir(parents=True, exist_ok=True)
        if not target.exists() or target.read_text(encoding="utf-8") != text:
            target.write_text(text, encoding="utf-8")
    # stubs left from modules that are gone
    for old in (out / "halvik").rglob("*.pyi"):
        if str(old.relative_to(out)) not in stubs:
            old.unlink()
    print(f"stubgen: {len(stubs)} stubs in {out / 'halvik'}")


if __name__ == "__main__":
    main()
