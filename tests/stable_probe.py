"""The running-sum kernels with and without the accurate sums, through a small C++ program
(tests/cpp/stable_probe.cpp), and their errors against exact arithmetic (exact_stats.py).
Shared by tests/test_stable_sums.py and bench/bench_accuracy.py."""

from __future__ import annotations

import hashlib
import math
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import numpy as np

from exact_stats import STATS, TARGETS

ROOT = Path(__file__).resolve().parent.parent
PAIRS = {name for name, (_, inputs, _) in STATS.items() if inputs == 2}
FLAG_SKIP_NAN, FLAG_STRICT = 1, 2


def build_probe(optimize: str = "-O3") -> Path | None:
    """The probe built with the extension's floating-point flags; None without g++. The build
    (a minute or two) is kept in the temporary directory under a hash of its sources."""
    gxx = shutil.which("g++")
    if gxx is None:
        return None
    sources = sorted((ROOT / "src/veva").glob("*.[hc]pp")) + [ROOT / "tests/cpp/stable_probe.cpp"]
    key = hashlib.sha256(optimize.encode())
    for path in sources:
        key.update(path.read_bytes())
    exe = Path(tempfile.gettempdir()) / f"veva-stable-probe-{key.hexdigest()[:20]}"
    if exe.exists():
        return exe
    partial = exe.with_suffix(f".{os.getpid()}")
    build = subprocess.run(
        [gxx, "-std=c++20", optimize, "-ffp-contract=off", "-fno-math-errno", "-pthread", "-Wno-psabi",
         f"-I{ROOT / 'src'}", str(ROOT / "tests/cpp/stable_probe.cpp"), str(ROOT / "src/veva/pool.cpp"),
         "-o", str(partial)],
        capture_output=True, text=True, timeout=900,
    )  # fmt: skip
    if build.returncode != 0:
        raise RuntimeError(build.stderr)
    partial.replace(exe)
    return exe


def run_probe(exe, name, a, b=None, periods=20, stable=False, flags=0, k=3, groups=1, repeat=1):
    """(result, best seconds) of kernel `name` over a (and b), `groups` equal series."""
    a = np.ascontiguousarray(a)
    dtype = "f32" if a.dtype == np.float32 else "f64"
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        a.tofile(tmp / "a")
        inputs = [str(tmp / "a")]
        if b is not None:
            np.ascontiguousarray(b, dtype=a.dtype).tofile(tmp / "b")
            inputs.append(str(tmp / "b"))
        run = subprocess.run(
            [str(exe), name, dtype, str(int(stable)), str(flags), str(periods), str(k), str(groups), str(repeat),
             str(tmp / "r"), *inputs],
            capture_output=True, text=True, timeout=600,
        )  # fmt: skip
        if run.returncode != 0:
            raise RuntimeError(run.stderr)
        return np.fromfile(tmp / "r", dtype=a.dtype), float(run.stdout)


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


def reference(name, win):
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
        exact, kappa = reference(name, win)
        if not counted(name, exact, kappa, p, out.dtype):
            continue
        got = float(out[i])
        errors[i] = abs(got - exact) / abs(exact) if math.isfinite(got) else math.inf
    return errors
