"""backfill: the last valid observation of the range carried forward over NaN gaps."""

import numpy as np
import pytest

from frame_draws import random_frame
from kernel_call import call
from reference import assert_same, is_valid, random_series, run_frame

nan, inf = np.nan, np.inf


def backfill_series(rs, s, e, xs):
    last = nan
    for i in range(s, e):
        if is_valid(xs[i]):
            last = xs[i]
        rs[i] = last


@pytest.mark.parametrize(
    "x, ctx, expected",
    [
        ([nan, 1, nan, nan, 5], {}, [nan, 1, 1, 1, 5]),
        ([nan, 1, nan, nan, 5], {"start": 2}, [nan, nan, nan, nan, 5]),  # values before s are not looked at
        ([1, 2, nan, nan, nan], {"end": 3}, [1, 2, 2, nan, nan]),
        ([nan, nan, nan], {}, [nan] * 3),
        ([inf, nan, -inf, nan], {}, [inf, inf, -inf, -inf]),  # infinities are valid observations
        ([1, nan, nan, nan, 5, nan], {"groups": 2}, [1, 1, 1, nan, 5, 5]),  # no carry across series
        ([1, nan, nan, nan, 5, nan, nan], {"groups": 3}, [1, 1, nan, nan, 5, 5, nan]),
        ([1, nan, 3, nan], {"flags": 3}, [1, 1, 3, 3]),  # both flags ignored
    ],
)
def test_cases(x, ctx, expected, dtype):
    assert_same(call("backfill", x, dtype=dtype, **ctx), expected)


@pytest.mark.parametrize("seed", range(10))
def test_random_against_reference(seed, dtype):
    rng = np.random.default_rng(seed)
    n, ctx = random_frame(rng)
    x = random_series(rng, n, dtype, nan_share=float(rng.choice([0.2, 0.6, 0.9])), inf_share=0.05)
    got = call("backfill", x, dtype=dtype, flags=int(rng.integers(0, 4)), **ctx)
    assert_same(got, run_frame(backfill_series, np.empty_like(x), x, **ctx))
