"""var, stddev, zscore, skewness, kurtosis (running power sums) and moment (window reread)."""

import numpy as np
import pytest

from kernel_call import call
from reference import ValidWindow, assert_same, is_valid, random_series, rolling_reference, run_frame

nan, inf = np.nan, np.inf
SKIP_NAN, STRICT = 1, 2
MIN_OBSERVATIONS = {"var": 2, "stddev": 2, "zscore": 2, "skewness": 3, "kurtosis": 4, "moment": 2}


# ---- references --------------------------------------------------------------------------------

def sample_variance(s1, s2, n):
    return (s2 - s1 * s1 / n) / (n - 1)


def var(sums, n, current):
    v = sample_variance(sums[1], sums[2], n)
    return v * 0 if v < 0 else v


def stddev(sums, n, current):
    return np.sqrt(var(sums, n, current))


def zscore(sums, n, current):
    v = sample_variance(sums[1], sums[2], n)
    if v < 0 or abs(v) < np.finfo(v.dtype).eps:
        return v * 0
    return (current - sums[1] / n) / np.sqrt(v)


def skewness(sums, n, current):
    _, s1, s2, s3, _ = sums
    one, two, three = n / n, n / n + n / n, n / n + n / n + n / n
    mean = s1 / n
    v = (s2 - mean * (mean * n)) / (n - one)
    if abs(v) < np.finfo(v.dtype).eps:
        return v * 0
    sd = np.sqrt(v)
    m3 = mean * (mean * (mean * (two * n))) + (s3 - s2 * (mean * three))
    return (n / ((n - one) * (n - two))) * (m3 / (sd * (sd * sd)))


def kurtosis(sums, n, current):
    _, s1, s2, s3, s4 = sums
    d = n.dtype.type
    mean = s1 / n
    mean2 = mean * mean
    v = (s2 - mean2 * n) / (n - d(1))
    if abs(v) < np.finfo(v.dtype).eps:
        return v * 0
    m4 = s4 - s3 * (mean * d(4)) + s2 * (mean2 * d(6)) - mean2 * mean2 * (n * d(3))
    scale = n * (n + d(1)) / ((n - d(1)) * (n - d(2)) * (n - d(3)))
    shift = d(3) * ((n - d(1)) * (n - d(1))) / ((n - d(2)) * (n - d(3)))
    return scale * m4 / (v * v) - shift


STATS = {"var": var, "stddev": stddev, "zscore": zscore, "skewness": skewness, "kurtosis": kurtosis}


class PowerSums:
    """Σx⁰ (unused), Σx, Σx², Σx³, Σx⁴ of the window; the stat sees them with n and the current value.

    Output only for complete positional windows and valid-value windows of at least m0 observations."""

    def __init__(self, stat, dtype, periods, m0, skip_nan):
        self.stat, self.dtype, self.periods, self.m0, self.skip_nan = stat, dtype, periods, m0, skip_nan
        self.sums = [dtype(0)] * 5
        self.current = None

    @staticmethod
    def powers(v):
        sq = v * v
        return [v * 0, v, sq, v * sq, sq * sq]

    def enter(self, v):
        self.sums = [s + p for s, p in zip(self.sums, self.powers(v))]
        self.current = v

    def leave(self, v):
        self.sums = [s - p for s, p in zip(self.sums, self.powers(v))]

    def value(self, n):
        if n < self.m0 or (not self.skip_nan and n != self.periods):
            return nan
        return self.stat(self.sums, self.dtype(n), self.current)


def stat_reference(name, x, periods, flags=0, start=0, end=0, groups=0):
    dtype = x.dtype.type
    acc = lambda: PowerSums(STATS[name], dtype, periods, MIN_OBSERVATIONS[name], bool(flags & SKIP_NAN))
    return rolling_reference(acc, np.empty_like(x), x, periods, flags, start, end, groups)


def repeated_power(d, k):
    term = d
    for _ in range(k - 1):
        term = d * term
    return term


def moment_reference(x, periods, k, flags=0, start=0, end=0, groups=0):
    dtype = x.dtype.type

    def moment(xs, positions, total, n):
        if k == 0:
            return dtype(1)
        mean = total / dtype(n)
        acc = dtype(0)
        for j in positions:
            if is_valid(xs[j]):
                acc = acc + repeated_power(xs[j] - mean, k)
        return acc / dtype(n)

    def positional(rs, s, e, xs):
        if periods < 2:
            return
        total, nans = dtype(0), 0
        for j in range(max(0, s - periods), e):
            if is_valid(xs[j]):
                total = total + xs[j]
            else:
                nans += 1
            if j >= s and j >= periods:  # warm-up positions only enter
                if is_valid(xs[j - periods]):
                    total = total - xs[j - periods]
                else:
                    nans -= 1
            if j >= s and j >= periods - 1 and nans == 0:
                rs[j] = moment(xs, range(j - periods + 1, j + 1), total, periods)

    def valid(rs, s, e, xs):
        total, w = dtype(0), ValidWindow(periods, s)
        for i in range(s, e):
            departed = w.advance(xs, i)
            if is_valid(xs[i]):
                total = total + xs[i]
            for j in departed:
                if is_valid(xs[j]):
                    total = total - xs[j]
            n = periods if flags & STRICT else w.valid_count
            if is_valid(xs[i]) and n >= 2 and (not flags & STRICT or w.is_full(i)):
                rs[i] = moment(xs, range(w.head, i + 1), total, n)

    body = valid if flags & SKIP_NAN else positional
    return run_frame(body, np.empty_like(x), x, start=start, end=end, groups=groups)


def reference(name, x, params, flags=0, start=0, end=0, groups=0):
    if name == "moment":
        return moment_reference(x, *params, flags, start, end, groups)
    return stat_reference(name, x, *params, flags, start, end, groups)


# ---- cases -------------------------------------------------------------------------------------

SQRT_HALF = np.sqrt(0.5)


@pytest.mark.parametrize(
    "name, x, params, ctx, expected",
    [
        ("var", [1, 2, 3, 4], (2,), {}, [nan, 0.5, 0.5, 0.5]),
        ("var", [1, 2, 3, 4], (2,), {"flags": 2}, [nan, 0.5, 0.5, 0.5]),
        ("var", [1, 2, 3, 4], (1,), {}, [nan] * 4),
        ("var", [1, 2, 3, 4], (1,), {"flags": 1}, [nan] * 4),
        ("var", [1, nan, 3, 5], (2,), {}, [nan, nan, nan, 2]),
        ("var", [1, nan, 3, 5], (2,), {"flags": 1}, [nan, nan, 2, 2]),  # 1 and 3 across the NaN
        ("var", [1, nan, 3, 5], (2,), {"flags": 3}, [nan, nan, nan, 2]),
        ("var", [1, 2, 3], (5,), {"flags": 1}, [nan, 0.5, 1]),  # partial valid-value windows from 2 on
        ("var", [1, 2, 3], (5,), {"flags": 0}, [nan] * 3),  # no partial positional windows
        ("var", [1, 2, 3], (5,), {"flags": 3}, [nan] * 3),
        ("var", [1, 3, 4, 6], (2,), {"start": 2}, [nan, nan, 0.5, 2]),  # position 1 is warm-up
        ("var", [1, 3, 4, 6], (2,), {"start": 2, "flags": 1}, [nan, nan, nan, 2]),
        ("var", [1, 3, 4, 6, 8], (2,), {"start": -3, "end": -1}, [nan, nan, 0.5, 2, nan]),
        ("var", [1, 3, 4, 6, 8, 9, 11], (2,), {"groups": 3}, [nan, 2, nan, 2, nan, 0.5, nan]),  # 2, 2, 2, 1
        ("var", [1, inf, 2, 3, 4], (2,), {}, [nan, nan, nan, 0.5, 0.5]),  # the infinity leaves with its window
        ("var", [1, 2, 3], (10**18,), {"flags": 1}, [nan, 0.5, 1]),
        ("var", [0.1, 0.1, 0.1], (3,), {}, [nan, nan, 0]),  # rounding below zero is clamped
        ("stddev", [1, 2, 3, 4], (2,), {}, [nan, SQRT_HALF, SQRT_HALF, SQRT_HALF]),
        ("stddev", [1, nan, 3, 5], (2,), {"flags": 1}, [nan, nan, np.sqrt(2), np.sqrt(2)]),
        ("stddev", [0.1, 0.1, 0.1], (3,), {}, [nan, nan, 0]),
        ("zscore", [1, 2, 3], (3,), {}, [nan, nan, 1]),
        ("zscore", [5, 5, 5], (3,), {}, [nan, nan, 0]),
        ("zscore", [1, 2, nan, 3], (3,), {"flags": 1}, [nan, 0.5 / SQRT_HALF, nan, 1]),
        ("zscore", [1, 2, nan, 3], (3,), {"flags": 3}, [nan] * 4),
        ("skewness", [1, 2, 4], (3,), {}, [nan, nan, 0.9352195295828244]),
        ("skewness", [1, 2, 3], (3,), {}, [nan, nan, 0]),
        ("skewness", [7, 7, 7], (3,), {}, [nan, nan, 0]),
        ("skewness", [1, 2, nan, 4], (3,), {"flags": 1}, [nan, nan, nan, 0.9352195295828244]),
        ("skewness", [1, 2, 4], (2,), {"flags": 1}, [nan] * 3),  # two observations are too few
        ("kurtosis", [1, 2, 3, 4], (4,), {}, [nan, nan, nan, -1.2]),
        ("kurtosis", [1, 2, 3, 4], (3,), {}, [nan] * 4),
        ("kurtosis", [2, 2, 2, 2], (4,), {}, [nan, nan, nan, 0]),
        ("kurtosis", [1, 2, 3, 4], (9,), {"flags": 1}, [nan, nan, nan, -1.2]),
        ("moment", [1, 2, 3], (3, 2), {}, [nan, nan, 2 / 3]),
        ("moment", [1, 2, 3], (3, 3), {}, [nan, nan, 0]),
        ("moment", [1, 2, 3], (3, 0), {}, [nan, nan, 1]),  # the zeroth moment
        ("moment", [1, 2, 3], (3, 1), {}, [nan, nan, 0]),
        ("moment", [1, 2, 3], (1, 2), {}, [nan] * 3),
        ("moment", [1, nan, 3], (2, 2), {"flags": 1}, [nan, nan, 1]),
        ("moment", [1, nan, 3, 5], (2, 2), {"flags": 3}, [nan, nan, nan, 1]),
        ("moment", [1, nan, 3, 5], (2, 2), {"flags": 2}, [nan, nan, nan, 1]),
        ("moment", [1, 3, 4, 6], (2, 2), {"start": 2}, [nan, nan, 0.25, 1]),
        ("moment", [1, 3, 4, 6, 9], (2, 2), {"groups": 2}, [nan, 1, nan, 1, nan]),
        ("moment", [1, 2, 3], (10**18, 2), {"flags": 1}, [nan, 0.25, 2 / 3]),
        ("moment", [1, 2, 3], (10**18, 2), {}, [nan] * 3),
    ],
)
def test_cases(name, x, params, ctx, expected, dtype):
    got = call(name, x, *params, dtype=dtype, **ctx)
    if dtype == np.float32 or name in ("skewness", "kurtosis"):
        # Literal constants of irrational or rounded results: the randomized tests compare exactly.
        assert ((got == got) == (np.asarray(expected) == np.asarray(expected))).all()
        np.testing.assert_allclose(got, np.asarray(expected, dtype), rtol=1e-5, atol=1e-6)
    else:
        assert_same(got, expected)


@pytest.mark.parametrize(
    "name, value, periods, expected",
    [
        ("skewness", 1.1, 3, nan),  # the one-pass variance rounds to -eps: NaN
        ("skewness", 0.7, 5, 0),  # rounds to -eps/2: counts as zero
        ("var", 1.1, 3, 0),
        ("stddev", 1.1, 3, 0),
        ("zscore", 1.1, 3, 0),
    ],
)
def test_equal_f32_values_with_negative_rounded_variance(name, value, periods, expected):
    got = call(name, [value] * periods, periods, dtype=np.float32)
    assert_same(got[-1:], [expected])


@pytest.mark.parametrize("k", [1001, 1002])
def test_moment_high_power_is_the_repeated_product(k):
    """Powers that settle at 0 or infinity stop early with the repeated product's value and sign."""
    x = np.array([1.0, 4.0, 2.5, 10.0, 0.0, 3.0, -7.0, 1.5])
    assert_same(call("moment", x, 3, k), moment_reference(x, 3, k))


@pytest.mark.parametrize("x, expected", [([1.0, 4.0, 2.5], [nan, nan, inf]), ([0.0, 2.0000001], [nan, inf])])
def test_moment_huge_k_finishes(x, expected):
    """k = 10**18 takes bounded time, also for deviations within a hair of 1 that never settle."""
    assert_same(call("moment", x, len(x), 10**18), expected)


@pytest.mark.parametrize("name", list(MIN_OBSERVATIONS))
@pytest.mark.parametrize("flags", [0, 1, 2, 3])
@pytest.mark.parametrize("seed", range(6))
def test_random_against_reference(name, flags, seed, dtype):
    rng = np.random.default_rng(seed * 7 + len(name))
    groups = int(rng.integers(0, 5))
    n = int(rng.integers(groups or 1, 40))
    x = random_series(rng, n, dtype, nan_share=0.2, inf_share=0.03 if seed % 2 else 0, ties=seed % 3 == 0)
    periods = int(rng.integers(0, 8))
    params = (periods, int(rng.integers(0, 6))) if name == "moment" else (periods,)
    start, end = int(rng.integers(-12, 16)), int(rng.integers(-6, 8))
    got = call(name, x, *params, dtype=dtype, start=start, end=end, groups=groups, flags=flags)
    assert_same(got, reference(name, x, params, flags, start, end, groups))


@pytest.mark.parametrize("name", ["var", "stddev", "zscore", "skewness", "kurtosis"])
@pytest.mark.parametrize("flags", [0, 2])
@pytest.mark.parametrize("groups, n", [(16, 16 * 12), (19, 19 * 11 + 7)])
def test_many_series_against_reference(name, groups, n, flags, dtype):
    """Enough equal series to run in lockstep blocks, plus leftovers and a shorter last series;
    ties make zero variances, so the per-lane output choices are exercised."""
    rng = np.random.default_rng(groups + n)
    x = random_series(rng, n, dtype, nan_share=0.1, inf_share=0.01, ties=True)
    x[: n // 3] = random_series(rng, n // 3, dtype, nan_share=0.1)
    for periods, start, end in [(4, 0, 0), (5, 4, -2), (3, -5, 0), (1, 0, 0), (20, 1, 0)]:
        got = call(name, x, periods, dtype=dtype, start=start, end=end, groups=groups, flags=flags)
        assert_same(got, stat_reference(name, x, periods, flags, start, end, groups))
