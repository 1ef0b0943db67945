"""Lazy re-export of functions that live in the package's extension modules.

A package that offers functions of its modules as its own attributes calls
``attach(__name__, table)`` once, with ``table`` mapping each public name to
the import path of the module that defines it, and binds the three results
as its ``__getattr__`` and ``__dir__``.  No module is imported until one of
its names is first looked up; the value is then stored on the package so that
later look-ups are plain attribute reads.

The value is the object that the module itself defined, as an eager
``from module import name`` in the package would have bound it at import:
the runtime hands what a module's body bound to the module's import spec
(``__spec__.loader_state``, cpp/rt/src/module.cpp), so a test that rebinds
the module's attribute before the package's name is first looked up leaves
the package's name alone once the patch is undone.  A module without that
record (a plain Python one) gives its attribute as it stands.  The package's
own attribute is an ordinary one: patching it (``monkeypatch.setattr(pkg,
name, ...)``) and undoing the patch work as for any module.  ``__all__`` is worked out on first
use: the names whose modules are built, so that ``from pkg import *`` works
with whatever part of the package is installed.

A name whose module is not built (not importable) raises ``AttributeError``
naming the attribute, so ``hasattr(pkg, name)`` is simply false.  Any other
failure while loading a module that does exist (a broken build, a missing
third-party dependency) is not hidden and reaches the caller as it is.
"""

from __future__ import annotations

import importlib
import importlib.util
import sys
from collections.abc import Callable, Mapping
from types import MappingProxyType

__all__ = ["attach"]


def _is_missing_module(exc: ModuleNotFoundError, path: str) -> bool:
    """True when ``exc`` says that ``path`` or another module of this package
    that it needs is not there (as opposed to a missing outside library)."""
    missing = exc.name or ""
    if not missing:
        return False
    if path == missing or path.startswith(missing + "."):
        return True
    root = path.partition(".")[0]
    return missing.startswith(root + ".")


def _is_built(path: str) -> bool:
    try:
        return importlib.util.find_spec(path) is not None
    except ModuleNotFoundError:
        return False


def _defined(module: object, name: str) -> object:
    """What ``module``'s body bound to ``name``, or its attribute as it
    stands when the module keeps no such record."""
    record = getattr(getattr(module, "__spec__", None), "loader_state", None)
    if isinstance(record, MappingProxyType) and name in record:
        return record[name]
    return getattr(module, name)


def attach(
    package: str, exports: Mapping[str, str]
) -> tuple[Callable[[str], object], Callable[[], list[str]]]:
    """Build ``(__getattr__, __dir__)`` for the module ``package``.

    ``exports`` is kept by reference: an entry added to it later is served
    by ``__getattr__`` and listed by ``__dir__``; ``__all__`` is a snapshot
    taken at its first use.
    """

    def __getattr__(name: str) -> object:
        if name == "__all__":
            built = {p: _is_built(p) for p in set(exports.values())}
            names = [n for n, p in exports.items() if built[p]]
            setattr(sys.modules[package], "__all__", names)
            return names
        path = exports.get(name)
        if path is None:
            raise AttributeError(f"module {package!r} has no attribute {name!r}", name=name)
        try:
            module = importlib.import_module(path)
        except ModuleNotFoundError as exc:
            if not _is_missing_module(exc, path):
                raise
            because = "" if exc.name == path else f" ({exc.name!r} is missing)"
            raise AttributeError(
                f"module {package!r} has no attribute {name!r}: "
                f"its module {path!r} is not built{because}",
                name=name,
            ) from exc
        try:
            value = _defined(module, name)
        except AttributeError:
            raise AttributeError(
                f"module {package!r} has no attribute {name!r}: "
                f"module {path!r} does not define it",
                name=name,
            ) from None
        setattr(sys.modules[package], name, value)
        return value

    def __dir__() -> list[str]:
        return sorted(set(vars(sys.modules[package])) | set(exports))

    return __getattr__, __dir__
