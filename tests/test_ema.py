"""ema, sma, dma (one exponential smoother), lwma and weighted_delay."""

import numpy as np
import pytest

import _veva
from kernel_call import call
from reference import Held, ValidWindow, assert_same, is_valid, random_series, run_frame

nan, inf = np.nan, np.inf
SKIP_NAN, STRICT = 1, 2
ALPHA_ERROR = r"^invalid parameter: alpha must be between 0 and 1$"


# ---- references --------------------------------------------------------------------------------

def ema_reference(r, x, alpha, periods, flags, start, end, groups):
    """The smoother on r as the caller left it: no pre-fill, `end` unused, seeded at position 0."""
    dtype = x.dtype.type
    keep = dtype(1) - alpha

    def series(rs, s, e, xs):
        prev = xs[0]
        for i in range(s, len(xs)):
            if flags & SKIP_NAN and not is_valid(xs[i]):
                rs[i] = nan
            elif flags & STRICT and i + 1 < periods:
                rs[i], prev = nan, xs[i]
            else:
                prev = alpha * xs[i] + prev * keep
                rs[i] = prev

    return run_frame(series, r, x, start=start, end=end, groups=groups, prefill=False)


def lwma_reference(r, x, p, flags, start, end, groups):
    dtype = x.dtype.type
    weight, divisor = dtype(p), dtype(p * (p + 1) // 2)

    def positional(rs, s, e, xs):
        S, T, nans, held = dtype(0), dtype(0), 0, Held("sum")
        for j in range(max(0, s - p), e):
            if is_valid(xs[j]):
                v = held.enter(xs[j])
                S, T = (S + weight * v) - T, T + v
            else:
                S, nans = S - T, nans + 1
            if j >= s and j >= p:  # warm-up positions only enter
                if is_valid(xs[j - p]):
                    T = T - held.leave(xs[j - p])
                else:
                    nans -= 1
            if j >= s and nans == 0 and j >= p - 1:
                rs[j] = held.result(S / divisor)

    def valid(rs, s, e, xs):
        S, T, w, held = dtype(0), dtype(0), ValidWindow(p, s), Held("sum")
        for i in range(s, e):
            departed = w.advance(xs, i)
            if is_valid(xs[i]):
                v = held.enter(xs[i])
                S, T = (S + weight * v) - T, T + v
            for j in departed:
                if is_valid(xs[j]):
                    T = T - held.leave(xs[j])
            if is_valid(xs[i]) and w.valid_count == p and (not flags & STRICT or w.is_full(i)):
                rs[i] = held.result(S / divisor)

    if p == 1:
        r[:] = x
        return r
    if p == 0:
        return run_frame(lambda *a: None, r, x, start=start, end=end, groups=groups)
    return run_frame(valid if flags & SKIP_NAN else positional, r, x, start=start, end=end, groups=groups)


def weighted_delay_reference(r, x, p, start, end, groups):
    dtype = x.dtype.type
    if p == 0:
        r[:] = nan
        return r

    def series(rs, s, e, xs):
        for i in range(max(s, p), e):
            total = dtype(0)
            for j in range(1, p + 1):
                if not is_valid(xs[i - j]):
                    break
                total = total + xs[i - j] * dtype(p - j + 1)
            else:
                rs[i] = total / dtype(p * (p + 1) // 2)

    return run_frame(series, r, x, start=start, end=end, groups=groups)


# ---- the exponential smoother ------------------------------------------------------------------

@pytest.mark.parametrize(
    "name, x, params, ctx, expected",
    [
        ("ema", [1, 2, 3], (3,), {}, [1, 1.5, 2.25]),
        ("ema", [1, 2, 3], (3,), {"flags": 2}, [nan, nan, 2.5]),  # position 1 restarts from its raw value
        ("ema", [1, 2, 3, 4], (3,), {"start": 2}, [7, 7, 2, 3]),  # seeded at position 0, r kept before s
        ("ema", [1, 2, 3, 4], (3,), {"start": 2, "flags": 2}, [7, 7, 2, 3]),  # nothing to blank past p - 2
        ("ema", [1, 2, 3, 4], (3,), {"start": -1}, [7, 7, 7, 2.5]),
        ("ema", [1, 2, 3, 4], (3,), {"end": 2}, [1, 1.5, 2.25, 3.125]),  # end is not used
        ("ema", [1, nan, 3], (3,), {}, [1, nan, nan]),
        ("ema", [1, nan, 3], (3,), {"flags": 1}, [1, nan, 2]),
        ("ema", [nan, 1, 2], (3,), {"flags": 1}, [nan, nan, nan]),  # the NaN seed is kept
        ("ema", [nan, 1, 2], (3,), {"flags": 3}, [nan, nan, 1.5]),  # the strict warm-up reseeds
        ("ema", [1, inf, 3], (1,), {}, [1, inf, nan]),  # alpha 1 still multiplies prev by 0
        ("ema", [1, 2, 3, 4, 5], (3,), {"groups": 2}, [1, 1.5, 3, 3.5, 5]),  # series 2, 2, 1
        ("sma", [4, 8], (4, 1), {}, [4, 5]),
        ("sma", [4, 8, 0], (2, 2), {}, [4, 8, 0]),
        ("sma", [4, 8, 0], (4, 1), {"flags": 2}, [4, 5, 3.75]),  # warm-up length 0: strict changes nothing
        ("sma", [4, 8], (0, 0), {"start": 1}, [7, nan]),  # 0/0 passes the check as NaN
        ("dma", [4, 8], (0.25,), {}, [4, 5]),
        ("dma", [4, 8], (1,), {}, [4, 8]),
        ("dma", [4, 8, 2], (nan,), {"start": 1}, [7, nan, nan]),
    ],
)
def test_smoother_cases(name, x, params, ctx, expected, dtype):
    assert_same(call(name, x, *params, dtype=dtype, **ctx), expected)


@pytest.mark.parametrize(
    "name, params",
    [("ema", (0,)), ("sma", (2, 3)), ("sma", (0, 1)), ("dma", (1.5,)), ("dma", (-0.1,)), ("dma", (-inf,))],
)
def test_smoothing_factor_outside_unit_interval(name, params, dtype):
    x = np.ones(3, dtype)
    r = np.full_like(x, 7.0)
    with pytest.raises(ValueError, match=ALPHA_ERROR):
        getattr(_veva, name)(r, x, *params)
    assert (r == 7).all()
    with pytest.raises(ValueError, match="result length"):  # the length check comes first
        getattr(_veva, name)(r[:2], x, *params)


def test_f32_factor_is_formed_in_f32():
    """ema's factor is 2 / f32(periods + 1), dma's weight is rounded to f32."""
    x = np.array([1, 2], np.float32)
    alpha = np.float32(2) / np.float32(7)
    assert call("ema", x, 6, dtype=np.float32)[1] == alpha * np.float32(2) + np.float32(1) * (np.float32(1) - alpha)
    w = np.float32(0.1)
    assert call("dma", x, 0.1, dtype=np.float32)[1] == w * np.float32(2) + np.float32(1) * (np.float32(1) - w)


@pytest.mark.parametrize("flags", [0, 1, 2, 3])
@pytest.mark.parametrize("seed", range(8))
def test_smoothers_random_against_reference(flags, seed, dtype):
    rng = np.random.default_rng(seed)
    groups = int(rng.integers(0, 5))
    n = int(rng.integers(groups or 1, 40))
    x = random_series(rng, n, dtype, nan_share=0.2 if seed % 4 else 0.0, inf_share=0.03 if seed % 2 else 0)
    start, end = int(rng.integers(-12, 16)), int(rng.integers(-6, 8))
    periods, m = int(rng.integers(1, 9)), int(rng.integers(0, 5))
    n_, weight = m + int(rng.integers(0, 4)), float(rng.random())
    d = np.dtype(dtype).type
    for name, params, alpha, warm in [
        ("ema", (periods,), d(2) / d(periods + 1), periods),
        ("sma", (n_, m), d(m) / d(n_), 0),
        ("dma", (weight,), d(weight), 0),
    ]:
        got = call(name, x, *params, dtype=dtype, start=start, end=end, groups=groups, flags=flags)
        expected = ema_reference(np.full_like(x, 7.0), x, alpha, warm, flags, start, end, groups)
        assert_same(got, expected)


# ---- lwma and weighted_delay --------------------------------------------------------------------

@pytest.mark.parametrize(
    "name, x, periods, ctx, expected",
    [
        ("lwma", [1, 2, 3, 4], 2, {}, [nan, 5 / 3, 8 / 3, 11 / 3]),
        ("lwma", [1, 2, 3, 4], 2, {"flags": 2}, [nan, 5 / 3, 8 / 3, 11 / 3]),
        ("lwma", [1, nan, 3, 4, 5], 2, {"flags": 0}, [nan, nan, nan, 11 / 3, 14 / 3]),
        ("lwma", [1, nan, 3, 4, 5], 2, {"flags": 1}, [nan, nan, 7 / 3, 11 / 3, 14 / 3]),  # joins 1 and 3
        ("lwma", [1, nan, 3, 4, 5], 2, {"flags": 3}, [nan, nan, nan, 11 / 3, 14 / 3]),
        ("lwma", [5, nan, 1, 2, 3, 4], 3, {"start": 3}, [nan, nan, nan, nan, 14 / 6, 20 / 6]),
        ("lwma", [1, 2, 3, 4, 5], 2, {"start": 2, "flags": 1}, [nan, nan, nan, 11 / 3, 14 / 3]),
        ("lwma", [1, 2, 3, 4, 5], 2, {"start": -2, "end": -1}, [nan, nan, nan, 11 / 3, nan]),
        ("lwma", [1, 2, 3], 0, {}, [nan] * 3),
        ("lwma", [1, 2, 3], 0, {"flags": 1}, [nan] * 3),
        ("lwma", [1, 2, 3], 4, {"flags": 1}, [nan] * 3),  # never p valid observations
        ("lwma", [1, 2, 3], 10**18, {}, [nan] * 3),
        ("lwma", [1, 2, 3, 4, 5, 6, 7], 2, {"groups": 3}, [nan, 5 / 3, nan, 11 / 3, nan, 17 / 3, nan]),
        ("weighted_delay", [1, 2, 3, 4], 2, {}, [nan, nan, 5 / 3, 8 / 3]),
        ("weighted_delay", [1, nan, 3, 4, 5], 2, {}, [nan, nan, nan, nan, 11 / 3]),  # NaN blanks 2 and 3 only
        ("weighted_delay", [1, 2, 3, nan], 2, {"flags": 3}, [nan, nan, 5 / 3, 8 / 3]),  # flags unused, x[i] unread
        ("weighted_delay", [1, 2, 3, 4], 2, {"start": 3}, [nan, nan, nan, 8 / 3]),  # reads before s
        ("weighted_delay", [1, 2, 3, 4, 5], 1, {"end": -2, "groups": 0}, [nan, 1, 2, nan, nan]),
        ("weighted_delay", [1, 2, 3, 4, 5], 1, {"groups": 2}, [nan, 1, nan, 3, nan]),
        ("weighted_delay", [1, 2, 3], 10**18, {}, [nan] * 3),
    ],
)
def test_weighted_cases(name, x, periods, ctx, expected, dtype):
    assert_same(call(name, x, periods, dtype=dtype, **ctx), expected)


@pytest.mark.parametrize("ctx", [{}, {"start": 3, "end": 1, "groups": 2, "flags": 3}])
def test_lwma_periods_one_copies_everything(ctx, dtype):
    x = [1, nan, 3, inf, 5]
    assert_same(call("lwma", x, 1, dtype=dtype, **ctx), x)


@pytest.mark.parametrize("name, periods, ok", [("lwma", 1, True), ("weighted_delay", 0, True),
                                               ("lwma", 2, False), ("weighted_delay", 1, False)])
def test_shortcuts_before_the_split(name, periods, ok):
    """lwma's copy and weighted_delay's all-NaN fill come before the series split."""
    if ok:
        assert call(name, [], periods).size == 0
        return
    with pytest.raises(BaseException, match="chunk_size must not be zero") as caught:
        call(name, [], periods)
    assert not isinstance(caught.value, Exception)


def test_weighted_delay_zero_fills_everything():
    assert_same(call("weighted_delay", [1, 2, 3, 4], 0, start=2, groups=2), [nan] * 4)


@pytest.mark.parametrize("flags", [0, 1, 2, 3])
@pytest.mark.parametrize("seed", range(8))
def test_weighted_random_against_reference(flags, seed, dtype):
    rng = np.random.default_rng(100 + seed)
    groups = int(rng.integers(0, 5))
    n = int(rng.integers(groups or 1, 40))
    x = random_series(rng, n, dtype, nan_share=0.2, inf_share=0.03 if seed % 2 else 0)
    start, end = int(rng.integers(-12, 16)), int(rng.integers(-6, 8))
    periods = int(rng.integers(0, 7))
    ctx = dict(start=start, end=end, groups=groups, flags=flags)
    got = call("lwma", x, periods, dtype=dtype, **ctx)
    assert_same(got, lwma_reference(np.empty_like(x), x, periods, flags, start, end, groups))
    got = call("weighted_delay", x, periods, dtype=dtype, **ctx)
    assert_same(got, weighted_delay_reference(np.empty_like(x), x, periods, start, end, groups))


@pytest.mark.parametrize("flags", [0, 1, 2, 3])
@pytest.mark.parametrize("groups, n", [(16, 16 * 12), (19, 19 * 11 + 7), (40, 40 * 3 + 2)])
def test_many_series_against_reference(groups, n, flags, dtype):
    """Enough equal series to run in lockstep blocks, plus leftovers and a shorter last series."""
    rng = np.random.default_rng(groups + n)
    x = random_series(rng, n, dtype, nan_share=0.1, inf_share=0.01)
    x[::23] = np.nan  # NaN seeds in some series
    d = np.dtype(dtype).type
    for periods, start, end in [(3, 0, 0), (5, 4, -2), (2, -5, 0), (1, 0, 0), (20, 1, 0), (0, 0, 0)]:
        ctx = dict(start=start, end=end, groups=groups, flags=flags)
        if periods:
            got = call("ema", x, periods, dtype=dtype, **ctx)
            expected = ema_reference(np.full_like(x, 7.0), x, d(2) / d(periods + 1), periods, flags, start, end, groups)
            assert_same(got, expected)
        got = call("lwma", x, periods, dtype=dtype, **ctx)
        assert_same(got, lwma_reference(np.empty_like(x), x, periods, flags, start, end, groups))
