"""scan_add, scan_mul: conditional cumulative sum and product, NaN inputs passed over."""

import numpy as np
import pytest

import _veva
from frame_draws import random_frame
from kernel_call import call
from reference import assert_same, is_valid, random_series, run_frame

nan, inf = np.nan, np.inf
T, F = True, False


def scan_series(dtype, add):
    """The accumulator in the element type, added to / multiplied in position order."""

    def series(rs, s, e, xs, cs):
        acc = dtype(0 if add else 1)
        for i in range(s, e):
            if cs[i] and is_valid(xs[i]):
                acc = acc + xs[i] if add else acc * xs[i]
            rs[i] = acc

    return series


@pytest.mark.parametrize(
    "x, condition, ctx, added, multiplied",
    [
        ([1, 2, nan, 4], [T, F, T, T], {}, [1, 1, 1, 5], [1, 1, 1, 4]),
        ([1, 2, 3], [F, F, F], {}, [0, 0, 0], [1, 1, 1]),
        ([nan, 2, 3], [T, T, T], {}, [0, 2, 5], [1, 2, 6]),  # a NaN at s leaves the neutral element
        ([2, 3, 4], [T, T, T], {"start": 1}, [nan, 3, 7], [nan, 3, 12]),  # values before s are not looked at
        ([2, 3, 4], [T, T, T], {"end": 2}, [2, 5, nan], [2, 6, nan]),
        ([2, 0, 3], [T, T, T], {}, [2, 2, 5], [2, 0, 0]),
        ([inf, 1, -inf], [T, T, T], {}, [inf, inf, nan], [inf, inf, -inf]),  # an infinity is a value
        ([1, 2, 3, 4, 5, 6], [T, T, F, T, T, T], {"groups": 2}, [1, 3, 3, 4, 9, 15], [1, 2, 2, 4, 20, 120]),
        ([1, 2, 3, 4, 5], [T] * 5, {"groups": 2}, [1, 3, 3, 7, 5], [1, 2, 3, 12, 5]),  # trailing short series
        ([1, 2], [T, T], {"flags": 3}, [1, 3], [1, 2]),  # both flags ignored
    ],
)
def test_cases(x, condition, ctx, added, multiplied, dtype):
    assert_same(call("scan_add", x, condition, dtype=dtype, **ctx), added)
    assert_same(call("scan_mul", x, condition, dtype=dtype, **ctx), multiplied)


def test_condition_any_nonzero_byte_is_true():
    condition = np.array([0, 7, 200], dtype=np.uint8).view(bool)
    r = np.empty(3)
    _veva.scan_add(r, np.array([1.0, 2.0, 3.0]), condition)
    assert_same(r, [0, 2, 5])


def test_f32_accumulates_in_f32():
    x = np.array([1e8, 1, 1], dtype=np.float32)
    got = call("scan_add", x, [T, T, T], dtype=np.float32)
    assert got[2] == np.float32(1e8)  # each 1 is lost against 1e8 in f32, not in f64


@pytest.mark.parametrize("fn, add", [("scan_add", True), ("scan_mul", False)])
@pytest.mark.parametrize("seed", range(8))
def test_random_against_reference(fn, add, seed, dtype):
    rng = np.random.default_rng(seed)
    n, ctx = random_frame(rng)
    x = random_series(rng, n, dtype, nan_share=0.25, inf_share=0.03 if seed % 2 else 0)
    if not add:
        x = np.where(np.isnan(x), x, np.abs(x) / dtype(8) + dtype(0.5)).astype(dtype)  # products stay finite
    condition = rng.random(n) < 0.6
    got = call(fn, x, condition, dtype=dtype, flags=int(rng.integers(0, 4)), **ctx)
    expected = run_frame(scan_series(dtype, add), np.empty_like(x), x, condition, **ctx)
    assert_same(got, expected)


@pytest.mark.parametrize("fn", ["scan_add", "scan_mul"])
def test_length_mismatch(fn):
    """r against input first, then against condition; nothing is written."""
    r = np.full(3, 7.0)
    with pytest.raises(ValueError, match=r"^result length \(3\) should be the same as as input length \(4\)$"):
        getattr(_veva, fn)(r, np.zeros(4), np.zeros(5, bool))
    with pytest.raises(ValueError, match=r"^result length \(3\) should be the same as as input length \(5\)$"):
        getattr(_veva, fn)(r, np.zeros(3), np.zeros(5, bool))
    assert (r == 7).all()
