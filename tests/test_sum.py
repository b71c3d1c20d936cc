"""sum and product: moving aggregates without division, and their cumulative mode (periods 0)."""

import numpy as np
import pytest

from kernel_call import call
from reference import assert_same, random_series, rolling_reference, run_frame

nan, inf = np.nan, np.inf


class Sum:
    infinities = "sum"

    def __init__(self, dtype):
        self.sum = dtype(0)

    def enter(self, v):
        self.sum = self.sum + v

    def leave(self, v):
        self.sum = self.sum - v

    def value(self, n):
        return self.sum


class Product:
    """Zeros are counted, every other finite value is multiplied in and divided out."""

    infinities = "product"

    def __init__(self, dtype):
        self.dtype, self.product, self.zeros = dtype, dtype(1), 0

    def enter(self, v):
        if v == 0:
            self.zeros += 1
        else:
            self.product = self.product * v

    def leave(self, v):
        if v == 0:
            self.zeros -= 1
        else:
            self.product = self.product / v

    def value(self, n):
        return self.dtype(0) if self.zeros > 0 else self.product


def cumulative_reference(r, x, initial, combine, start, end, groups):
    def series(rs, s, e, xs):
        acc, seen = initial, False
        for i in range(s, e):
            if xs[i] == xs[i]:
                acc, seen = combine(acc, xs[i]), True
            if seen:
                rs[i] = acc

    return run_frame(series, r, x, start=start, end=end, groups=groups)


def reference(name, x, periods, flags=0, start=0, end=0, groups=0):
    dtype = x.dtype.type
    r = np.empty_like(x)
    if periods == 0:
        if name == "sum":
            return cumulative_reference(r, x, dtype(0), lambda a, v: a + v, start, end, groups)
        return cumulative_reference(r, x, dtype(1), lambda a, v: a * v, start, end, groups)
    acc = Sum if name == "sum" else Product
    return rolling_reference(lambda: acc(dtype), r, x, periods, flags, start, end, groups)


@pytest.mark.parametrize(
    "name, x, periods, ctx, expected",
    [
        ("sum", [1, 2, 3, 4], 2, {}, [1, 3, 5, 7]),
        ("sum", [1, 2, 3, 4], 2, {"flags": 2}, [nan, 3, 5, 7]),
        ("sum", [1, 2, 3, 4], 2, {"start": 2}, [nan, nan, 5, 7]),  # position 1 is warm-up
        ("sum", [1, 2, 3, 4], 2, {"start": 2, "flags": 1}, [nan, nan, 3, 7]),  # valid window starts at s
        ("sum", [1, nan, 3, 4, 5], 2, {"flags": 0}, [1, nan, nan, 7, 9]),
        ("sum", [1, nan, 3, 4, 5], 2, {"flags": 1}, [1, nan, 4, 7, 9]),
        ("sum", [1, nan, 3, 4, 5], 2, {"flags": 2}, [nan, nan, nan, 7, 9]),
        ("sum", [1, nan, 3, 4, 5], 2, {"flags": 3}, [nan, nan, nan, 7, 9]),
        ("sum", [1, inf, 2, 3], 1, {}, [1, inf, 2, 3]),  # the infinity leaves with its window
        ("sum", [1, 2, 3], 1, {"flags": 3}, [1, 2, 3]),  # no shortcut for a window of one
        ("sum", [1, 2, 3, 4, 5], 2, {"start": -2, "end": -1}, [nan, nan, nan, 7, nan]),
        ("sum", [1, 2, 3], 5, {}, [1, 3, 6]),
        ("sum", [1, 2, 3], 5, {"flags": 1, "start": 1}, [nan, 2, 5]),
        ("sum", [1, 2, 3], 5, {"flags": 2}, [nan] * 3),
        ("sum", [1, 2, 3], 10**18, {}, [1, 3, 6]),
        ("sum", [1, 2, 3, 4, 5, 6, 7], 2, {"groups": 3}, [1, 3, 3, 7, 5, 11, 7]),  # series 2, 2, 2, 1
        ("sum", [nan, 1, nan, 2], 0, {}, [nan, 1, 1, 3]),
        ("sum", [nan, 1, nan, 2], 0, {"flags": 3}, [nan, 1, 1, 3]),
        ("sum", [1, 2, nan, 4, 5], 0, {"start": 1, "end": -1}, [nan, 2, 2, 6, nan]),
        ("sum", [1, 2, 3, 4, 5], 0, {"groups": 2}, [1, 3, 3, 7, 5]),
        ("product", [2, 0, 3, 4], 2, {}, [2, 0, 0, 12]),  # the zero never entered the product
        ("product", [2, 0, 3, 4], 2, {"flags": 2}, [nan, 0, 0, 12]),
        ("product", [2, nan, 0, 3, 4], 2, {"flags": 1}, [2, nan, 0, 0, 12]),
        ("product", [2, nan, 3, 4], 2, {"flags": 3}, [nan, nan, nan, 12]),
        ("product", [2, 3, 4], 2, {"start": 1}, [nan, 6, 12]),
        ("product", [2, inf, 3, 0, 5], 1, {}, [2, inf, 3, 0, 5]),
        ("product", [2, 0, inf, 3], 2, {}, [2, 0, nan, inf]),  # 0 * inf
        ("product", [2, 3, 4], 5, {}, [2, 6, 24]),
        ("product", [nan, 2, nan, 3], 0, {}, [nan, 2, 2, 6]),
        ("product", [2, 0, 3], 0, {"flags": 1}, [2, 0, 0]),
        ("product", [2, 0, inf], 0, {}, [2, 0, nan]),
    ],
)
def test_cases(name, x, periods, ctx, expected, dtype):
    assert_same(call(name, x, periods, dtype=dtype, **ctx), expected)


@pytest.mark.parametrize("x, periods, flags", [([-0.0], 1, 0), ([-0.0, 2], 2, 0), ([-0.0, nan, -2.0], 3, 1)])
def test_product_window_with_zero_writes_positive_zero(x, periods, flags, dtype):
    r = call("product", x, periods, dtype=dtype, flags=flags)
    written = r[r == r]
    assert (written == 0).all() and not np.signbit(written).any()


@pytest.mark.parametrize("name", ["sum", "product"])
@pytest.mark.parametrize("flags", [0, 1, 2, 3])
@pytest.mark.parametrize("seed", range(8))
def test_random_against_reference(name, flags, seed, dtype):
    rng = np.random.default_rng(seed)
    groups = int(rng.integers(0, 5))
    n = int(rng.integers(groups or 1, 40))
    x = random_series(rng, n, dtype, nan_share=0.25, inf_share=0.03 if seed % 2 else 0, ties=seed % 3 == 0)
    if name == "product":
        x = np.where(np.abs(x) > 3, x / 4, x).astype(dtype)  # keep products finite, ties bring zeros
    periods = int(rng.integers(0, 8))
    start, end = int(rng.integers(-12, 16)), int(rng.integers(-6, 8))
    got = call(name, x, periods, dtype=dtype, start=start, end=end, groups=groups, flags=flags)
    assert_same(got, reference(name, x, periods, flags, start, end, groups))


@pytest.mark.parametrize("flags", [0, 2])
@pytest.mark.parametrize("groups, n", [(16, 16 * 12), (19, 19 * 11 + 7), (40, 40 * 3 + 2)])
def test_many_series_against_reference(groups, n, flags, dtype):
    """Enough equal series to run in lockstep blocks, plus leftovers and a shorter last series."""
    rng = np.random.default_rng(groups + n)
    x = random_series(rng, n, dtype, nan_share=0.15, inf_share=0.02)
    for periods, start, end in [(3, 0, 0), (5, 4, -2), (2, -5, 0), (1, 0, 0), (20, 1, 0)]:
        got = call("sum", x, periods, dtype=dtype, start=start, end=end, groups=groups, flags=flags)
        assert_same(got, reference("sum", x, periods, flags, start, end, groups))
