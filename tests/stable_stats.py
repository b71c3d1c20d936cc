"""The running-sum statistics of the array face with and without the accurate sums
(`stable=True`), and their errors against exact arithmetic (exact_stats.py).
Shared by tests/test_stable_sums.py and bench/bench_accuracy.py."""

from __future__ import annotations

import math
from fractions import Fraction
import time

import numpy as np

import veva
from exact_stats import STATS, TARGETS, central, holds_infinity
from veva._functions import BY_NAME

PAIRS = {name for name, (_, inputs, _) in STATS.items() if inputs == 2}
FLAG_SKIP_NAN, FLAG_STRICT = 1, 2


def run_stat(name, a, b=None, periods=20, stable=False, flags=0, k=3, groups=1, repeat=1, **context):
    """(result, best seconds of `repeat` calls) of `veva.NAME` over a (and b) cut into `groups`
    equal series, with the accurate sums when `stable`; `context` passes start and end."""
    a = np.ascontiguousarray(a).reshape(groups, -1)
    inputs = [a] if b is None else [a, np.ascontiguousarray(b, dtype=a.dtype).reshape(groups, -1)]
    params = (periods, k) if name == "moment" else (periods,)
    options = {"skip_nan": bool(flags & FLAG_SKIP_NAN), "strict": bool(flags & FLAG_STRICT), **context}
    if BY_NAME[name].stable:
        options["stable"] = stable
    function = getattr(veva, name)
    best = math.inf
    for _ in range(max(1, repeat)):
        began = time.perf_counter()
        out = function(*inputs, *params, **options)
        best = min(best, time.perf_counter() - began)
    return out.ravel(), best


def far_value_series(kind, n, t, rng):
    """Prices 1e6 ± cents with a bad tick (0.0) at t, or a level 1e12 that drops to about 1 at t."""
    if kind == "tick":
        x = 1e6 + np.round(rng.uniform(-1, 1, n)) / 100
        x[t] = 0.0
        return x
    return np.concatenate([1e12 + np.cumsum(rng.normal(0, 1, t)), 1 + np.cumsum(rng.normal(0, 1e-3, n - t))])


def geometric_walk(n, level, rel, seed, nan_share=0.0):
    """A random walk of relative steps `rel` around `level`, with NaN gaps if asked."""
    rng = np.random.default_rng(seed)
    x = level * np.exp(np.cumsum(rng.normal(0.0, rel, n)))
    if nan_share:
        starts = rng.random(n) < nan_share
        for s in np.flatnonzero(starts):
            x[s : s + int(rng.integers(1, 4))] = np.nan
    return x


def window(name, xs, ys, i, p, skip_nan):
    """The window (oldest first) whose statistic the kernel gives at i, as one list or a pair of
    lists; None where the window is not a full window of p valid observations."""
    if name == "weighted_delay":
        lo = i - p
        if lo < 0 or skip_nan:
            return None
        w = xs[lo:i]
        return None if np.isnan(w).any() else list(w)
    valid = ~np.isnan(xs) if ys is None else ~(np.isnan(xs) | np.isnan(ys))
    if not valid[i]:
        return None
    if skip_nan:
        idx = np.flatnonzero(valid[: i + 1])[-p:]
        if len(idx) < p:
            return None
    else:
        if i + 1 < p or not valid[i + 1 - p : i + 1].all():
            return None
        idx = np.arange(i + 1 - p, i + 1)
    return list(xs[idx]) if ys is None else (list(xs[idx]), list(ys[idx]))


# These count a sample variance within the element type's epsilon as zero, and are 0 there.
ZERO_BELOW_EPSILON = {"zscore", "skewness", "kurtosis"}
# These have no line where the regressor's sum of squared deviations is within epsilon: NaN.
REGRESSOR_BELOW_EPSILON = {"regbeta", "regresi"}


def reference(name, win, dtype=np.float64):
    """(exact value, kappa) of the statistic on the window, with the rule of a vanishing variance
    (and that of a window holding an infinity)."""
    if holds_infinity(win):
        return STATS[name][0](*win) if isinstance(win, tuple) else STATS[name][0](win)
    if name in ZERO_BELOW_EPSILON:
        squares, _ = central(win, 2)
        if squares / (len(win) - 1) <= Fraction(float(np.finfo(dtype).eps)):
            return 0.0, math.inf
    if name == "corr2":  # no correlation where √(Σdx²·Σdy²) is within epsilon: NaN
        (sxx, _), (syy, _) = central(win[0], 2), central(win[1], 2)
        if sxx * syy <= Fraction(float(np.finfo(dtype).eps)) ** 2:
            return math.nan, math.inf
    if name in REGRESSOR_BELOW_EPSILON:
        squares, _ = central(win[1], 2)
        if squares <= Fraction(float(np.finfo(dtype).eps)):
            return math.nan, math.inf
    ref = STATS[name][0]
    return ref(*win) if isinstance(win, tuple) else ref(win)


def counted(name, exact, kappa, n, dtype=np.float64):
    """Whether a position counts: an exact value that float arithmetic can reach."""
    eps = float(np.finfo(dtype).eps) / 2
    target = TARGETS[STATS[name][2]] if dtype == np.float64 else 1e3 * float(np.finfo(dtype).eps)
    return math.isfinite(exact) and exact != 0 and max(n, 32) * eps * kappa <= target


def relative_errors(name, out, xs, ys, p, positions, skip_nan=False):
    """{i: (relative error, counted)} of `out` at the positions with a full window."""
    errors = {}
    for i in positions:
        win = window(name, xs, ys, i, p, skip_nan)
        if win is None:
            continue
        exact, kappa = reference(name, win, out.dtype)
        if not counted(name, exact, kappa, p, out.dtype):
            continue
        got = float(out[i])
        errors[i] = abs(got - exact) / abs(exact) if math.isfinite(got) else math.inf
    return errors
