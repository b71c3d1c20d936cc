"""cross, rcross, longcross, rlongcross: boolean signals, false outside the range."""

import numpy as np
import pytest

import _veva
from frame_draws import random_frame
from kernel_call import call
from reference import SKIP_NAN, assert_same, is_valid, run_frame

nan = np.nan
T, F = True, False


# ---- references, written straight from the rules of each function --------------------------


def cross_series(flags, up):
    below = (lambda a, b: a < b) if up else (lambda a, b: a > b)
    reached = (lambda a, b: a >= b) if up else (lambda a, b: a <= b)

    def positional(rs, s, e, a, b):
        rs[:] = False
        for i in range(max(s, 1), e):
            rs[i] = bool(reached(a[i], b[i]) and below(a[i - 1], b[i - 1]))

    def valid_only(rs, s, e, a, b):
        rs[:] = False
        previous_below = None
        for i in range(s, e):
            if not (is_valid(a[i]) and is_valid(b[i])):
                continue
            rs[i] = previous_below is True and not below(a[i], b[i])
            previous_below = bool(below(a[i], b[i]))

    return valid_only if flags & SKIP_NAN else positional


def long_cross_series(flags, n, up):
    below = (lambda a, b: a < b) if up else (lambda a, b: a > b)
    reached = (lambda a, b: a >= b) if up else (lambda a, b: a <= b)

    def series(rs, s, e, a, b):
        rs[:] = False
        if n == 0:
            for i in range(s, e):
                rs[i] = bool(reached(a[i], b[i]))
            return
        run = 0
        skip = flags & SKIP_NAN
        for i in range(s if skip else max(s - n, 0), e):
            if not (is_valid(a[i]) and is_valid(b[i])):
                if not skip:
                    run = 0
            elif below(a[i], b[i]):
                run += 1
            else:
                if i >= s:
                    rs[i] = run >= n
                run = 0

    return series


# ---- cases --------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "fn, a, b, ctx, expected",
    [
        ("cross", [1, 2, 3], [2, 2, 2], {}, [F, T, F]),
        ("rcross", [1, 2, 3], [2, 2, 2], {}, [F, F, F]),
        ("rcross", [3, 2, 1], [2, 2, 2], {}, [F, T, F]),
        ("cross", [1, 2], [2, 2], {}, [F, T]),  # touching counts
        ("rcross", [3, 2], [2, 2], {}, [F, T]),
        ("cross", [2, 1, 2], [2, 2, 2], {}, [F, F, T]),
        ("cross", [3, 1, 3, 1, 3], [2, 2, 2, 2, 2], {}, [F, F, T, F, T]),
        ("cross", [1, 3], [2, nan], {}, [F, F]),  # NaN at i
        ("cross", [1, nan, 3, 1, 3], [2, 2, 2, 2, 2], {}, [F, F, F, F, T]),  # NaN suppresses i and i + 1
        ("cross", [1, 3], [nan, 2], {}, [F, F]),
        ("cross", [1, nan, 3], [2, 2, 2], {"flags": 1}, [F, F, T]),  # the NaN pair is skipped
        ("cross", [1, 3, nan, nan, 1, 3], [2, 2, 2, 2, 2, 2], {"flags": 3}, [F, T, F, F, F, T]),
        ("rcross", [3, nan, 1], [2, 2, 2], {"flags": 1}, [F, F, T]),
        ("rcross", [3, 3, 1], [2, nan, 2], {"flags": 1}, [F, F, T]),
        ("cross", [1, 3], [2, 2], {"start": 1}, [F, T]),  # one position of look-back
        ("cross", [1, 3], [2, 2], {"start": 1, "flags": 1}, [F, F]),  # the first valid pair never signals
        ("rcross", [3, 1], [2, 2], {"start": 1}, [F, T]),
        ("cross", [1, 3, 1, 3], [2, 2, 2, 2], {"end": 2}, [F, T, F, F]),  # outside the range: false
        ("cross", [1, 3, 1, 3], [2, 2, 2, 2], {"start": 3, "end": 2}, [F, F, F, F]),
        ("cross", [1, 1, 3, 3], [2, 2, 2, 2], {"groups": 2}, [F, F, F, F]),  # no look-back across series
        ("cross", [1, 3, 1, 3, 1], [2, 2, 2, 2, 2], {"groups": 2}, [F, T, F, T, F]),
        ("cross", [1, 2, 3], [2, 2, 2], {"flags": 2}, [F, T, F]),  # strictness ignored
        ("cross", [-np.inf, np.inf], [0, 0], {}, [F, T]),
    ],
)
def test_cross_cases(fn, a, b, ctx, expected):
    assert_same(call(fn, a, b, **ctx), expected)


@pytest.mark.parametrize(
    "fn, a, b, n, ctx, expected",
    [
        ("longcross", [1, 1, 1, 3], [2, 2, 2, 2], 2, {}, [F, F, F, T]),  # run of 3 >= 2
        ("longcross", [1, 1, 1, 3], [2, 2, 2, 2], 3, {}, [F, F, F, T]),
        ("longcross", [1, 1, 1, 3], [2, 2, 2, 2], 4, {}, [F, F, F, F]),
        ("longcross", [1, 1, 2], [2, 2, 2], 2, {}, [F, F, T]),  # touching counts
        ("longcross", [1, 1, 3, 1, 3], [2, 2, 2, 2, 2], 2, {}, [F, F, T, F, F]),  # a signal ends the run
        ("longcross", [1, 3, 1, 1, 3], [2, 2, 2, 2, 2], 2, {}, [F, F, F, F, T]),  # a >= b resets without signal
        ("longcross", [1, 3, 3, nan, 2], [2, 2, 2, 2, nan], 0, {}, [F, T, T, F, F]),  # n = 0: every a >= b
        ("longcross", [1, 3, 3, nan, 2], [2, 2, 2, 2, nan], 0, {"flags": 1}, [F, T, T, F, F]),
        ("longcross", [1, 1, nan, 1, 3], [2, 2, 2, 2, 2], 2, {}, [F, F, F, F, F]),  # a NaN pair breaks the run
        ("longcross", [1, 1, 1, 1, 3], [2, 2, nan, 2, 2], 3, {}, [F, F, F, F, F]),
        ("longcross", [1, 1, nan, 1, 3], [2, 2, 2, 2, 2], 3, {"flags": 1}, [F, F, F, F, T]),  # skipped
        ("longcross", [1, 1, 3], [2, 2, 2], 2, {"start": 2}, [F, F, T]),  # warm-up before s
        ("longcross", [1, 1, 3], [2, 2, 2], 2, {"start": 2, "flags": 1}, [F, F, F]),  # run counted from s
        ("longcross", [1, 1, 1, 3], [2, 2, 2, 2], 2, {"start": 3, "end": 0}, [F, F, F, T]),
        ("longcross", [1, 1, 1, 3], [2, 2, 2, 2], 2, {"end": 3}, [F, F, F, F]),
        ("longcross", [1, 1, 3], [2, 2, 2], 10**18, {"start": 2}, [F, F, F]),  # huge n
        ("longcross", [1, 1, 3, 1, 1, 3], [2, 2, 2, 2, 2, 2], 2, {"groups": 2}, [F, F, T, F, F, T]),
        ("longcross", [1, 1, 1, 3, 1, 3], [2, 2, 2, 2, 2, 2], 2, {"groups": 2}, [F, F, F, F, F, F]),
        ("rlongcross", [3, 3, 3, 1], [2, 2, 2, 2], 2, {}, [F, F, F, T]),
        ("rlongcross", [3, 3, 2], [2, 2, 2], 2, {}, [F, F, T]),
        ("rlongcross", [1, 1, 1, 3], [2, 2, 2, 2], 2, {}, [F, F, F, F]),
        ("rlongcross", [3, 1, nan, 1], [2, 2, 2, nan], 0, {}, [F, T, F, F]),
        ("rlongcross", [3, 3, nan, 1], [2, 2, 2, 2], 3, {"flags": 1}, [F, F, F, F]),
        ("rlongcross", [3, 3, nan, 1], [2, 2, 2, 2], 2, {"flags": 1}, [F, F, F, T]),
    ],
)
def test_long_cross_cases(fn, a, b, n, ctx, expected):
    assert_same(call(fn, a, b, n, **ctx), expected)


def random_pair(rng, n):
    """Small integers so that equal values and touching happen often; NaNs in both."""
    a, b = rng.integers(-2, 3, size=(2, n)).astype(np.float64)
    a[rng.random(n) < 0.1] = nan
    b[rng.random(n) < 0.1] = nan
    return a, b


@pytest.mark.parametrize("fn, up", [("cross", True), ("rcross", False)])
@pytest.mark.parametrize("flags", [0, 1, 2, 3])
@pytest.mark.parametrize("seed", range(6))
def test_cross_random_against_reference(fn, up, flags, seed):
    rng = np.random.default_rng(seed)
    n, ctx = random_frame(rng)
    a, b = random_pair(rng, n)
    expected = run_frame(cross_series(flags, up), np.empty(n, bool), a, b, prefill=False, **ctx)
    assert_same(call(fn, a, b, flags=flags, **ctx), expected)


@pytest.mark.parametrize("fn, up", [("longcross", True), ("rlongcross", False)])
@pytest.mark.parametrize("flags", [0, 1, 2, 3])
@pytest.mark.parametrize("seed", range(6))
def test_long_cross_random_against_reference(fn, up, flags, seed):
    rng = np.random.default_rng(seed)
    n, ctx = random_frame(rng)
    a, b = random_pair(rng, n)
    periods = int(rng.integers(0, 4))
    expected = run_frame(long_cross_series(flags, periods, up), np.empty(n, bool), a, b, prefill=False, **ctx)
    assert_same(call(fn, a, b, periods, flags=flags, **ctx), expected)


@pytest.mark.parametrize("fn, n", [("cross", ()), ("rcross", ()), ("longcross", (2,)), ("rlongcross", (2,))])
def test_length_mismatch(fn, n):
    """r against a first, then against b; nothing is written."""
    r = np.ones(3, bool)
    with pytest.raises(ValueError, match=r"^result length \(3\) should be the same as as input length \(4\)$"):
        getattr(_veva, fn)(r, np.zeros(4), np.zeros(5), *n)
    with pytest.raises(ValueError, match=r"^result length \(3\) should be the same as as input length \(5\)$"):
        getattr(_veva, fn)(r, np.zeros(3), np.zeros(5), *n)
    assert r.all()
