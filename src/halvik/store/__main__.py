"""python -m halvik.store: fill, show and clear a local market-data store.

    python -m halvik.store [--store FILE] fill CODE... --start 20140101 [--end 20231231]
    python -m halvik.store [--store FILE] fill --all KOSPI --start 20140101
    python -m halvik.store [--store FILE] info
    python -m halvik.store [--store FILE] clear [CODE...]

The file is --store, or else HALVIK_STORE.  `fill` asks the service (the
address and credentials as for any query) for what the store lacks.
"""

from __future__ import annotations

import argparse
import importlib
import os
import sys
from collections.abc import Iterable, Iterator, Sequence
from typing import Any, TypeVar

import halvik.store as store

_FILL_QUERIES = ("daily_stock", "daily_block_stock", "daily_short_stock", "daily_lend_stock",
                 "daily_margin_stock", "daily_fund")
_T = TypeVar("_T")


def _progress(items: Sequence[_T], what: str) -> Iterator[_T]:
    try:
        tqdm = importlib.import_module("tqdm").tqdm  # comes with pandas-ta
    except ImportError:
        for k, item in enumerate(items, 1):
            print(f"{what} {k}/{len(items)}", file=sys.stderr)
            yield item
        return
    yield from tqdm(items, desc=what, unit="종목")


def _codes_of(market: str) -> list[str]:
    from halvik.data.stock import symbol

    listing = symbol.symbol_kospi_stock() if market == "KOSPI" else symbol.symbol_kosdaq_stock()
    return [str(c) for c in listing["SYMBOL"]]


def _fill(args: argparse.Namespace) -> int:
    import halvik as hv

    store.use(args.store)
    codes = list(dict.fromkeys(list(args.codes) + [c for m in args.all or () for c in _codes_of(m)]))
    if not codes:
        print("종목코드가 없음: CODE... 또는 --all KOSPI|KOSDAQ", file=sys.stderr)
        return 2
    queries = args.query or ["daily_stock"]
    failed: list[str] = []
    for code in _progress(codes, "fill"):
        for name in queries:
            try:
                getattr(hv, name)(code, args.start, args.end)
            except Exception as exc:  # one code's failure does not stop the others
                failed.append(f"{code} {name}: {type(exc).__name__}: {exc}")
    for line in failed:
        print(line, file=sys.stderr)
    _print_info(store.info(), brief=True)
    return 1 if failed else 0


def _print_info(info: dict[str, Any], brief: bool = False) -> None:
    print(f"store   {info['file']} (format {info['format']}, {info['size'] / 1e6:.1f} MB)")
    print(f"series  {len(info['series'])}, records {info['rows']}")
    if brief:
        return
    for s in info["series"]:
        spans = ", ".join(f"{a:%Y-%m-%d}~{b:%Y-%m-%d}" for a, b in s["spans"])
        print(f"  {s['code']:<8} {s['path']:<28} {s['rows']:>6}  {spans}")
    for listing in info["listings"]:
        print(f"  listing  {listing['path']:<28} {listing['rows']:>6}  {listing['stored']}")


def _info(args: argparse.Namespace) -> int:
    store.use(args.store)
    _print_info(store.info())
    return 0


def _clear(args: argparse.Namespace) -> int:
    store.use(args.store)
    dropped = store.clear(args.codes)
    active = store._active
    if active is not None:
        try:
            active.compact()
        except Exception:  # another process at work on it: the space comes back later
            pass
    print(f"series dropped: {dropped}")
    return 0


def main(argv: Iterable[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m halvik.store", description="halvik local market-data store")
    parser.add_argument("--store", default=os.environ.get("HALVIK_STORE") or None,
                        help="the store file (default: HALVIK_STORE)")
    sub = parser.add_subparsers(dest="command", required=True)
    fill = sub.add_parser("fill", help="ask the service for what the store lacks")
    fill.add_argument("codes", nargs="*", metavar="CODE")
    fill.add_argument("--start", required=True, help="first day, e.g. 20140101")
    fill.add_argument("--end", default=None, help="last day (default: today)")
    fill.add_argument("--all", action="append", choices=("KOSPI", "KOSDAQ"),
                      help="every stock of a market's listing")
    fill.add_argument("--query", action="append", choices=_FILL_QUERIES,
                      help="the daily query to fill (default daily_stock; may be repeated)")
    fill.set_defaults(run=_fill)
    sub.add_parser("info", help="what the store holds").set_defaults(run=_info)
    clear = sub.add_parser("clear", help="drop the series of the codes given, or everything")
    clear.add_argument("codes", nargs="*", metavar="CODE")
    clear.set_defaults(run=_clear)
    args = parser.parse_args(None if argv is None else list(argv))
    if not args.store:
        parser.error("no store: give --store FILE or set HALVIK_STORE")
    try:
        code: int = args.run(args)
    except store.StoreError as exc:
        print(exc, file=sys.stderr)
        return 1
    return code


if __name__ == "__main__":
    sys.exit(main())
