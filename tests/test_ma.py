"""ma: the moving average over the series frame, in all four window modes."""

import numpy as np
import pytest

from kernel_call import call
from reference import assert_same, random_series, rolling_reference

nan, inf = np.nan, np.inf


class Mean:
    infinities = "sum"

    def __init__(self, dtype):
        self.dtype, self.sum = dtype, dtype(0)

    def enter(self, v):
        self.sum = self.sum + v

    def leave(self, v):
        self.sum = self.sum - v

    def value(self, n):
        return self.sum / self.dtype(n)


@pytest.mark.parametrize(
    "x, periods, ctx, expected",
    [
        ([1, 2, 3, 4], 2, {}, [1, 1.5, 2.5, 3.5]),
        ([1, 2, 3, 4], 2, {"flags": 2}, [nan, 1.5, 2.5, 3.5]),
        ([1, 2, 3, 4], 2, {"start": 2}, [nan, nan, 2.5, 3.5]),  # position 1 is warm-up
        ([1, 2, 3, 4], 2, {"start": 2, "flags": 1}, [nan, nan, 3, 3.5]),  # valid window starts at s
        ([1, nan, 3, 4, 5], 2, {"flags": 0}, [1, nan, nan, 3.5, 4.5]),
        ([1, nan, 3, 4, 5], 2, {"flags": 1}, [1, nan, 2, 3.5, 4.5]),
        ([1, nan, 3, 4, 5], 2, {"flags": 2}, [nan, nan, nan, 3.5, 4.5]),
        ([1, nan, 3, 4, 5], 2, {"flags": 3}, [nan, nan, nan, 3.5, 4.5]),
        ([1, inf, 2, 3], 2, {}, [1, inf, inf, 2.5]),  # the infinity leaves with its window
        ([1, 2, 3, 4, 5], 2, {"start": -2}, [nan, nan, nan, 3.5, 4.5]),
        ([1, 2, 3, 4, 5], 2, {"end": -1}, [1, 1.5, 2.5, 3.5, nan]),
        ([1, 2, 3, 4, 5], 2, {"start": 7}, [nan, nan, nan, nan, 4.5]),  # start past the end: last position
        ([1, 2, 3, 4, 5], 2, {"start": -9}, [1, 1.5, 2.5, 3.5, 4.5]),
        ([1, 2, 3, 4, 5], 2, {"start": 3, "end": 2}, [nan] * 5),
        ([1, 2, 3, 4, 5], 0, {}, [nan] * 5),
        ([1, 2, 3, 4, 5], 0, {"flags": 3}, [nan] * 5),
        ([1, 2, 3], 5, {}, [1, 1.5, 2]),  # longer than the series: partial averages
        ([1, 2, 3], 5, {"flags": 2}, [nan] * 3),
        ([1, 2, 3], 5, {"flags": 1}, [1, 1.5, 2]),
        ([1, 2, 3], 10**18, {}, [1, 1.5, 2]),  # huge periods allocate nothing
        ([1, 2, 3, 4, 5, 6, 7, 8, 9, 10], 2, {"groups": 3}, [1, 1.5, 2.5, 4, 4.5, 5.5, 7, 7.5, 8.5, 10]),
        ([1, 2, 3, 4, 5, 6, 7, 8, 9, 10], 2, {"groups": 4}, [1, 1.5, 3, 3.5, 5, 5.5, 7, 7.5, 9, 9.5]),
        ([1, 2, 3, 4], 2, {"groups": 0}, [1, 1.5, 2.5, 3.5]),
    ],
)
def test_cases(x, periods, ctx, expected, dtype):
    assert_same(call("ma", x, periods, dtype=dtype, **ctx), expected)


@pytest.mark.parametrize("ctx", [{}, {"start": 3, "end": 1, "groups": 2, "flags": 3}])
def test_periods_one_copies_everything(ctx, dtype):
    """A window of one copies the input, outside the range and through NaNs, whatever the context."""
    x = [1, nan, 3, inf, 5]
    assert_same(call("ma", x, 1, dtype=dtype, **ctx), x)


def test_periods_one_on_empty_and_short_arrays():
    """The copy happens before the series split, so it cannot fail there."""
    assert_same(call("ma", [], 1), [])
    assert_same(call("ma", [1, 2], 1, groups=5), [1, 2])


def test_f32_sums_in_f32():
    x = np.array([1e8, 1, -1e8, 1], dtype=np.float32)
    r = call("ma", x, 3, dtype=np.float32)
    s = np.float32(1e8) + np.float32(1)  # rounds back to 1e8 in f32
    assert r.dtype == np.float32
    assert r[2] == (s + np.float32(-1e8)) / np.float32(3)


@pytest.mark.parametrize("flags", [0, 1, 2, 3])
@pytest.mark.parametrize("seed", range(6))
def test_random_against_reference(flags, seed, dtype):
    rng = np.random.default_rng(seed)
    groups = int(rng.integers(0, 5))
    n = int(rng.integers(groups or 1, 40))
    x = random_series(rng, n, dtype, nan_share=0.25, inf_share=0.03 if seed % 2 else 0)
    periods = int(rng.integers(0, 8))
    start, end = int(rng.integers(-6, 8)), int(rng.integers(-6, 8))
    got = call("ma", x, periods, dtype=dtype, start=start, end=end, groups=groups, flags=flags)
    expected = np.empty_like(x)
    if periods == 1:
        expected[:] = x
    else:
        rolling_reference(lambda: Mean(dtype), expected, x, periods, flags, start, end, groups)
    assert_same(got, expected)


def test_panel_matches_series_one_by_one(dtype):
    """A wide panel (run on the pool) gives what each series gives alone."""
    rng = np.random.default_rng(3)
    x = random_series(rng, 300 * 257, dtype, nan_share=0.05)
    panel = call("ma", x, 9, dtype=dtype, groups=300, flags=1, start=5)
    for k in range(0, 300, 37):
        alone = call("ma", x[k * 257 : (k + 1) * 257], 9, dtype=dtype, groups=1, flags=1, start=5)
        assert_same(panel[k * 257 : (k + 1) * 257], alone)


@pytest.mark.parametrize("flags", [0, 2])
@pytest.mark.parametrize("groups, n", [(16, 16 * 12), (19, 19 * 11 + 7), (40, 40 * 3 + 2)])
def test_many_series_against_reference(groups, n, flags, dtype):
    """Enough series that they run in lockstep blocks, plus leftovers and a shorter last series."""
    rng = np.random.default_rng(groups + n)
    x = random_series(rng, n, dtype, nan_share=0.15, inf_share=0.02)
    for periods, start, end in [(3, 0, 0), (5, 4, -2), (2, -5, 0), (0, 0, 0), (20, 1, 0)]:
        got = call("ma", x, periods, dtype=dtype, start=start, end=end, groups=groups, flags=flags)
        expected = rolling_reference(lambda: Mean(dtype), np.empty_like(x), x, periods, flags, start, end, groups)
        assert_same(got, expected)
