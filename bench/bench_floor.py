"""Per-core speed against the copy floor.

A 1,000 x 10,000 random walk (float64 and float32), window 20, every result into `out=`, best of 7.
Each function's ns per element on one thread and on two, its ratio to a one-thread `np.copyto` of
the same bytes timed in the same run (the memory floor: read the input, write the result), and its
ratio to the fastest single-threaded peer (bottleneck; numbagg limited to one numba thread). The
functions with accurate sums are timed with stable=False too. Then the cost of a result the array
face allocates against the same call into `out=`, at 1e8 elements.

Ratios are veva's time over the reference's: below 1 veva is faster. The machine's load average is
printed first and last: a busy machine makes every ratio worse.

    PYTHONPATH=build/dev:python python3 bench/bench_floor.py [--skip-alloc] [--alloc-elements N]
"""

from __future__ import annotations

import argparse
import os
import sys
from typing import Callable

import numpy as np

import veva
from common import PANEL, best_time, optional, panel

bn = optional("bottleneck")
numbagg = optional("numbagg")
numba = optional("numba")

P = 20
REPEAT = 7


def load() -> str:
    one, five, fifteen = os.getloadavg()
    return f"load average {one:.2f} {five:.2f} {fifteen:.2f} on {os.cpu_count()} cpus"


def kernels(x: np.ndarray, y: np.ndarray, gapped: np.ndarray, r: np.ndarray) -> dict[str, tuple[Callable[..., object], bool]]:
    """Each function as a call taking the keyword arguments to add, and whether it takes `stable`."""
    return {
        "ma": (lambda **kw: veva.ma(x, P, out=r, **kw), True),
        "sum": (lambda **kw: veva.sum(x, P, out=r, **kw), True),
        "ema": (lambda **kw: veva.ema(x, P, out=r, **kw), False),
        "hhv": (lambda **kw: veva.hhv(x, P, out=r, **kw), False),
        "llv": (lambda **kw: veva.llv(x, P, out=r, **kw), False),
        "ref": (lambda **kw: veva.ref(x, P, out=r, **kw), False),
        "backfill": (lambda **kw: veva.backfill(gapped, out=r, **kw), False),
        "var": (lambda **kw: veva.var(x, P, out=r, **kw), True),
        "stddev": (lambda **kw: veva.stddev(x, P, out=r, **kw), True),
        "zscore": (lambda **kw: veva.zscore(x, P, out=r, **kw), True),
        "cov": (lambda **kw: veva.cov(x, y, P, out=r, **kw), True),
        "corr2": (lambda **kw: veva.corr2(x, y, P, out=r, **kw), True),
        "skewness": (lambda **kw: veva.skewness(x, P, out=r, **kw), True),
        "kurtosis": (lambda **kw: veva.kurtosis(x, P, out=r, **kw), True),
    }


def peers(x: np.ndarray, y: np.ndarray, gapped: np.ndarray) -> dict[str, dict[str, Callable[[], object]]]:
    """One-thread peers of each function, over the same (series, steps) data along the time axis."""
    found: dict[str, dict[str, Callable[[], object]]] = {}

    def add(name: str, peer: str, fn: Callable[[], object]) -> None:
        found.setdefault(name, {})[peer] = fn

    if bn is not None:
        add("ma", "bottleneck", lambda: bn.move_mean(x, P, axis=-1))
        add("sum", "bottleneck", lambda: bn.move_sum(x, P, axis=-1))
        add("hhv", "bottleneck", lambda: bn.move_max(x, P, axis=-1))
        add("llv", "bottleneck", lambda: bn.move_min(x, P, axis=-1))
        add("backfill", "bottleneck", lambda: bn.push(gapped, axis=-1))
        add("var", "bottleneck", lambda: bn.move_var(x, P, ddof=1, axis=-1))
        add("stddev", "bottleneck", lambda: bn.move_std(x, P, ddof=1, axis=-1))
    if numbagg is not None and numba is not None:
        add("ma", "numbagg", lambda: numbagg.move_mean(x, window=P, axis=-1))
        add("sum", "numbagg", lambda: numbagg.move_sum(x, window=P, axis=-1))
        add("ema", "numbagg", lambda: numbagg.move_exp_nanmean(x, alpha=2 / (P + 1), axis=-1))
        add("backfill", "numbagg", lambda: numbagg.ffill(gapped, axis=-1))
        add("var", "numbagg", lambda: numbagg.move_var(x, window=P, axis=-1))
        add("stddev", "numbagg", lambda: numbagg.move_std(x, window=P, axis=-1))
        add("cov", "numbagg", lambda: numbagg.move_cov(x, y, window=P, axis=-1))
        add("corr2", "numbagg", lambda: numbagg.move_corr(x, y, window=P, axis=-1))
    return found


def floor_table(dtype) -> None:
    name = np.dtype(dtype).name
    x = panel(dtype).reshape(PANEL)
    y = panel(dtype, seed=2).reshape(PANEL)
    gapped = x.copy()
    gapped[:, 1::7] = np.nan  # backfill and its peers get something to fill
    r = np.empty_like(x)
    elements = x.size

    copy = best_time(lambda: np.copyto(r, x), repeat=REPEAT)
    print(f"\n{PANEL[0]:,} x {PANEL[1]:,} {name}, window {P}: np.copyto {copy / elements * 1e9:.3f} ns/element")
    if numba is not None:
        numba.set_num_threads(1)
    best_peer: dict[str, tuple[str, float]] = {}
    for fn_name, candidates in peers(x, y, gapped).items():
        timed = {peer: best_time(fn, repeat=REPEAT) for peer, fn in candidates.items()}
        peer = min(timed, key=timed.__getitem__)
        best_peer[fn_name] = (peer, timed[peer])

    calls = kernels(x, y, gapped, r)
    times: dict[tuple[str, int, bool], float] = {}
    for threads in (1, 2):
        veva.set_num_threads(threads)
        for fn_name, (call, takes_stable) in calls.items():
            times[fn_name, threads, True] = best_time(call, repeat=REPEAT)
            if takes_stable:
                times[fn_name, threads, False] = best_time(lambda: call(stable=False), repeat=REPEAT)

    head = (f"  {'function':<10}{'1 thr ns/el':>12}{'x copy':>8}{'x peer':>8}  {'peer':<11}"
            f"{'2 thr ns/el':>12}{'x copy':>8}{'2thr/1thr':>10}{'stable=False':>13}{'acc/fast':>9}")
    print(head)
    for fn_name, (_, takes_stable) in calls.items():
        one, two = times[fn_name, 1, True], times[fn_name, 2, True]
        peer, peer_t = best_peer.get(fn_name, ("", float("nan")))
        row = (f"  {fn_name:<10}{one / elements * 1e9:12.3f}{one / copy:8.2f}{one / peer_t:8.2f}  {peer:<11}"
               f"{two / elements * 1e9:12.3f}{two / copy:8.2f}{one / two:10.2f}")
        if takes_stable:
            fast = times[fn_name, 1, False]
            row += f"{fast / elements * 1e9:13.3f}{one / fast:9.2f}"
        print(row)
    print("  (x copy, x peer: veva's one-thread time over the copy's or the peer's; 2thr/1thr: the speed-up"
          " of a second thread; stable=False: ns/element on one thread; acc/fast: the default over it)")


def alloc_table(elements: int, threads: int) -> None:
    """A result the array face allocates against the same call into `out=`."""
    series = 40_000
    steps = max(1, elements // series)
    x = panel(np.float64, shape=(series, steps)).reshape(series, steps)
    r = np.empty_like(x)
    r.fill(0.0)
    veva.set_num_threads(threads)
    print(f"\nallocated result vs out=, {series:,} x {steps:,} float64 ({x.size:.1e} elements), {threads} thread(s)")
    for fn_name, call in {
        "ma": lambda **kw: veva.ma(x, P, **kw),
        "ema": lambda **kw: veva.ema(x, P, **kw),
        "ref": lambda **kw: veva.ref(x, P, **kw),
    }.items():
        into = best_time(lambda: call(out=r), repeat=REPEAT)
        fresh = best_time(lambda: call(), repeat=REPEAT)
        print(f"  {fn_name:<10} out= {into * 1e3:8.1f} ms   allocated {fresh * 1e3:8.1f} ms   {fresh / into:6.2f}x")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--skip-alloc", action="store_true", help="skip the 1e8-element allocation timing")
    parser.add_argument("--alloc-elements", type=int, default=100_000_000)
    parser.add_argument("--dtype", choices=("float64", "float32", "both"), default="both")
    options = parser.parse_args()
    print(f"{load()}; python {sys.version.split()[0]}, numpy {np.__version__}")
    for dtype in ((np.float64, np.float32) if options.dtype == "both" else (np.dtype(options.dtype).type,)):
        floor_table(dtype)
    if not options.skip_alloc:
        for threads in (1, 2):
            alloc_table(options.alloc_elements, threads)
    print(f"\n{load()}")


if __name__ == "__main__":
    main()
