"""hhv, llv, hhvbars, llvbars and min_max_diff: rolling extremes on the monotonic deque."""

import numpy as np
import pytest

import _veva
from kernel_call import call
from reference import SKIP_NAN, STRICT, is_valid, run_frame
from window_reference import (
    assert_bits,
    positional_window,
    random_context,
    tie_series,
    valid_window,
    valid_window_full,
)

nan, inf = np.nan, np.inf

KERNELS = {"hhv": (True, False), "llv": (False, False), "hhvbars": (True, True), "llvbars": (False, True)}


def extreme_position(xs, positions, highest):
    """The position of the extreme; of equal extremes the most recent."""
    best = None
    for k in positions:
        if best is None or (xs[k] >= xs[best] if highest else xs[k] <= xs[best]):
            best = k
    return best


def extremum_reference(name, x, periods, flags=0, start=0, end=0, groups=0):
    highest, bars = KERNELS[name]
    skip, strict = bool(flags & SKIP_NAN), bool(flags & STRICT)

    def series(rs, s, e, xs):
        def write(i, positions):
            k = extreme_position(xs, positions, highest)
            rs[i] = rs.dtype.type(i - k) if bars else xs[k]

        for i in range(s, e):
            if periods == 0:
                held = [k for k in range(s, i + 1) if is_valid(xs[k])]
                if not skip and len(held) < i + 1 - s:
                    break  # the first NaN ends the results
                if held:
                    write(i, held)
            elif not skip:
                window = positional_window(i, periods)
                if all(is_valid(xs[k]) for k in window) and (not strict or i >= periods - 1):
                    write(i, window)
            elif is_valid(xs[i]) and (not strict or valid_window_full(xs, s, i, periods)):
                write(i, valid_window(xs, s, i, periods))

    return run_frame(series, np.empty_like(x), x, start=start, end=end, groups=groups)


def min_max_diff_reference(x, periods, flags=0, start=0, end=0, groups=0):
    strict = bool(flags & STRICT)

    def series(rs, s, e, xs):
        for i in range(s, e):
            window = positional_window(i, periods)
            if periods and all(is_valid(xs[k]) for k in window) and (not strict or i >= periods - 1):
                hi, lo = extreme_position(xs, window, True), extreme_position(xs, window, False)
                rs[i] = xs[hi] - xs[lo]

    return run_frame(series, np.empty_like(x), x, start=start, end=end, groups=groups)


@pytest.mark.parametrize(
    "name, x, periods, ctx, expected",
    [
        ("hhv", [1, 3, 2, nan, 5], 1, {}, [1, 3, 2, nan, 5]),
        ("hhvbars", [1, 3, 2, nan, 5], 1, {}, [0, 0, 0, nan, 0]),
        ("hhvbars", [5, 5, 5], 3, {}, [0, 0, 0]),  # the most recent equal value is the extreme
        ("llvbars", [5, 5, 5], 3, {}, [0, 0, 0]),
        ("hhv", [1, 3, 2, 0, 1], 3, {}, [1, 3, 3, 3, 2]),
        ("hhvbars", [1, 3, 2, 0, 1], 3, {}, [0, 0, 1, 2, 2]),
        ("llv", [4, 3, 5, 6, 7], 2, {}, [4, 3, 3, 5, 6]),
        ("llvbars", [4, 3, 5, 6, 7], 3, {}, [0, 0, 1, 2, 2]),
        ("hhv", [1, 3, 2, 0, 1], 3, {"flags": STRICT}, [nan, nan, 3, 3, 2]),
        # a NaN at k suppresses k .. k + periods - 1, also when k lies before s
        ("hhv", [1, nan, 2, 3, 4, 5], 3, {}, [1, nan, nan, nan, 4, 5]),
        ("hhv", [1, nan, 2, 3, 4, 5], 3, {"start": 3}, [nan, nan, nan, nan, 4, 5]),
        ("hhv", [9, 1, 2, 3], 2, {"start": 2}, [nan, nan, 2, 3]),  # warm-up reads position 1 only
        ("hhv", [1, nan, 3], 2, {"flags": SKIP_NAN}, [1, nan, 3]),
        ("hhvbars", [1, nan, 3], 2, {"flags": SKIP_NAN}, [0, nan, 0]),
        ("hhvbars", [3, nan, 1], 2, {"flags": SKIP_NAN}, [0, nan, 2]),  # bars count the NaN position
        ("hhv", [5, 1, 2], 2, {"flags": SKIP_NAN, "start": 1}, [nan, 1, 2]),  # no warm-up before s
        ("hhv", [1, 2, nan, 3, 4], 2, {"flags": SKIP_NAN | STRICT}, [nan, 2, nan, nan, 4]),
        ("hhv", [2, 5, nan, 9], 0, {}, [2, 5, nan, nan]),  # periods 0: cumulative, first NaN ends it
        ("hhv", [2, 5, nan, 9], 0, {"flags": SKIP_NAN}, [2, 5, 5, 9]),
        ("hhvbars", [2, 5, nan, 9], 0, {"flags": SKIP_NAN}, [0, 0, 1, 0]),
        ("llv", [nan, 5, 4, 9], 0, {"flags": SKIP_NAN | STRICT}, [nan, 5, 4, 4]),
        ("hhv", [3, 1, 2], 0, {"start": 1}, [nan, 1, 2]),
        ("hhv", [1, 2, 3], 10**18, {}, [1, 2, 3]),  # huge periods: partial windows from position 0
        ("hhv", [1, 2, 3], 10**18, {"flags": STRICT}, [nan, nan, nan]),
        ("hhv", [1, 2, 3], 10**18, {"flags": SKIP_NAN | STRICT}, [nan, nan, nan]),
        ("hhv", [-inf, -inf, 1, inf], 2, {}, [-inf, -inf, 1, inf]),
        ("hhv", [1, 2, 3, 4, 5, 6, 7], 2, {"groups": 3}, [1, 2, 3, 4, 5, 6, 7]),
        ("llv", [1, 2, 3, 4, 5, 6, 7], 2, {"groups": 3}, [1, 1, 3, 3, 5, 5, 7]),
        ("hhv", [1, 2, 3, 4], 2, {"start": 3, "end": 2}, [nan] * 4),
    ],
)
def test_extremum_cases(name, x, periods, ctx, expected, dtype):
    assert_bits(call(name, x, periods, dtype=dtype, **ctx), expected)


@pytest.mark.parametrize(
    "x, periods, ctx, expected",
    [
        ([1, 3, 2, 5, 4], 2, {}, [0, 2, 1, 3, 1]),
        ([1, 3, 2, 5, 4], 1, {}, [0, 0, 0, 0, 0]),
        ([1, 3, 2, 5, 4], 3, {"flags": STRICT}, [nan, nan, 2, 3, 3]),
        ([1, nan, 2, 5, 4], 2, {"flags": SKIP_NAN}, [0, nan, nan, 3, 1]),  # the skip flag is not read
        ([1, nan, 2, 5, 4], 2, {"flags": SKIP_NAN | STRICT}, [nan, nan, nan, 3, 1]),
        ([7, 1, 3, 2], 2, {"start": 2}, [nan, nan, 2, 1]),
        ([1, 3, 2, 5, 4], 0, {}, [nan] * 5),  # no window: nothing is written in any mode
        ([1, 3, 2, 5, 4], 0, {"flags": SKIP_NAN}, [nan] * 5),
        ([1, 3, 2, 5, 4], 0, {"flags": STRICT}, [nan] * 5),
        ([1, inf, 2], 2, {}, [0, inf, inf]),
        ([inf, inf], 2, {}, [nan, nan]),  # inf - inf
    ],
)
def test_min_max_diff_cases(x, periods, ctx, expected, dtype):
    assert_bits(call("min_max_diff", x, periods, dtype=dtype, **ctx), expected)


@pytest.mark.parametrize("name", [*KERNELS, "min_max_diff"])
@pytest.mark.parametrize("flags", [0, 1, 2, 3])
@pytest.mark.parametrize("seed", range(8))
def test_random_against_reference(name, flags, seed, dtype):
    rng = np.random.default_rng(seed)
    n, ctx = random_context(rng)
    x = tie_series(rng, n, dtype) if seed % 2 else rng.normal(0, 10, size=n).astype(dtype)
    if seed % 4 == 2:
        x[rng.random(n) < 0.15] = np.nan
    periods = int(rng.integers(0, 9))
    got = call(name, x, periods, dtype=dtype, flags=flags, **ctx)
    if name == "min_max_diff":
        expected = min_max_diff_reference(x, periods, flags, **ctx)
    else:
        expected = extremum_reference(name, x, periods, flags, **ctx)
    assert_bits(got, expected)


@pytest.mark.parametrize("name", [*KERNELS, "min_max_diff"])
def test_long_series_with_long_window(name, dtype):
    """Windows of many positions across many blocks: monotone stretches (deep deques), a turn,
    a NaN, and plateaus of ties."""
    x = np.concatenate([np.arange(300.0), np.arange(300.0)[::-1], [np.nan], np.arange(50.0), np.zeros(70),
                        np.repeat([3.0, -0.0, 0.0, 3.0], 40)]).astype(dtype)
    for flags in (0, 1, 2, 3):
        for start in (0, 7, 400):
            expected = (min_max_diff_reference(x, 120, flags, start=start) if name == "min_max_diff"
                        else extremum_reference(name, x, 120, flags, start=start))
            assert_bits(call(name, x, 120, dtype=dtype, flags=flags, start=start), expected)


@pytest.mark.parametrize("name", [*KERNELS, "min_max_diff"])
@pytest.mark.parametrize("groups, n", [(16, 16 * 40), (19, 19 * 11 + 7)])
def test_many_series_against_reference(name, groups, n, dtype):
    """Enough equal series to run in lockstep lanes, plus leftovers and a shorter last series:
    windows across several blocks, ties of both zeros, infinities, NaNs."""
    rng = np.random.default_rng(groups + n)
    x = tie_series(rng, n, dtype, nan_share=0.04)
    for periods, flags, start, end in [(3, 0, 0, 0), (5, STRICT, 4, -2), (2, 0, -5, 0), (1, STRICT, 0, 0),
                                       (7, 0, 12, 0), (30, 0, 1, 0), (30, STRICT, 0, 0), (4, 0, 9, 3)]:
        ctx = dict(flags=flags, start=start, end=end, groups=groups)
        if name == "min_max_diff":
            expected = min_max_diff_reference(x, periods, **ctx)
        else:
            expected = extremum_reference(name, x, periods, **ctx)
        assert_bits(call(name, x, periods, dtype=dtype, **ctx), expected)


def test_panel_matches_series_one_by_one(dtype):
    rng = np.random.default_rng(4)
    x = rng.normal(size=200 * 131).astype(dtype)
    x[rng.random(x.size) < 0.05] = np.nan
    panel = call("hhvbars", x, 17, dtype=dtype, groups=200, flags=SKIP_NAN, start=3)
    for k in range(0, 200, 29):
        alone = call("hhvbars", x[k * 131 : (k + 1) * 131], 17, dtype=dtype, groups=1, flags=SKIP_NAN, start=3)
        assert_bits(panel[k * 131 : (k + 1) * 131], alone)


def test_list_form_evaluates_each_array_as_one_series():
    xs = [np.array([1.0, 3.0, 2.0, 0.0]), np.array([5.0, 4.0])]
    rs = [np.zeros(4), np.zeros(2)]
    _veva.set_ctx(groups=2)
    _veva.llv(rs, xs, 2)
    assert_bits(rs[0], [1, 1, 2, 0])
    assert_bits(rs[1], [5, 4])


@pytest.mark.parametrize("name", [*KERNELS, "min_max_diff"])
def test_errors(name):
    r = np.zeros(3)
    with pytest.raises(ValueError, match=r"result length \(3\) should be the same as as input length \(4\)"):
        getattr(_veva, name)(r, np.zeros(4), 2)
    with pytest.raises(ValueError, match="^invalid input$"):
        getattr(_veva, name)(r, np.zeros(3, dtype=np.float32), 2)
    with pytest.raises(OverflowError):
        getattr(_veva, name)(r, np.zeros(3), -1)
    assert (r == 0).all()
