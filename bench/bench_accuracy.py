"""Accuracy and speed of the accurate running sums (stable mode) beside the plain ones.

Accuracy: relative error against exact rational arithmetic (tests/exact_stats.py) on geometric
random walks at levels 1e2..1e8 with relative steps 1e-3..1e-9, with and without NaN gaps,
windows 5, 20 and 250; positional windows on every series, valid-value windows on the gapped
ones; sampled positions per series. The stable column is the worse of one series alone and of
eight copies run together in the lockstep lanes (positional windows). Positions where the exact value is ill-conditioned in itself
(max(n, 32) * 2**-53 * kappa beyond the target) or 0 are left out and counted. Series that jump
between 1e2 and 1e8 are reported apart, not held to the targets: all their positions, and those
whose last jump left the window over a rebuild ago ("settled"). pandas and bottleneck (where
installed and where they have the statistic) run the positional windows.

Recovery: series with a bad tick (a 0.0 among prices 1e6 ± cents) or a level jump (1e12 to about 1)
at t, with and without NaN gaps, positional and valid-value windows: the worst error at every
position from t + p on (the far value has left the window) to t + p + 60, held to the targets.

Cross-sections: cc_zscore and group_zscore (two categories) on panels of 500 instruments at the
levels and step sizes above, against the exact z-scores of sampled steps.

Speed: best of five interleaved runs of each mode on 1,000 x 10,000 float64 series, windows 5, 20
and 250 (`--windows`), and the cross-sectional z-scores on the same panel.

Both modes run through the array face: `veva.NAME(..., stable=False)` and `stable=True` (the default).

    python bench/bench_accuracy.py [--steps 100000] [--positions 200] [--only var,cov] [--no-speed]
                                   [--no-accuracy] [--no-recovery] [--no-cross-sections] [--windows 5,20,250]
"""

from __future__ import annotations

import argparse
import math
import sys
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))

from exact_stats import STATS, TARGETS  # noqa: E402
from stable_stats import FLAG_SKIP_NAN, PAIRS, counted, far_value_series, geometric_walk, reference, run_stat, window  # noqa: E402

try:
    import pandas as pd
except ImportError:
    pd = None
try:
    import bottleneck as bn
except ImportError:
    bn = None

LEVELS = (1e2, 1e4, 1e6, 1e8)
STEPS = (1e-3, 1e-6, 1e-9)
WINDOWS = (5, 20, 250)
LANE_COPIES = 8  # series run together in the lockstep lanes (two tiles of four double lanes)


def pandas_stat(name, x, y, p):
    if pd is None:
        return None
    r = pd.Series(x).rolling(p, min_periods=p)
    simple = {"sum": r.sum, "ma": r.mean, "var": r.var, "stddev": r.std, "skewness": r.skew, "kurtosis": r.kurt}
    if name in simple:
        return simple[name]().to_numpy()
    if name == "cov":
        return r.cov(pd.Series(y)).to_numpy()
    if name == "corr2":
        return r.corr(pd.Series(y)).to_numpy()
    return None


def bottleneck_stat(name, x, p):
    if bn is None:
        return None
    moves = {"sum": bn.move_sum, "ma": bn.move_mean, "var": lambda a, w: bn.move_var(a, w, ddof=1),
             "stddev": lambda a, w: bn.move_std(a, w, ddof=1)}  # fmt: skip
    return moves[name](x, p) if name in moves else None


def series_set(steps, seed):
    """(label, x, y, gapped, jump) for every level, step size and gap setting, and the jumps."""
    k = seed
    for level in LEVELS:
        for rel in STEPS:
            for gaps in (0.0, 0.01):
                k += 1
                x = geometric_walk(steps, level, rel, k, gaps)
                y = geometric_walk(steps, level, rel, k + 10_000, gaps)
                yield f"{level:.0e}/{rel:.0e}{'/gaps' if gaps else ''}", x, y, gaps > 0, False
    x = geometric_walk(steps, 1e8, 1e-9, 999)
    y = geometric_walk(steps, 1e8, 1e-9, 998)
    for part in range(1, 8, 2):  # 1e8 -> 1e2 -> 1e8 ...
        lo, hi = part * steps // 8, (part + 1) * steps // 8
        x[lo:hi] *= 1e-6
        y[lo:hi] *= 1e-6
    yield "jump 1e8<->1e2", x, y, False, True


def settled(i, p, steps):
    """Whether the jump series' last jump before i left the window over a rebuild ago."""
    last_jump = i // (steps // 8) * (steps // 8)
    return i - last_jump >= 2 * p + 40


def accuracy(names, steps, positions, dtype=np.float64, seed=11):
    rng = np.random.default_rng(seed)
    # float32 errors in float32 epsilons, held to the float64 targets in float64 epsilons
    unit = 1.0 if dtype == np.float64 else float(np.finfo(dtype).eps)
    rows = {name: {"default": 0.0, "stable": 0.0, "pandas": None, "bottleneck": None, "jump_default": 0.0,
                   "jump_stable": 0.0, "settled_stable": 0.0, "counted": 0, "left_out": 0}
            for name in names}  # fmt: skip
    for label, x64, y64, gapped, jump in series_set(steps, seed):
        # The series in the element type; the windows' exact values are those of its elements.
        x0, y0 = x64.astype(dtype), y64.astype(dtype)
        xw, yw = x0.astype(np.float64), y0.astype(np.float64)
        sample = np.sort(rng.choice(np.arange(300, steps), positions, replace=False))
        for name in names:
            row = rows[name]
            y = y0 if name in PAIRS else None
            yv = yw if name in PAIRS else None
            for p in WINDOWS:
                for flags in (0, FLAG_SKIP_NAN) if gapped else (0,):
                    skip = bool(flags)
                    if name == "weighted_delay" and skip:
                        continue
                    outs = {mode: run_stat(name, x0, y, p, stable=mode == "stable", flags=flags)[0]
                            for mode in ("default", "stable")}  # fmt: skip
                    if not skip:  # the positional window of eight copies runs in the lockstep lanes
                        tiled = (np.tile(x0, LANE_COPIES), None if y is None else np.tile(y, LANE_COPIES))
                        lanes = run_stat(name, *tiled, p, stable=True, groups=LANE_COPIES)[0]
                        outs["stable in lanes"] = lanes[-len(x0):]
                    if not skip and not jump and dtype == np.float64:
                        for peer, fn in (("pandas", lambda: pandas_stat(name, x0, y, p)),
                                         ("bottleneck", lambda: bottleneck_stat(name, x0, p))):  # fmt: skip
                            out = fn()
                            if out is not None:
                                outs[peer] = out
                    for i in sample:
                        win = window(name, xw, yv, i, p, skip)
                        if win is None:
                            continue
                        exact, kappa = reference(name, win, dtype)
                        if not counted(name, exact, kappa, p, dtype):
                            row["left_out"] += 0 if jump else 1
                            continue
                        row["counted"] += 0 if jump else 1
                        for mode, out in outs.items():
                            got = float(out[i])
                            err = abs(got - exact) / abs(exact) if math.isfinite(got) else math.inf
                            err /= unit
                            mode = "stable" if mode == "stable in lanes" else mode
                            key = f"jump_{mode}" if jump else mode
                            row[key] = max(row[key] or 0.0, err)
                            if jump and mode == "stable" and settled(i, p, steps):
                                row["settled_stable"] = max(row["settled_stable"], err)
        print(f"  done {label}", file=sys.stderr, flush=True)
    return rows


def recovery_series(kind, n, t, seed, gaps):
    rng = np.random.default_rng(seed)
    x = far_value_series(kind, n, t, rng)
    if gaps:
        x[rng.random(n) < 0.03] = np.nan
    return x


def recovery(names, dtype=np.float64, n=800, t=400):
    """Worst error from t + p on after a bad tick or a level jump at t, per case, for both modes."""
    cases = [(kind, gaps, flags) for kind in ("tick", "jump") for gaps, flags in ((False, 0), (True, 0), (True, FLAG_SKIP_NAN))]
    rows = {}
    for name in names:
        row = rows[name] = {}
        for kind, gaps, flags in cases:
            x = recovery_series(kind, n, t, 5, gaps).astype(dtype)
            y = recovery_series("tick", n, t + 7, 6, gaps).astype(dtype) if name in PAIRS else None
            xw = x.astype(np.float64)
            yw = None if y is None else y.astype(np.float64)
            worst = {"default": 0.0, "stable": 0.0}
            for p in WINDOWS:
                if p >= t:
                    continue
                for mode in worst:
                    out = run_stat(name, x, y, p, stable=mode == "stable", flags=flags)[0]
                    for i in range(t + p, min(n, t + p + 60)):
                        win = window(name, xw, yw, i, p, bool(flags))
                        if win is None:
                            continue
                        exact, kappa = reference(name, win, dtype)
                        if not counted(name, exact, kappa, p, dtype):
                            continue
                        got = float(out[i])
                        err = abs(got - exact) / abs(exact) if math.isfinite(got) else math.inf
                        worst[mode] = max(worst[mode], err)
            row[f"{kind}{'/gaps' if gaps else ''}{'/skip' if flags else ''}"] = worst
        print(f"  recovered {name}", file=sys.stderr, flush=True)
    return rows


def exact_zscores(values):
    from exact_stats import _centred, _dec

    d, _ = _centred(values)
    n, s2 = len(d), sum(t * t for t in d)
    if s2 == 0:
        return [0.0] * n
    scale = _dec(n - 1).sqrt() / _dec(s2).sqrt()
    return [float(_dec(t) * scale) for t in d]


def cross_sections(dtype=np.float64, instruments=500, steps=24, seed=3):
    """Worst relative error of cc_zscore and group_zscore against exact arithmetic, both modes."""
    import veva

    rng = np.random.default_rng(seed)
    worst = {name: {"default": 0.0, "stable": 0.0} for name in ("cc_zscore", "group_zscore")}
    category = np.tile([[1.0], [2.0]], (instruments // 2, steps))
    for level in LEVELS:
        for rel in STEPS:
            panel = (level * np.exp(rng.normal(0, rel, (instruments, steps)))).astype(dtype)
            panel[rng.random(panel.shape) < 0.02] = np.nan
            for name in worst:
                for mode in worst[name]:
                    args = (panel,) if name == "cc_zscore" else (category, panel)
                    got = getattr(veva, name)(*args, stable=mode == "stable")
                    for t in range(0, steps, 6):
                        groups = [np.arange(instruments)] if name == "cc_zscore" else [np.arange(0, instruments, 2), np.arange(1, instruments, 2)]
                        for rows in groups:
                            kept = [i for i in rows if panel[i, t] == panel[i, t]]
                            exact = exact_zscores([panel[i, t] for i in kept])
                            for i, z in zip(kept, exact):
                                if z == 0:
                                    continue
                                g = float(got[i, t])
                                err = abs(g - z) / abs(z) if math.isfinite(g) else math.inf
                                worst[name][mode] = max(worst[name][mode], err)
    return worst


def speed_cross_sections(shape=(1_000, 10_000), rounds=5):
    import veva

    rng = np.random.default_rng(2)
    x = np.cumsum(rng.normal(0.0, 1.0, size=shape), axis=1) + 100.0
    category = np.repeat(np.arange(20.0), shape[0] // 20)[:, None]
    times = {}
    for name, args in (("cc_zscore", (x,)), ("group_zscore", (category, x))):
        best = {False: math.inf, True: math.inf}
        for _ in range(rounds):
            for stable in (False, True):
                began = time.perf_counter()
                getattr(veva, name)(*args, stable=stable)
                best[stable] = min(best[stable], time.perf_counter() - began)
        times[name] = (best[False], best[True])
    return times


def speed(names, shape=(1_000, 10_000), p=20, rounds=5):
    rng = np.random.default_rng(1)
    x = (np.cumsum(rng.normal(0.0, 1.0, size=shape), axis=1) + 100.0).ravel()
    y = (np.cumsum(rng.normal(0.0, 1.0, size=shape), axis=1) + 100.0).ravel()
    ratios = {}
    for name in names:
        best = {False: math.inf, True: math.inf}
        for _ in range(rounds):
            for stable in (False, True):
                _, t = run_stat(name, x, y if name in PAIRS else None, p, stable=stable, groups=shape[0])
                best[stable] = min(best[stable], t)
        ratios[name] = (best[False], best[True])
        print(f"  timed {name}", file=sys.stderr, flush=True)
    return ratios


def fmt(e):
    return "   -    " if e is None else f"{e:8.1e}"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--steps", type=int, default=100_000)
    ap.add_argument("--positions", type=int, default=200)
    ap.add_argument("--only", default="")
    ap.add_argument("--no-speed", action="store_true")
    ap.add_argument("--no-accuracy", action="store_true")
    ap.add_argument("--no-recovery", action="store_true")
    ap.add_argument("--no-cross-sections", action="store_true")
    ap.add_argument("--windows", default="5,20,250", help="windows of the speed table")
    ap.add_argument("--dtype", choices=("float64", "float32"), default="float64",
                    help="element type of the accuracy table (float32: errors in float32 epsilons)")
    args = ap.parse_args()
    names = [n for n in STATS if not args.only or n in args.only.split(",")]
    if not args.no_accuracy:
        dtype = np.dtype(args.dtype).type
        rows = accuracy(names, args.steps, args.positions, dtype)
        in_eps = dtype == np.float32
        scale = 1 / float(np.finfo(np.float64).eps) if in_eps else 1.0
        unit = " (float32, in float32 epsilons; targets in float64 epsilons)" if in_eps else ""
        print(f"\nworst relative error vs exact arithmetic{unit}, {args.steps} steps, {args.positions} positions per series")
        print(f"{'function':15s} {'target':>8s} {'stable':>8s} {'default':>8s} {'pandas':>8s} {'bottlnk':>8s}"
              f" {'counted':>8s} {'left out':>8s} | {'jump st.':>8s} {'settled':>8s} {'jump def':>8s}")  # fmt: skip
        for name, r in rows.items():
            target = TARGETS[STATS[name][2]] * scale
            mark = "ok" if r["stable"] <= target else "MISS"
            print(f"{name:15s} {target:8.0e} {fmt(r['stable'])} {fmt(r['default'])} {fmt(r['pandas'])}"
                  f" {fmt(r['bottleneck'])} {r['counted']:8d} {r['left_out']:8d} | {fmt(r['jump_stable'])}"
                  f" {fmt(r['settled_stable'])}"
                  f" {fmt(r['jump_default'])}  {mark}")  # fmt: skip
    if not args.no_recovery:
        dtype = np.dtype(args.dtype).type
        rows = recovery(names, dtype)
        print("\nworst relative error from t + p on after a bad tick / a level jump at t (to t + p + 60), stable | default")
        cases = list(next(iter(rows.values())))
        print(f"{'function':15s} {'target':>8s} " + " ".join(f"{c:>19s}" for c in cases))
        for name, row in rows.items():
            target = TARGETS[STATS[name][2]]
            cells = " ".join(f"{fmt(row[c]['stable'])}|{fmt(row[c]['default'])}".rjust(19) for c in cases)
            mark = "ok" if all(row[c]["stable"] <= target for c in cases) else "MISS"
            print(f"{name:15s} {target:8.0e} {cells}  {mark}")
    if not args.no_cross_sections:
        dtype = np.dtype(args.dtype).type
        print("\ncross-sectional z-scores, worst relative error vs exact arithmetic (500 instruments, all levels/steps)")
        for name, worst in cross_sections(dtype).items():
            print(f"{name:15s} stable {fmt(worst['stable'])}  default {fmt(worst['default'])}")
    if not args.no_speed:
        for p in (int(w) for w in args.windows.split(",")):
            print(f"\nspeed, 1,000 x 10,000 float64, window {p}, best of 5 interleaved (stable / default)")
            for name, (plain, stable) in speed(names, p=p).items():
                print(f"{name:15s} default {plain * 1e3:8.1f} ms  stable {stable * 1e3:8.1f} ms  ratio {stable / plain:5.2f}")
        if not args.only or "zscore" in args.only:
            print("\nspeed of the cross-sectional z-scores, 1,000 x 10,000 float64 (20 categories)")
            for name, (plain, stable) in speed_cross_sections().items():
                print(f"{name:15s} default {plain * 1e3:8.1f} ms  stable {stable * 1e3:8.1f} ms  ratio {stable / plain:5.2f}")


if __name__ == "__main__":
    main()
