"""count, count_nans, sumif and sumbars."""

import numpy as np
import pytest

import _veva
from kernel_call import call
from reference import SKIP_NAN, STRICT, Held, ValidWindow, is_valid, run_frame
from window_reference import assert_bits, positional_window, random_context, tie_series

nan, inf = np.nan, np.inf
T, F = True, False


# ---- references ---------------------------------------------------------------------------


def count_reference(marked, x, periods, flags=0, start=0, end=0, groups=0, cumulative=False, dtype=np.float64):
    """Marked positions of the positional window; with `cumulative` and periods 0, of s .. i."""
    strict = bool(flags & STRICT)

    def series(rs, s, e, xs):
        for i in range(s, e):
            if cumulative and periods == 0:
                rs[i] = sum(marked(xs[k]) for k in range(s, i + 1))
            elif not strict or (periods > 0 and i >= periods - 1):
                rs[i] = sum(marked(xs[k]) for k in positional_window(i, periods))

    return run_frame(series, np.empty(len(x), dtype=dtype), x, start=start, end=end, groups=groups)


def sumif_reference(x, c, periods, flags=0, start=0, end=0, groups=0):
    """The running sum, updated as the window moves (its order of operations is the definition)."""
    strict, zero = bool(flags & STRICT), x.dtype.type(0)

    def cumulative(rs, s, e, xs, cs):
        total, started = zero, False
        for i in range(s, e):
            if cs[i] and is_valid(xs[i]):
                total, started = total + xs[i], True
            if started:
                rs[i] = total

    def positional(rs, s, e, xs, cs):
        total, blocking, held = zero, 0, Held("sum")

        def move(k, sign):
            nonlocal total, blocking
            if cs[k]:
                if is_valid(xs[k]):
                    total = total + held.enter(xs[k]) if sign > 0 else total - held.leave(xs[k])
                else:
                    blocking += sign

        for k in range(max(0, s - periods), s):
            move(k, 1)
        for i in range(s, e):
            move(i, 1)
            if i >= periods:
                move(i - periods, -1)
            if blocking == 0 and (not strict or i >= periods - 1):
                rs[i] = held.result(total)

    def valid(rs, s, e, xs, cs):
        total, window, held = zero, ValidWindow(periods, s), Held("sum")
        for i in range(s, e):
            departed = window.advance(xs, i)
            if is_valid(xs[i]) and cs[i]:
                total = total + held.enter(xs[i])
            for k in departed:
                if cs[k] and is_valid(xs[k]):
                    total = total - held.leave(xs[k])
            if is_valid(xs[i]) and (not strict or window.is_full(i)):
                rs[i] = held.result(total)

    body = cumulative if periods == 0 else valid if flags & SKIP_NAN else positional
    return run_frame(body, np.empty_like(x), x, c, start=start, end=end, groups=groups)


def sumbars_reference(x, amount, flags=0, start=0, end=0, groups=0):
    amount = x.dtype.type(amount)

    def series(rs, s, e, xs):
        for i in range(s, e):
            total, counted = xs.dtype.type(0), 0
            for k in range(i, -1, -1):
                if is_valid(xs[k]) or not flags & SKIP_NAN:
                    total, counted = total + xs[k], counted + 1
                if total == total and total >= amount:
                    rs[i] = counted
                    break

    return run_frame(series, np.empty_like(x), x, start=start, end=end, groups=groups)


# ---- cases ----------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "x, periods, ctx, expected",
    [
        ([T, F, T, T], 2, {}, [1, 1, 1, 2]),
        ([T, F, T, T], 2, {"flags": STRICT}, [nan, 1, 1, 2]),
        ([T, F, T, T], 2, {"flags": SKIP_NAN}, [1, 1, 1, 2]),  # the skip flag is not read
        ([T, F, T, T], 0, {}, [1, 1, 2, 3]),  # periods 0: cumulative, whatever the flags
        ([T, F, T, T], 0, {"flags": STRICT, "start": 1}, [nan, 0, 1, 2]),
        ([T, T, F, T], 2, {"start": 2}, [nan, nan, 1, 1]),  # warm-up before s
        ([T, T, T], 10**18, {}, [1, 2, 3]),
        ([T, T, T], 10**18, {"flags": STRICT}, [nan, nan, nan]),
        ([T, T, F, T, T, T], 2, {"groups": 2}, [1, 2, 1, 1, 2, 2]),
    ],
)
def test_count_cases(x, periods, ctx, expected, dtype):
    assert_bits(call("count", x, periods, dtype=dtype, **ctx), expected)


@pytest.mark.parametrize(
    "x, periods, ctx, expected",
    [
        ([1, nan, nan, 4], 2, {}, [0, 1, 2, 1]),  # NaN positions receive counts too
        ([1, nan, nan, 4], 2, {"flags": STRICT}, [nan, 1, 2, 1]),
        ([1, nan, nan, 4], 2, {"flags": SKIP_NAN}, [0, 1, 2, 1]),
        ([nan, 1, 2, 3], 2, {"start": 2}, [nan, nan, 0, 0]),
        ([nan, nan, 2, 3], 3, {"start": 2}, [nan, nan, 2, 1]),
        ([1, nan, 3], 0, {}, [0, 0, 0]),  # periods 0: the empty window
        ([1, nan, 3], 0, {"flags": STRICT}, [nan, nan, nan]),
        ([nan, inf, -inf], 10**18, {}, [1, 1, 1]),
    ],
)
def test_count_nans_cases(x, periods, ctx, expected, dtype):
    assert_bits(call("count_nans", x, periods, dtype=dtype, **ctx), expected)


@pytest.mark.parametrize(
    "x, c, periods, ctx, expected",
    [
        ([1, 2, nan, 4], [T, T, F, T], 2, {}, [1, 3, 2, 4]),  # a NaN with a false condition never blocks
        ([1, 2, nan, 4], [T, T, T, T], 2, {}, [1, 3, nan, nan]),
        ([1, 2, nan, 4], [T, T, F, T], 2, {"flags": STRICT}, [nan, 3, 2, 4]),
        ([1, 2, 3], [F, T, T], 0, {}, [nan, 2, 5]),  # periods 0: from the first contributing position
        ([1, 2, 3], [F, T, T], 0, {"flags": SKIP_NAN | STRICT}, [nan, 2, 5]),
        ([1, 2, nan, 4, 8], [T, F, T, T, T], 2, {"flags": SKIP_NAN}, [1, 1, nan, 4, 12]),
        ([1, 2, nan, 4, 8], [T, T, T, T, T], 2, {"flags": SKIP_NAN | STRICT}, [nan, 3, nan, nan, 12]),
        ([5, 1, 2], [T, T, T], 2, {"start": 1}, [nan, 6, 3]),  # warm-up before s
        ([5, 1, 2], [T, T, T], 2, {"start": 1, "flags": SKIP_NAN}, [nan, 1, 3]),
        ([1, inf, 2, 3], [T, T, T, T], 2, {}, [1, inf, inf, 5]),  # the infinity leaves with its window
        ([1, 2, 3], [T, T, T], 10**18, {}, [1, 3, 6]),
    ],
)
def test_sumif_cases(x, c, periods, ctx, expected, dtype):
    assert_bits(call("sumif", x, c, periods, dtype=dtype, **ctx), expected)


@pytest.mark.parametrize(
    "x, amount, ctx, expected",
    [
        ([1, 2, 3], 4, {}, [nan, nan, 2]),
        ([1, 2, 3], 0, {}, [1, 1, 1]),
        ([5, nan, 1], 3, {}, [1, nan, nan]),  # a NaN met in the scan leaves the result NaN
        ([5, nan, 1], 3, {"flags": SKIP_NAN}, [1, 1, 2]),  # stepped over; counts valid values
        ([5, nan, 1], 0, {"flags": SKIP_NAN}, [1, 0, 1]),  # a NaN reaches amount 0 with no values
        ([3, 0, 1], 4, {"start": 2}, [nan, nan, 3]),  # the scan looks back past s
        ([1, 2, 3], nan, {}, [nan, nan, nan]),
        ([1, 2, 3], 4, {"flags": STRICT}, [nan, nan, 2]),
        ([inf, 1], inf, {}, [1, 2]),
    ],
)
def test_sumbars_cases(x, amount, ctx, expected, dtype):
    assert_bits(call("sumbars", x, amount, dtype=dtype, **ctx), expected)


def test_sumbars_amount_is_rounded_for_f32():
    """An amount just above 0.1f rounds to 0.1f for the f32 kernel, which 0.1f then reaches."""
    amount = float(np.float32(0.1)) + 1e-12
    assert_bits(call("sumbars", [0.1], amount, dtype=np.float32), [1])
    assert_bits(call("sumbars", [float(np.float32(0.1))], amount), [nan])


# ---- randomized against the references ----------------------------------------------------------


@pytest.mark.parametrize("flags", [0, 1, 2, 3])
@pytest.mark.parametrize("seed", range(8))
def test_count_random(flags, seed, dtype):
    rng = np.random.default_rng(seed)
    n, ctx = random_context(rng)
    periods = int(rng.integers(0, 8))
    b = rng.random(n) < 0.5
    assert_bits(call("count", b, periods, dtype=dtype, flags=flags, **ctx),
                count_reference(bool, b, periods, flags, cumulative=True, dtype=dtype, **ctx))
    x = tie_series(rng, n, dtype, nan_share=0.3)
    assert_bits(call("count_nans", x, periods, dtype=dtype, flags=flags, **ctx),
                count_reference(lambda v: not is_valid(v), x, periods, flags, dtype=dtype, **ctx))


@pytest.mark.parametrize("flags", [0, 1, 2, 3])
@pytest.mark.parametrize("seed", range(10))
def test_sumif_random(flags, seed, dtype):
    rng = np.random.default_rng(seed)
    n, ctx = random_context(rng)
    x = tie_series(rng, n, dtype) if seed % 2 else (rng.normal(0, 10, size=n) * (rng.random(n) > 0.2)).astype(dtype)
    x[rng.random(n) < 0.2] = np.nan
    c = rng.random(n) < 0.6
    periods = int(rng.integers(0, 8))
    got = call("sumif", x, c, periods, dtype=dtype, flags=flags, **ctx)
    assert_bits(got, sumif_reference(x, c, periods, flags, **ctx))


@pytest.mark.parametrize("flags", [0, 2])
@pytest.mark.parametrize("groups, n", [(16, 16 * 30), (19, 19 * 11 + 7)])
def test_sumif_many_series(groups, n, flags, dtype):
    """Enough equal series to run in lockstep lanes, plus leftovers and a shorter last series;
    condition bytes other than 0 and 1 count as true."""
    rng = np.random.default_rng(groups + n)
    x = tie_series(rng, n, dtype, nan_share=0.05)
    c = (rng.random(n) < 0.6) * rng.choice(np.array([1, 2, 128, 255], dtype=np.uint8), size=n)
    for periods, start, end in [(3, 0, 0), (5, 4, -2), (2, -5, 0), (1, 0, 0), (20, 1, 0), (4, 9, 3)]:
        ctx = dict(start=start, end=end, groups=groups)
        got = call("sumif", x, c.view(np.bool_), periods, dtype=dtype, flags=flags, **ctx)
        assert_bits(got, sumif_reference(x, c != 0, periods, flags, **ctx))


@pytest.mark.parametrize("flags", [0, 1])
@pytest.mark.parametrize("seed", range(8))
def test_sumbars_random(flags, seed, dtype):
    rng = np.random.default_rng(seed)
    n, ctx = random_context(rng)
    x = rng.normal(1, 3, size=n).astype(dtype)
    x[rng.random(n) < 0.15] = np.nan
    amount = float(rng.choice([-1.0, 0.0, 2.5, 7.0, 40.0]))
    assert_bits(call("sumbars", x, amount, dtype=dtype, flags=flags, **ctx),
                sumbars_reference(x, amount, flags, **ctx))


# ---- binding --------------------------------------------------------------------------------------


def test_count_takes_a_boolean_input_and_lists():
    r = np.zeros(3)
    with pytest.raises(ValueError, match="^invalid input$"):
        _veva.count(r, np.zeros(3), 1)
    rs = [np.zeros(3, dtype=np.float32), np.zeros(2, dtype=np.float32)]
    _veva.set_ctx(groups=3)
    _veva.count(rs, [np.array([T, T, F]), np.array([F, T])], 2)
    assert_bits(rs[0], np.float32([1, 2, 1]))
    assert_bits(rs[1], np.float32([0, 1]))


@pytest.mark.parametrize(
    "args, message",
    [
        ((np.zeros(3), np.zeros(3), np.zeros(3)), r"^invalid input \(expected float, float, bool\)$"),
        ((np.zeros(3), np.zeros(3, dtype=np.float32), np.zeros(3, dtype=bool)),
         r"^invalid input \(expected float, float, bool\)$"),
        (([np.zeros(3)], [np.zeros(3)], [np.zeros(3, dtype=bool)]), r"^invalid input \(expected float, float, bool\)$"),
        ((np.zeros(3), np.zeros(3), np.zeros(4, dtype=bool)), r"result length \(3\) .* input length \(4\)"),
        ((np.zeros(3), np.zeros(2), np.zeros(3, dtype=bool)), r"result length \(3\) .* input length \(2\)"),
        ((np.zeros(6)[::2], np.zeros(3), np.zeros(3, dtype=bool)), "^failed to get mutable slice$"),
        ((np.zeros(3, dtype=np.float32), np.zeros(6, dtype=np.float32)[::2], np.zeros(3, dtype=bool)),
         "^failed to get slice$"),
    ],
)
def test_sumif_binding_errors(args, message):
    with pytest.raises(ValueError, match=message):
        _veva.sumif(*args, 2)


def test_sumif_converts_periods_first():
    with pytest.raises(TypeError, match="^argument 'periods': "):
        _veva.sumif(np.zeros(3), np.zeros(3), np.zeros(3), 1.5)
