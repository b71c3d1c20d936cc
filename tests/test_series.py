"""barslast, barssince (distances from boolean events) and ref (shifts) over the series frame."""

from collections import deque

import numpy as np
import pytest

import _veva
from frame_draws import random_frame
from kernel_call import call
from reference import SKIP_NAN, assert_same, is_valid, random_series, run_frame

nan = np.nan
T, F = True, False


# ---- references -------------------------------------------------------------------------------


def barslast_series(rs, s, e, events):
    last = None
    for i in range(s, e):
        if events[i]:
            last = i
        if last is not None:
            rs[i] = i - last


def barssince_series(rs, s, e, events):
    first = None
    for i in range(s, e):
        if first is None and events[i]:
            first = i
        if first is not None:
            rs[i] = i - first


def ref_series(periods, flags):
    def positional(rs, s, e, xs):
        for i in range(s, e):
            if i >= periods:
                rs[i] = xs[i - periods]

    def valid_only(rs, s, e, xs):
        queue = deque()
        for i in range(s, e):
            if is_valid(xs[i]):
                queue.append(xs[i])
                if len(queue) > periods:
                    rs[i] = queue.popleft()

    return valid_only if flags & SKIP_NAN else positional


# ---- barslast, barssince ----------------------------------------------------------------------


@pytest.mark.parametrize(
    "events, ctx, last, since",
    [
        ([F, T, F, F, T, F], {}, [nan, 0, 1, 2, 0, 1], [nan, 0, 1, 2, 3, 4]),
        ([F, F, F], {}, [nan] * 3, [nan] * 3),
        ([T, F, F, T], {"start": 2}, [nan, nan, nan, 0], [nan, nan, nan, 0]),  # the event before s is unseen
        ([F, F, T], {}, [nan, nan, 0], [nan, nan, 0]),  # event at the last position
        ([T, F, T, F, T], {"end": 3}, [0, 1, 0, nan, nan], [0, 1, 2, nan, nan]),  # event past e is unseen
        ([T, T, F, T], {"end": -2}, [0, 0, nan, nan], [0, 1, nan, nan]),
        ([T, F, T, F, F, T], {"groups": 2}, [0, 1, 0, nan, nan, 0], [0, 1, 2, nan, nan, 0]),  # each series restarts
        ([T, F, F, F, F, T, F], {"groups": 3}, [0, 1, nan, nan, nan, 0, nan], [0, 1, nan, nan, nan, 0, nan]),
        ([T, T, F], {"flags": 3}, [0, 0, 1], [0, 1, 2]),  # both flags ignored
        ([T], {"start": 5}, [0], [0]),
    ],
)
def test_bars_cases(events, ctx, last, since, dtype):
    assert_same(call("barslast", events, dtype=dtype, **ctx), last)
    assert_same(call("barssince", events, dtype=dtype, **ctx), since)


@pytest.mark.parametrize("fn", ["barslast", "barssince"])
def test_bars_any_nonzero_byte_is_an_event(fn):
    """Boolean arrays viewed from other byte data can hold bytes other than 0 and 1."""
    events = np.array([0, 2, 0, 255], dtype=np.uint8).view(bool)
    r = np.empty(4)
    getattr(_veva, fn)(r, events)
    assert_same(r, [nan, 0, 1, 0] if fn == "barslast" else [nan, 0, 1, 2])


@pytest.mark.parametrize("fn, series_fn", [("barslast", barslast_series), ("barssince", barssince_series)])
@pytest.mark.parametrize("seed", range(8))
def test_bars_random_against_reference(fn, series_fn, seed, dtype):
    rng = np.random.default_rng(seed)
    n, ctx = random_frame(rng)
    events = rng.random(n) < rng.choice([0.05, 0.2, 0.6])
    got = call(fn, events, dtype=dtype, flags=int(rng.integers(0, 4)), **ctx)
    expected = run_frame(series_fn, np.empty(n, dtype), events, **ctx)
    assert_same(got, expected)


# ---- ref --------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "x, periods, ctx, expected",
    [
        ([1, 2, 3, 4], 2, {}, [nan, nan, 1, 2]),
        ([1, 2, 3, 4], 2, {"start": 2}, [nan, nan, 1, 2]),  # reads positions 0 and 1 before the range
        ([1, 2, 3, 4], 2, {"start": 3, "end": 3}, [nan] * 4),
        ([1, 2, 3, 4], 1, {"end": -1}, [nan, 1, 2, nan]),
        ([nan, 2, 3], 1, {}, [nan, nan, 2]),  # a NaN is copied as NaN
        ([1, nan, 3], 0, {}, [1, nan, 3]),
        ([1, nan, 3], 0, {"start": 1}, [nan, nan, 3]),
        ([1, 2, 3], 3, {}, [nan] * 3),
        ([1, 2, 3], 5, {}, [nan] * 3),
        ([1, 2, 3], 10**18, {"start": 1}, [nan] * 3),
        ([1, 2, 3], 1, {"flags": 2}, [nan, 1, 2]),  # strictness ignored
        ([1, 2, 3, 4, 5, 6], 1, {"groups": 2}, [nan, 1, 2, nan, 4, 5]),
        ([1, 2, 3, 4, 5, 6, 7], 1, {"groups": 3}, [nan, 1, nan, 3, nan, 5, nan]),
        # shift by valid observations
        ([1, nan, 3, 4], 1, {"flags": 1}, [nan, nan, 1, 3]),
        ([1, nan, 3, nan, nan, 6, 7], 2, {"flags": 1}, [nan, nan, nan, nan, nan, 1, 3]),
        ([1, 2, 3, 4], 1, {"flags": 1, "start": 2}, [nan, nan, nan, 3]),  # counted from s: no look-back
        ([1, nan, 3], 0, {"flags": 1}, [1, nan, 3]),
        ([1, nan, 3], 0, {"flags": 3}, [1, nan, 3]),
        ([1, 2, 3, 4], 4, {"flags": 1}, [nan] * 4),
        ([1, 2, 3, 4], 10**18, {"flags": 1}, [nan] * 4),  # huge periods: nothing to hold
        ([1, 2, nan, 4, 5, 6], 1, {"flags": 1, "groups": 2}, [nan, 1, nan, nan, 4, 5]),
    ],
)
def test_ref_cases(x, periods, ctx, expected, dtype):
    assert_same(call("ref", x, periods, dtype=dtype, **ctx), expected)


@pytest.mark.parametrize("flags", [0, 1, 2, 3])
@pytest.mark.parametrize("seed", range(6))
def test_ref_random_against_reference(flags, seed, dtype):
    rng = np.random.default_rng(seed)
    n, ctx = random_frame(rng)
    x = random_series(rng, n, dtype, nan_share=0.3, inf_share=0.05)
    periods = int(rng.integers(0, 6))
    got = call("ref", x, periods, dtype=dtype, flags=flags, **ctx)
    expected = run_frame(ref_series(periods, flags), np.empty_like(x), x, **ctx)
    assert_same(got, expected)
