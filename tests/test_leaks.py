"""Reference counts of the arguments and the process's memory stay flat over many calls that
take every path: success, conversion errors, binding errors, kernel errors and internal faults."""

import gc
import os
import re
import sys

import numpy as np
import pytest

import _veva

FUNCTIONS = sorted(n for n in vars(_veva) if not n.startswith("__") and n != "set_ctx")
SCALAR_KINDS = [3, 2, -1, 2.5, 2**64, None, 0.5]


def params_of(name):
    return re.findall(r"(\w+)", getattr(_veva, name).__text_signature__)


def argument_sets(name):
    """Deterministic argument tuples for `name` covering its success and failure paths."""
    params = params_of(name)
    arrays = [p for p in params if p in {"r", "input", "x", "y", "a", "b", "benchmark", "category", "open",
                                         "close", "is_calc", "condition"}]  # fmt: skip
    scalars = len(params) - len(arrays)
    f64 = [np.linspace(1, 2, 12) for _ in arrays]
    f32 = [a.astype(np.float32) for a in f64]
    boolean = [np.arange(12) % 3 == 0 for _ in arrays]
    mixed = [boolean[0]] + f64[1:-1] + [boolean[-1]] if len(arrays) > 2 else [f64[0], boolean[-1]]
    if name in {"cross", "rcross", "longcross", "rlongcross"}:
        mixed = [boolean[0]] + f64[1:]
    short = [np.ones(5)] + f64[1:]
    strided = [np.zeros(24)[::2]] + f64[1:]
    shared = [f64[0]] * len(arrays)
    readonly = [np.ones(12)] + f64[1:]
    readonly[0].flags.writeable = False
    lists = [[a] * 2 for a in f64]
    lists[0] = [np.zeros(12), np.zeros(12)]
    odd = [3.0] * len(arrays)
    sets = []
    for kind in (f64, f32, mixed, short, strided, shared, readonly, lists, odd):
        for scalar in SCALAR_KINDS[: 4 if kind is f64 else 1]:
            sets.append(kind + [scalar] * scalars)
    sets.append(f64[:-1])  # a missing argument
    return sets


def rss_kib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4


def run_all(cases):
    for name, args in cases:
        try:
            getattr(_veva, name)(*args)
        except BaseException:  # noqa: BLE001  every outcome is fine here; only growth counts
            pass


@pytest.mark.timeout(600)
def test_calls_leak_neither_references_nor_memory():
    _veva.set_ctx(groups=2)  # also makes 1-element arrays fault with an empty series
    cases = [(name, args) for name in FUNCTIONS for args in argument_sets(name)]
    objects = {id(o): o for _, args in cases for a in args for o in (a if isinstance(a, list) else [a])}
    objects.update({id(args): args for _, args in cases})
    rounds = max(1, 100_000 // len(cases))

    run_all(cases * 5)  # warm-up: caches, the pool, the logger
    gc.collect()
    refs = {k: sys.getrefcount(o) for k, o in objects.items()}
    memory = rss_kib()
    run_all(cases * rounds)
    gc.collect()
    grown = {k: sys.getrefcount(o) - refs[k] for k, o in objects.items() if sys.getrefcount(o) != refs[k]}
    assert grown == {}
    if not os.environ.get("VEVA_SANITIZED"):  # a sanitizer's own bookkeeping grows resident memory
        assert rss_kib() - memory < 4096, "resident memory grew by more than 4 MiB"
