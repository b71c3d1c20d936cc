"""slope, intercept, corr: the least-squares line of a series against its time index in the window."""

import numpy as np
import pytest

import _veva
from entry_reference import random_layout
from kernel_call import call
from reference import SKIP_NAN, STRICT, Held, ValidWindow, assert_same, is_valid, random_series, run_frame

nan = np.nan
NAMES = ["slope", "intercept", "corr"]


def index_sums(n, dt):
    n = dt(n)
    k = (n - dt(1)) * n
    sx = k * dt(0.5)
    sxx = k * (dt(2) * n - dt(1)) / dt(6)
    return n, sx, sxx, sxx * n - sx * sx


def formula(name, count, sy, sxy, syy, dt):
    n, sx, sxx, d = index_sums(count, dt)
    if name == "slope":
        return (sxy * n - sx * sy) / d if d != 0 else nan
    if name == "intercept":
        return (sxx * sy - sx * sxy) / d if d != 0 else nan
    big_l = (syy * n - sy * sy) * d
    return (n * sxy - sx * sy) / np.sqrt(big_l) if big_l > 0 else nan  # IEEE square root: exact match


def reference(name, x, periods, dt, flags=0, start=0, end=0, groups=0):
    """Running sums Sy, W = Σy·(index + 1), Syy, shifted as the window moves."""
    r = np.empty(len(x), dtype=dt)
    if periods <= 1:
        r[:] = nan
        return r
    p, strict = periods, bool(flags & STRICT)

    def positional(rs, s, e, xs):
        sy = w = syy = dt(0)
        nans = j = 0
        infinities = Held()
        for i in range(max(0, s - p), e):
            k = j + 1
            if is_valid(xs[i]):
                y = infinities.enter(xs[i])
                sy, w, syy = sy + y, w + y * dt(k), syy + y * y
            else:
                nans += 1
            if k > p:  # full: every index falls by one and the oldest leaves
                w -= sy
                old = xs[i - p]
                if is_valid(old):
                    old = infinities.leave(old)
                    sy, syy = sy - old, syy - old * old
                else:
                    nans -= 1
            else:
                j = k
            if i >= s and j == p and nans == 0:
                rs[i] = infinities.result(dt(formula(name, p, sy, w - sy, syy, dt)))

    def valid(rs, s, e, xs):
        sy = w = syy = dt(0)
        held, window, infinities = 0, ValidWindow(p, s), Held()
        for i in range(s, e):
            for j in window.advance(xs, i):
                if is_valid(xs[j]):
                    w -= sy
                    old = infinities.leave(xs[j])
                    sy, syy, held = sy - old, syy - old * old, held - 1
            if not is_valid(xs[i]):
                continue
            held += 1
            y = infinities.enter(xs[i])
            sy, w, syy = sy + y, w + y * dt(held), syy + y * y
            if window.is_full(i) if strict else held >= 2:
                rs[i] = infinities.result(dt(formula(name, p if strict else held, sy, w - sy, syy, dt)))

    return run_frame(valid if flags & SKIP_NAN else positional, r, x, start=start, end=end, groups=groups)


def assert_near(actual, expected):
    expected = np.asarray(expected, dtype=actual.dtype)
    assert np.array_equal(np.isnan(actual), np.isnan(expected)), (actual, expected)
    np.testing.assert_allclose(actual, expected, rtol=8 * np.finfo(actual.dtype).eps, atol=0, equal_nan=True)


CORR_1248 = 0.9819805060619657
SPACED = [1, nan, 3, 5, nan, 9]


@pytest.mark.parametrize(
    "name, x, periods, ctx, expected",
    [
        ("slope", [1, 2, 4, 8], 3, {"flags": 0}, [nan, nan, 1.5, 3]),
        ("intercept", [1, 2, 4, 8], 3, {"flags": 0}, [nan, nan, 5 / 6, 5 / 3]),
        ("corr", [1, 2, 4, 8], 3, {"flags": 0}, [nan, nan, CORR_1248, CORR_1248]),
        ("slope", [1, 2, 4, 8], 3, {"flags": 2}, [nan, nan, 1.5, 3]),  # strict changes nothing positional
        ("corr", [1, 2, 4, 8], 3, {"flags": 3}, [nan, nan, CORR_1248, CORR_1248]),
        ("slope", [1, 2, 4, 8], 3, {"flags": 1}, [nan, 1, 1.5, 3]),  # the valid window yields from 2 values
        ("intercept", [1, 2, 4, 8], 3, {"flags": 1}, [nan, 1, 5 / 6, 5 / 3]),
        ("corr", [1, 2, 4, 8], 3, {"flags": 1}, [nan, 1, CORR_1248, CORR_1248]),
        # NaNs: the valid window closes the gaps (1 and 3 get indices 0 and 1).
        ("slope", SPACED, 3, {"flags": 0}, [nan] * 6),
        ("slope", SPACED, 3, {"flags": 3}, [nan] * 6),
        ("slope", SPACED, 3, {"flags": 1}, [nan, nan, 2, 2, nan, 3]),
        ("intercept", SPACED, 3, {"flags": 1}, [nan, nan, 1, 1, nan, 8 / 3]),
        # A constant window: flat line at the constant, no correlation.
        ("slope", [4, 4, 4, 4], 3, {}, [nan, nan, 0, 0]),
        ("intercept", [4, 4, 4, 4], 3, {}, [nan, nan, 4, 4]),
        ("corr", [4, 4, 4, 4], 3, {}, [nan, nan, nan, nan]),
        ("corr", [4, 3, 2, 1], 4, {}, [nan, nan, nan, -1]),
        # The range: warm-up before s in the positional window, none in the valid window; end.
        ("slope", [1, 2, 4, 8, 16], 2, {"start": 3}, [nan, nan, nan, 4, 8]),
        ("slope", [1, 2, 4, 8, 16], 2, {"start": 3, "flags": 1}, [nan, nan, nan, nan, 8]),
        ("slope", [1, 2, 4, 8, 16], 2, {"end": 3}, [nan, 1, 2, nan, nan]),
        ("slope", [1, 2, 4, 8, 16], 2, {"end": -2, "flags": 1}, [nan, 1, 2, nan, nan]),
        ("slope", [1, 2, 4, 8, 16, 32], 2, {"groups": 2}, [nan, 1, 2, nan, 8, 16]),
        # Longer than the series: nothing positional; partial valid windows.
        ("slope", [1, 2, 4, 8], 10**18, {"flags": 0}, [nan] * 4),
        ("slope", [1, 2, 4, 8], 10**18, {"flags": 1}, [nan, 1, 1.5, 2.3]),
        ("slope", [1, 2, 4, 8], 10**18, {"flags": 3}, [nan] * 4),
    ],
)
def test_cases(name, x, periods, ctx, expected, dtype):
    assert_near(call(name, x, periods, dtype=dtype, **ctx), expected)


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("periods", [0, 1])
@pytest.mark.parametrize("size, groups", [(4, 0), (0, 0), (2, 5)])
def test_fewer_than_two_periods_fills_nan_before_the_split(name, periods, size, groups):
    """Even where the series split would fail (empty array, fewer elements than groups)."""
    assert_same(call(name, np.arange(size, dtype=float), periods, groups=groups, start=2, flags=1), [nan] * size)


@pytest.mark.parametrize("name", NAMES)
def test_series_of_no_element_is_an_internal_fault(name):
    with pytest.raises(BaseException, match="^chunk_size must not be zero$") as caught:
        call(name, [], 2)
    assert not isinstance(caught.value, Exception)


def test_length_mismatch():
    with pytest.raises(ValueError, match=r"^result length \(3\) should be the same as as input length \(4\)$"):
        _veva.slope(np.empty(3), np.ones(4), 0)  # checked before periods <= 1 fills


@pytest.mark.parametrize("flags", [0, 1, 2, 3])
@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("seed", range(8))
def test_random_against_reference(name, flags, seed, dtype):
    rng = np.random.default_rng(seed)
    n, ctx = random_layout(rng, flags)
    x = random_series(rng, n, dtype, nan_share=0.2, inf_share=0.03 if seed == 5 else 0, ties=seed == 4)
    periods = int(rng.integers(2, 8))
    assert_same(call(name, x, periods, dtype=dtype, **ctx), reference(name, x, periods, dtype, **ctx))


@pytest.mark.parametrize("flags", [0, 2])
@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("groups, n", [(16, 16 * 12), (19, 19 * 11 + 7), (40, 40 * 3 + 2)])
def test_many_series_against_reference(name, groups, n, flags, dtype):
    """Enough series that they run in lockstep blocks, plus leftovers and a shorter last series."""
    rng = np.random.default_rng(groups + n)
    x = random_series(rng, n, dtype, nan_share=0.1, inf_share=0.02, ties=name == "corr")
    for periods, start, end in [(3, 0, 0), (5, 4, -2), (2, -5, 0), (20, 1, 0), (10**18, 0, 0)]:
        got = call(name, x, periods, dtype=dtype, start=start, end=end, groups=groups, flags=flags)
        assert_same(got, reference(name, x, periods, dtype, flags, start, end, groups))


@pytest.mark.parametrize("flags", [0, 1])
def test_long_window_matches_numpy_least_squares(flags):
    """An oracle of the formulas (not of the order of operations, hence the tolerance)."""
    rng = np.random.default_rng(2)
    x = rng.normal(size=200)
    got = {name: call(name, x, 30, flags=flags) for name in NAMES}
    t = np.arange(30.0)
    for i in range(29, 200, 17):
        w = x[i - 29 : i + 1]
        slope, icpt = np.polyfit(t, w, 1)
        assert got["slope"][i] == pytest.approx(slope, rel=1e-9)
        assert got["intercept"][i] == pytest.approx(icpt, rel=1e-9, abs=1e-12)
        assert got["corr"][i] == pytest.approx(np.corrcoef(t, w)[0, 1], rel=1e-9)
