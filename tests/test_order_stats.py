"""rank, quantile and entropy: order statistics of a trailing window."""

import ctypes
import ctypes.util

import numpy as np
import pytest

from kernel_call import call
from reference import STRICT, is_valid, run_frame
from window_reference import assert_bits, positional_window, random_context, tie_series

nan, inf = np.nan, np.inf

# The kernels take logarithms from the C library; so does the entropy reference, in the same
# precision, so that the comparison stays exact.
_libm = ctypes.CDLL(ctypes.util.find_library("m"))
_libm.log.restype, _libm.log.argtypes = ctypes.c_double, [ctypes.c_double]
_libm.logf.restype, _libm.logf.argtypes = ctypes.c_float, [ctypes.c_float]


def c_log(v):
    return np.float32(_libm.logf(v)) if isinstance(v, np.float32) else np.float64(_libm.log(v))


# ---- references ---------------------------------------------------------------------------


def rank_reference(x, periods, flags=0, start=0, end=0, groups=0):
    if periods == 1:
        return np.ones_like(x)
    strict = bool(flags & STRICT)

    def series(rs, s, e, xs):
        for i in range(s, e):
            window = range(max(s, i - periods + 1), i + 1) if periods else range(0)
            if strict and len(window) < periods:
                continue
            if not is_valid(xs[i]):
                rs[i] = len(window)
                continue
            nans = sum(not is_valid(xs[k]) for k in window)
            rs[i] = nans + sum(is_valid(xs[k]) and xs[k] < xs[i] for k in window) + 1

    return run_frame(series, np.empty_like(x), x, start=start, end=end, groups=groups)


def insertion_sort(values):
    out = []
    for v in values:
        k = len(out)
        while k > 0 and v < out[k - 1]:
            k -= 1
        out.insert(k, v)
    return out


def quantile_reference(x, periods, q, flags=0, start=0, end=0, groups=0):
    t = x.dtype.type
    q = t(q)
    if periods == 0 or not (0 <= q <= 1):
        return np.full_like(x, nan)
    strict = bool(flags & STRICT)

    def series(rs, s, e, xs):
        for i in range(s, e):
            if not is_valid(xs[i]):
                continue
            values = [xs[k] for k in positional_window(i, periods) if is_valid(xs[k])]
            n = len(values)
            if strict and (i < periods - 1 or n != periods):
                continue
            ordered = insertion_sort(values)
            h = t(n - 1) * q
            lo = min(int(np.floor(h)), n - 1)
            hi = min(lo + 1, n - 1)
            frac = h - np.floor(h)
            # a weight of 0 takes no part (an infinity there would make the sum NaN); its term's sign stays
            upper = frac * ordered[hi] if frac != 0 else t(np.copysign(0, ordered[hi]))
            rs[i] = (t(1) - frac) * ordered[lo] + upper

    return run_frame(series, np.empty_like(x), x, start=start, end=end, groups=groups)


def entropy_reference(x, periods, bins, flags=0, start=0, end=0, groups=0):
    t = x.dtype.type
    bins = bins or 10
    strict = bool(flags & STRICT)

    def bin_of(v, lo, width):
        quotient = (v - lo) / width
        if not is_valid(quotient) or quotient <= -1 or quotient >= 2.0**64:
            return bins - 1
        return min(int(quotient), bins - 1)

    def series(rs, s, e, xs):
        for i in range(s, e):
            if not is_valid(xs[i]) or (strict and (periods == 0 or i < periods - 1)):
                continue
            values = [xs[k] for k in positional_window(i, periods) if is_valid(xs[k])] if periods else []
            lo, hi = (min(values), max(values)) if values else (0, 0)
            if len(values) < 2 or lo == hi:
                rs[i] = 0
                continue
            width = (hi - lo) / t(bins)
            counts = {}
            for v in values:
                k = bin_of(v, lo, width)
                counts[k] = counts.get(k, 0) + 1
            h, n = t(0), t(len(values))
            for k in sorted(counts):
                p = t(counts[k]) / n
                h = h - c_log(p) * p
            rs[i] = h

    return run_frame(series, np.empty_like(x), x, start=start, end=end, groups=groups)


# ---- cases ----------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "x, periods, ctx, expected",
    [
        ([3, 1, 3, 2], 3, {}, [1, 1, 2, 2]),
        ([3, 1, 3, 2], 3, {"flags": STRICT}, [nan, nan, 2, 2]),
        ([5, nan, 4], 3, {}, [1, 2, 2]),  # NaNs rank below every number; a NaN gets the window length
        ([2, 2, 1, 2], 4, {}, [1, 1, 1, 2]),  # equal values share the lowest rank
        ([-0.0, 0.0, -0.0], 3, {}, [1, 1, 1]),  # both zeros are one key
        ([-inf, inf, 1, nan], 4, {}, [1, 2, 2, 4]),
        ([9, 1, 2], 3, {"start": 1}, [nan, 1, 2]),  # no warm-up: the window starts at s
        ([9, 1, 2], 3, {"start": 1, "flags": STRICT}, [nan, nan, nan]),
        ([1, nan, 3], 0, {}, [1, 0, 1]),  # periods 0: no window
        ([1, nan, 3], 0, {"flags": STRICT}, [1, 0, 1]),
        ([3, 2, 1], 10**18, {}, [1, 1, 1]),
        ([3, 2, 1, 0, 5, 4], 2, {"groups": 2}, [1, 1, 1, 1, 2, 1]),
    ],
)
def test_rank_cases(x, periods, ctx, expected, dtype):
    assert_bits(call("rank", x, periods, dtype=dtype, **ctx), expected)


@pytest.mark.parametrize("x, ctx", [([1, nan, 3, 4], {"start": 2, "end": 3, "flags": 3}), ([], {}), ([1, 2], {"groups": 5})])
def test_rank_periods_one_fills_everything(x, ctx, dtype):
    """A window of one ranks everything first: the whole array, before any split into series."""
    assert_bits(call("rank", x, 1, dtype=dtype, **ctx), np.ones(len(x)))


@pytest.mark.parametrize(
    "x, periods, q, ctx, expected",
    [
        ([1, 2, 3, 4], 4, 0.5, {}, [1, 1.5, 2, 2.5]),
        ([4, 3, 2, 1], 4, 0, {}, [4, 3, 2, 1]),
        ([4, 3, 2, 1], 4, 1, {}, [4, 4, 4, 4]),
        ([1, 2, 3, 4], 4, 0.5, {"flags": STRICT}, [nan, nan, nan, 2.5]),
        ([1, nan, 3, 4], 3, 0.5, {}, [1, nan, 2, 3.5]),  # NaNs in the window are left out
        ([1, nan, 3, 4], 2, 0.5, {"flags": STRICT}, [nan, nan, nan, 3.5]),
        ([8, 1, 2], 2, 1, {"start": 1}, [nan, 8, 2]),  # warm-up before s
        ([1, inf], 2, 0.5, {}, [1, inf]),
        ([1, inf], 2, 0, {}, [1, 1]),  # a weight of 0 takes no part: no 0 * inf
        ([3, 7, inf], 3, 0.5, {}, [3, 5, 7]),
        ([inf], 1, 0.5, {}, [inf]),
        ([-inf, 2, inf], 3, 0.5, {}, [-inf, -inf, 2]),
        ([-inf, inf], 2, 0.5, {}, [-inf, nan]),  # both weights count: -inf + inf
        ([0.0, -0.0], 2, 1, {}, [0.0, -0.0]),  # equal values keep their order of position
        ([-0.0, 0.0], 2, 1, {}, [-0.0, 0.0]),
        ([-0.0, 0.0], 2, 0, {}, [-0.0, 0.0]),  # -0.0 + 0 * 0.0
        ([3, 1, 2], 10**18, 0.5, {}, [3, 2, 2]),
        ([1, 2, 3, 4, 5, 6], 2, 0.5, {"groups": 2}, [1, 1.5, 2.5, 4, 4.5, 5.5]),
    ],
)
def test_quantile_cases(x, periods, q, ctx, expected, dtype):
    assert_bits(call("quantile", x, periods, q, dtype=dtype, **ctx), expected)


@pytest.mark.parametrize("periods, q", [(0, 0.5), (3, 1.5), (3, -0.25), (3, nan)])
@pytest.mark.parametrize("x, ctx", [([1, 2, 3], {"start": 1}), ([], {}), ([1, 2], {"groups": 5})])
def test_quantile_shortcuts_fill_everything_with_nan(periods, q, x, ctx, dtype):
    assert_bits(call("quantile", x, periods, q, dtype=dtype, **ctx), np.full(len(x), nan))


def test_quantile_q_is_rounded_for_f32():
    """1 + 1e-9 rounds to 1 in f32 (the maximum) and is out of range in f64 (all NaN)."""
    assert_bits(call("quantile", [2, 1], 2, 1 + 1e-9, dtype=np.float32), [2, 2])
    assert_bits(call("quantile", [2, 1], 2, 1 + 1e-9), [nan, nan])


@pytest.mark.parametrize(
    "x, periods, bins, ctx, expected",
    [
        ([1, 2, 3, 4], 4, 2, {}, [0, np.log(2), None, np.log(2)]),
        ([5, 5, 5], 3, 4, {}, [0, 0, 0]),  # a constant window
        ([1, nan, nan, 2], 2, 4, {}, [0, nan, nan, 0]),  # a single valid value
        ([1, 2, 3], 0, 4, {}, [0, 0, 0]),  # periods 0: the empty window
        ([1, 2, 3], 0, 4, {"flags": STRICT}, [nan, nan, nan]),
        ([1, 2, 3, 4], 4, 2, {"flags": STRICT}, [nan, nan, nan, np.log(2)]),
    ],
)
def test_entropy_cases(x, periods, bins, ctx, expected, dtype):
    got = call("entropy", x, periods, bins, dtype=dtype, **ctx)
    known = [k for k, v in enumerate(expected) if v is not None]
    np.testing.assert_allclose(got[known], np.asarray(expected, dtype=float)[known], rtol=1e-6)


def test_entropy_bins_zero_is_ten(dtype):
    x = np.random.default_rng(1).normal(size=50).astype(dtype)
    assert_bits(call("entropy", x, 20, 0, dtype=dtype), call("entropy", x, 20, 10, dtype=dtype))


# ---- memory bounded by the data -----------------------------------------------------------------


@pytest.mark.parametrize(
    "name, params",
    [("quantile", (10**18, 0.25)), ("rank", (10**18,)), ("entropy", (10**18, 3)), ("entropy", (5, 10**18)),
     ("entropy", (10**18, 2**64 - 1))],
)
def test_huge_parameters_use_memory_of_the_data(name, params, dtype):
    rng = np.random.default_rng(2)
    x = tie_series(rng, 60, dtype)
    got = call(name, x, *params, dtype=dtype, groups=3, start=2)
    reference = {"quantile": quantile_reference, "rank": rank_reference, "entropy": entropy_reference}[name]
    assert_bits(got, reference(x, *params, groups=3, start=2))


# ---- randomized against the references ----------------------------------------------------------


def random_data(rng, n, dtype, seed):
    if seed % 3 == 0:
        return tie_series(rng, n, dtype)
    x = rng.normal(0, 10, size=n).astype(dtype)
    x[rng.random(n) < (0.2 if seed % 3 == 1 else 0.02)] = np.nan
    return x


@pytest.mark.parametrize("flags", [0, 1, 2, 3])
@pytest.mark.parametrize("seed", range(9))
def test_rank_random(flags, seed, dtype):
    rng = np.random.default_rng(seed)
    n, ctx = random_context(rng)
    x = random_data(rng, n, dtype, seed)
    periods = int(rng.integers(0, 9))
    assert_bits(call("rank", x, periods, dtype=dtype, flags=flags, **ctx), rank_reference(x, periods, flags, **ctx))


@pytest.mark.parametrize("flags", [0, 1, 2, 3])
@pytest.mark.parametrize("seed", range(9))
def test_quantile_random(flags, seed, dtype):
    rng = np.random.default_rng(seed)
    n, ctx = random_context(rng)
    x = random_data(rng, n, dtype, seed)
    periods = int(rng.integers(0, 9))
    q = float(rng.choice([0.0, 0.1, 0.25, 0.5, 0.9, 1.0, 1 / 3]))
    assert_bits(call("quantile", x, periods, q, dtype=dtype, flags=flags, **ctx),
                quantile_reference(x, periods, q, flags, **ctx))


@pytest.mark.parametrize("flags", [0, 1, 2, 3])
@pytest.mark.parametrize("seed", range(9))
def test_entropy_random(flags, seed, dtype):
    rng = np.random.default_rng(seed)
    n, ctx = random_context(rng)
    x = random_data(rng, n, dtype, seed)
    periods, bins = int(rng.integers(0, 9)), int(rng.integers(0, 6))
    assert_bits(call("entropy", x, periods, bins, dtype=dtype, flags=flags, **ctx),
                entropy_reference(x, periods, bins, flags, **ctx))


@pytest.mark.parametrize("periods", [2, 3, 17, 64, 65, 150, 299, 300, 301])
def test_long_windows_across_blocks(periods, dtype):
    """Windows of many positions, over many blocks, on ties, on a trending series, on values
    crowded between a few outliers (their sort orders again within the coarse order), and
    across long gaps."""
    rng = np.random.default_rng(periods)
    tied = tie_series(rng, 300, dtype, nan_share=0.1)
    trend = (np.cumsum(rng.normal(size=300)) + np.arange(300) * 0.05).astype(dtype)
    trend[rng.random(300) < 0.03] = np.nan
    crowded = (1 + rng.normal(size=300) * 1e-4).astype(dtype)
    crowded[rng.random(300) < 0.05] = rng.choice([-1e30, 1e30, -0.0, 0.0])
    # A halted listing: gaps of a whole window and more, so that blocks with one value or none
    # meet blocks full of them.
    gapped = np.round(50 + np.cumsum(rng.normal(size=300)), 2).astype(dtype)
    gapped[40:40 + periods + 3] = np.nan
    gapped[200:200 + periods // 2] = np.nan
    gapped[200 + periods // 2 + 1:200 + 2 * periods] = np.nan
    for x in (tied, trend, crowded, gapped):
        for flags in (0, STRICT):
            assert_bits(call("rank", x, periods, dtype=dtype, flags=flags, start=7),
                        rank_reference(x, periods, flags, start=7))
            for q in (0.0, 0.37, 0.5, 1.0):
                assert_bits(call("quantile", x, periods, q, dtype=dtype, flags=flags, start=7),
                            quantile_reference(x, periods, q, flags, start=7))


def test_panel_matches_series_one_by_one(dtype):
    rng = np.random.default_rng(5)
    x = rng.normal(size=100 * 97).astype(dtype)
    x[rng.random(x.size) < 0.05] = np.nan
    for name, params in (("rank", (13,)), ("quantile", (13, 0.3)), ("entropy", (13, 4))):
        panel = call(name, x, *params, dtype=dtype, groups=100, start=2)
        for k in range(0, 100, 23):
            alone = call(name, x[k * 97 : (k + 1) * 97], *params, dtype=dtype, groups=1, start=2)
            assert_bits(panel[k * 97 : (k + 1) * 97], alone)
