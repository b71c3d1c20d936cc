"""fret: forward returns from the open `delay` positions later to the close of the holding period."""

import numpy as np
import pytest

import _veva
from frame_draws import random_frame
from kernel_call import call
from reference import assert_same, is_valid, random_series, run_frame

nan = np.nan
OPEN = [10, 20, 40, 80]
CLOSE = [11, 22, 44, 88]


def fret_series(delay, periods):
    def series(rs, s, e, o, c, m):
        if periods == 0:
            return
        k = delay + periods - 1
        for t in range(s, e):
            if t + k >= e:
                break
            u, v = t + delay, t + k
            if m[u] == 0 or not is_valid(m[u]) or o[u] == 0 or not is_valid(o[u]) or not is_valid(c[v]):
                continue
            rs[t] = (c[v] - o[u]) / o[u]

    return series


@pytest.mark.parametrize(
    "open_, close, is_calc, delay, periods, ctx, expected",
    [
        (OPEN, CLOSE, [1] * 4, 1, 2, {}, [1.2, 1.2, nan, nan]),  # exits at 2 and 3; later ones fall outside
        (OPEN, CLOSE, [1] * 4, 0, 1, {}, [0.1] * 4),  # open to close of the same position
        (OPEN, CLOSE, [1] * 4, 1, 1, {}, [0.1, 0.1, 0.1, nan]),
        (OPEN, CLOSE, [1, 1, 0, 1], 1, 1, {}, [0.1, nan, 0.1, nan]),  # the mask is read at the entry position
        (OPEN, CLOSE, [0, nan, 1, -3], 0, 1, {}, [nan, nan, 0.1, 0.1]),  # 0 and NaN unselected, others selected
        ([10, 0, 40, nan], CLOSE, [1] * 4, 0, 1, {}, [0.1, nan, 0.1, nan]),  # zero or NaN entry price
        (OPEN, [11, 22, nan, 88], [1] * 4, 0, 1, {}, [0.1, 0.1, nan, 0.1]),  # NaN exit price
        (OPEN, CLOSE, [1] * 4, 0, 0, {}, [nan] * 4),  # no holding period
        (OPEN, CLOSE, [1] * 4, 4, 1, {}, [nan] * 4),
        (OPEN, CLOSE, [1] * 4, 2**64 - 1, 2, {}, [nan] * 4),  # huge counts do not wrap
        (OPEN, CLOSE, [1] * 4, 2, 2**64 - 1, {}, [nan] * 4),
        (OPEN, CLOSE, [1] * 4, 0, 1, {"start": 2}, [nan, nan, 0.1, 0.1]),
        (OPEN, CLOSE, [1] * 4, 1, 1, {"start": -2}, [nan, nan, 0.1, nan]),
        (OPEN, CLOSE, [1] * 4, 1, 1, {"end": 3}, [0.1, 0.1, nan, nan]),  # exit must lie before e
        (OPEN, CLOSE, [1] * 4, 1, 1, {"flags": 3}, [0.1, 0.1, 0.1, nan]),  # both flags ignored
        (OPEN, CLOSE, [1] * 4, 1, 1, {"groups": 2}, [0.1, nan, 0.1, nan]),  # never looks into the next series
    ],
)
def test_cases(open_, close, is_calc, delay, periods, ctx, expected, dtype):
    o, c = np.asarray(open_, dtype), np.asarray(close, dtype)
    ret = (c[0] - o[0]) / o[0]  # 0.1 as the element type computes it
    expected = [ret if v == 0.1 else v for v in expected]
    assert_same(call("fret", open_, close, is_calc, delay, periods, dtype=dtype, **ctx), expected)


@pytest.mark.parametrize(
    "end, periods, evaluated",
    [(3, 1, [0, 1, 2]), (3, 2, [0, 1]), (-1, 3, [0, 1]), (1, 2, [])],
)
def test_exit_inside_the_range(end, periods, evaluated):
    o = np.full(5, 4.0)
    c = np.full(5, 5.0)
    got = call("fret", o, c, np.ones(5), 0, periods, end=end)
    assert np.flatnonzero(got == got).tolist() == evaluated


@pytest.mark.parametrize("seed", range(16))
def test_random_against_reference(seed, dtype):
    rng = np.random.default_rng(seed)
    n, ctx = random_frame(rng, whole_series=True)
    o = random_series(rng, n, dtype, nan_share=0.05)
    o[rng.random(n) < 0.05] = 0
    c = random_series(rng, n, dtype, nan_share=0.05)
    m = rng.choice(np.array([0, 1, nan, 2.5], dtype=dtype), size=n, p=[0.1, 0.7, 0.1, 0.1])
    delay, periods = int(rng.integers(0, 4)), int(rng.integers(1, 4))
    got = call("fret", o, c, m, delay, periods, dtype=dtype, **ctx)
    expected = run_frame(fret_series(delay, periods), np.empty_like(o), o, c, m, **ctx)
    assert_same(got, expected)


@pytest.mark.parametrize(
    "lengths, groups, numbers",
    [
        ((3, 4, 3, 3), 0, (3, 4)),  # r against open first
        ((3, 3, 5, 4), 0, (3, 5)),  # then the first of close and is_calc that differs
        ((3, 3, 3, 4), 0, (3, 4)),
        ((10, 10, 10, 10), 3, (10, 9)),  # no trailing partial series
        ((2, 2, 2, 2), 5, (2, 0)),
        ((3, 4, 3, 3), 2, (3, 4)),  # lengths are checked before the series split
    ],
)
def test_length_mismatch(lengths, groups, numbers):
    _veva.set_ctx(groups=groups)
    r, o, c, m = (np.ones(n) for n in lengths)
    with pytest.raises(ValueError, match=rf"^result length \({numbers[0]}\) should be the same as as input length \({numbers[1]}\)$"):
        _veva.fret(r, o, c, m, 0, 1)
    assert (r == 1).all()
