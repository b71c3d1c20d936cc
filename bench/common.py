"""Shared helpers of the benchmarks: data, timing and the ratio table.

Every benchmark times veva and its peers on the same data in one run and prints each peer's
time divided by veva's (above 1: veva is faster). Peers that are not installed are skipped.
"""

from __future__ import annotations

import importlib
import time
from typing import Callable

import numpy as np

import _veva as veva  # the flat, in-place face

PANEL = (1_000, 10_000)  # series x steps
LONG = 10_000_000


def optional(module: str):
    try:
        return importlib.import_module(module)
    except ImportError:
        return None


def panel(dtype=np.float64, shape=PANEL, nan_share=0.0, seed=1) -> np.ndarray:
    """A random-walk panel, `shape[0]` series of `shape[1]` steps, flattened row by row."""
    rng = np.random.default_rng(seed)
    walk = np.cumsum(rng.normal(0.0, 1.0, size=shape), axis=1) + 100.0
    if nan_share:
        walk[rng.random(shape) < nan_share] = np.nan
    return walk.astype(dtype).ravel()


def best_time(fn: Callable[[], object], repeat: int = 7, min_total: float = 0.2) -> float:
    """Best wall time of one call, over `repeat` rounds of enough calls to last ~min_total/repeat."""
    fn()
    began = time.perf_counter()
    fn()
    once = max(time.perf_counter() - began, 1e-9)
    number = max(1, int(min_total / repeat / once))
    best = float("inf")
    for _ in range(repeat):
        began = time.perf_counter()
        for _ in range(number):
            fn()
        best = min(best, (time.perf_counter() - began) / number)
    return best


def report(title: str, ours: Callable[[], object], peers: dict[str, Callable[[], object] | None]) -> dict[str, float]:
    """Times veva and every available peer; prints times and peer/veva ratios."""
    base = best_time(ours)
    print(f"\n{title}\n  {'veva':<34} {base * 1e3:10.3f} ms")
    ratios = {}
    for name, fn in peers.items():
        if fn is None:
            print(f"  {name:<34} {'(not installed)':>13}")
            continue
        t = best_time(fn)
        ratios[name] = t / base
        print(f"  {name:<34} {t * 1e3:10.3f} ms   {t / base:7.2f}x")
    return ratios


def per_series(fn: Callable[[np.ndarray], object], x: np.ndarray, series: int) -> Callable[[], None]:
    """A peer that works on one 1-D series at a time, applied to every series of a panel."""
    rows = x.reshape(series, -1)

    def run():
        for row in rows:
            fn(row)

    return run


def set_groups(groups: int, flags: int = 0) -> None:
    veva.set_ctx(start=0, end=0, groups=groups, flags=flags)
