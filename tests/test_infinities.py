"""Infinities leave with their window. A window that no longer holds an infinity gives the result of
the series with every infinity read as 0 (as 1 for `product`); a window that holds one gives the
IEEE value of its formula for sum, ma, lwma, product (and weighted_delay), NaN for every other
statistic; a cumulative mode keeps it for good. Both faces, the accurate sums too, single series and
the lockstep lanes (panels of 1, 4, 5 and 9 series), positional and valid-value windows."""

from __future__ import annotations

import numpy as np
import pytest

import veva
from kernel_call import call
from reference import SKIP_NAN, assert_same
from test_order_stats import quantile_reference
from veva._functions import BY_NAME

nan, inf = np.nan, np.inf

PAIRS = {"cov", "corr2", "regbeta", "regresi", "beta", "alpha"}
SUMS = {"sum", "ma", "lwma", "weighted_delay"}  # positive weights: the IEEE sum's infinity
NAMES = ["sum", "ma", "lwma", "product", "var", "stddev", "zscore", "skewness", "kurtosis", "moment", "sharpe",
         "cov", "corr2", "regbeta", "regresi", "beta", "alpha", "slope", "intercept", "corr", "weighted_delay"]
PERIODS = 5
WIDTHS = (1, 4, 5, 9)
LENGTH = 48


def params(name):
    return {"moment": (PERIODS, 3), "quantile": (PERIODS, 0.5)}.get(name, (PERIODS,))


def cent_prices(rng, rows, dtype):
    """Random walks in cents with NaN gaps, a late listing, and infinities: a +inf in every row at
    its own place (a division by a zero spread), a -inf in the same window in some rows (inf - inf),
    a lone -inf, and an infinity at the first position of one row."""
    x = np.round(100 + np.cumsum(rng.normal(0, 0.05, (rows, LENGTH)), axis=1), 2)
    x[rng.random(x.shape) < 0.06] = nan
    for k in range(rows):
        at = 8 + (5 * k) % 23
        x[k, at] = inf
        if k % 3 == 1:
            x[k, at + 2] = -inf
        if k % 4 == 2:
            x[k, at + 12] = -inf
    x[rows // 2, :6] = nan  # a late listing
    x[-1, 0] = inf
    return x.astype(dtype)


def benchmark(rng, rows, dtype):
    b = np.round(rng.normal(0, 0.01, (rows, LENGTH)), 4)
    b[rng.random(b.shape) < 0.04] = nan
    b[0, 30] = -inf
    return b.astype(dtype)


def run(name, face, inputs, skip_nan):
    """The result, as rows, of `name` over the rows of `inputs` in one face."""
    rows = inputs[0].shape[0]
    if face == "flat":
        flat = [x.ravel() for x in inputs]
        return call(name, *flat, *params(name), dtype=inputs[0].dtype, groups=rows,
                    flags=SKIP_NAN if skip_nan else 0).reshape(rows, -1)
    options = {"skip_nan": skip_nan}
    if BY_NAME[name].stable:
        options["stable"] = face == "accurate"
    return getattr(veva, name)(*inputs, *params(name), **options)


def held_infinities(name, inputs, i, skip_nan):
    """(+inf count, -inf count) of the window at i: the valid entries (no input NaN) of the last
    PERIODS positions, or of the last PERIODS valid entries; weighted_delay weighs i - p .. i - 1."""
    valid = ~np.any([np.isnan(x) for x in inputs], axis=0)
    if name == "weighted_delay":
        held = [j for j in range(i - PERIODS, i) if j >= 0 and valid[j]]
    elif skip_nan:
        held = [j for j in range(i + 1) if valid[j]][-PERIODS:]
    else:
        held = [j for j in range(max(0, i - PERIODS + 1), i + 1) if valid[j]]
    values = [x[j] for x in inputs for j in held]
    return sum(v == inf for v in values), sum(v == -inf for v in values)


def expected_row(name, inputs, replaced, skip_nan):
    """The result on the series with the infinities replaced, where no window holds one; the rule
    of a window that holds one elsewhere."""
    out = replaced.copy()
    t = replaced.dtype.type
    for i in range(len(out)):
        up, down = held_infinities(name, inputs, i, skip_nan)
        if not (up or down):
            continue
        if name in SUMS:
            out[i] = (out[i] + t(inf if up else 0)) + t(-inf if down else 0)
        elif name == "product":
            out[i] = out[i] * t(-inf if down % 2 else inf)
        else:
            out[i] = nan
    return out


FACES = ["flat", "array", "accurate"]


@pytest.mark.parametrize("skip_nan", [False, True])
@pytest.mark.parametrize("face", FACES)
@pytest.mark.parametrize("name", NAMES)
def test_window_with_an_infinity_and_the_windows_after_it(name, face, skip_nan, dtype):
    if face == "accurate" and not BY_NAME[name].stable:
        pytest.skip("no accurate variant")
    if name == "weighted_delay" and skip_nan:
        pytest.skip("weighted_delay has one window")
    rng = np.random.default_rng(len(name))
    neutral = 1 if name == "product" else 0
    for rows in WIDTHS:
        inputs = [cent_prices(rng, rows, dtype)]
        if name in PAIRS:
            inputs.append(benchmark(rng, rows, dtype))
        got = run(name, face, inputs, skip_nan)
        replaced = run(name, face, [np.where(np.isinf(x), x.dtype.type(neutral), x) for x in inputs], skip_nan)
        for k in range(rows):
            row_inputs = [x[k] for x in inputs]
            assert_same(got[k], expected_row(name, row_inputs, replaced[k], skip_nan))
        assert np.isnan(got).sum() < got.size, "nothing to compare"


@pytest.mark.parametrize("face", ["flat", "array"])
def test_quantile_reaches_past_an_infinity_it_does_not_use(face, dtype):
    rng = np.random.default_rng(3)
    for rows in WIDTHS:
        x = cent_prices(rng, rows, dtype)
        for q in (0.0, 0.5, 1.0, 0.3):
            got = run("quantile", face, [x], False) if q == 0.5 else (
                veva.quantile(x, PERIODS, q) if face == "array" else
                call("quantile", x.ravel(), PERIODS, q, dtype=dtype, groups=rows).reshape(rows, -1))
            for k in range(rows):
                assert_same(got[k], quantile_reference(x[k], PERIODS, q))
    # The window [3, 7, inf] at q = 0.5 is 7, a window of inf alone is inf.
    assert_same(veva.quantile(np.array([3, 7, inf], dtype=dtype), 3, 0.5), [3, 5, 7])
    assert_same(call("quantile", [inf], 1, 0.5, dtype=dtype), [inf])


@pytest.mark.parametrize("face", ["flat", "array", "accurate"])
@pytest.mark.parametrize(
    "name, x, expected",
    [
        ("sum", [1, 2, inf, 3, -inf, 4], [1, 3, inf, inf, nan, nan]),
        ("product", [1, 2, inf, 3, -inf, 4], [1, 2, inf, inf, -inf, -inf]),
        ("product", [2, 0, 3, inf, 5], [2, 0, 0, nan, nan]),  # 0 · inf
    ],
)
def test_cumulative_mode_keeps_an_infinity(name, x, expected, face, dtype):
    if face == "accurate" and not BY_NAME[name].stable:
        pytest.skip("no accurate variant")
    if face == "flat":
        got = call(name, x, 0, dtype=dtype)
    else:
        options = {"stable": face == "accurate"} if BY_NAME[name].stable else {}
        got = getattr(veva, name)(np.array(x, dtype=dtype), 0, **options)
    assert_same(got, expected)
