"""One description of every function: its stated signature and docstring, sample parameters, and
sample inputs built from the kinds of the function table's rows, so that checks common to all
functions run over all of them (tests/test_catalogue.py for the flat face, tests/test_face.py for
the array face)."""

from __future__ import annotations

from typing import Callable

import numpy as np

from veva._functions import BY_NAME, COMPUTING, FLAT_COMPUTING, Function

# Sample scalar parameters of every computing function, in signature order.
SAMPLE_PARAMS: dict[str, tuple] = {
    "ema": (5,), "alpha": (6,), "backfill": (), "barslast": (), "barssince": (), "beta": (6,), "bins": (4,),
    "cc_rank": (), "cc_zscore": (), "corr": (6,), "corr2": (6,), "count": (4,), "count_nans": (4,), "cov": (6,),
    "cross": (), "dma": (0.3,), "entropy": (8, 4), "fret": (1, 3), "group_rank": (), "group_zscore": (),
    "hhv": (4,), "hhvbars": (4,), "intercept": (6,), "kurtosis": (6,), "llv": (4,), "llvbars": (4,),
    "longcross": (2,), "lwma": (4,), "ma": (4,), "max_drawdown": (6,), "min_max_diff": (4,), "moment": (6, 3),
    "neutralize": (), "product": (3,), "quantile": (6, 0.3), "rank": (5,), "rcross": (), "ref": (2,),
    "regbeta": (6,), "regresi": (6,), "rlongcross": (2,), "scan_add": (), "scan_mul": (), "sharpe": (6,),
    "skewness": (6,), "slope": (6,), "sma": (5, 2), "stddev": (6,), "sum": (4,), "sumbars": (2.5,),
    "sumif": (4,), "var": (6,), "weighted_delay": (4,), "zscore": (6,),
    # the array face's own
    "delta": (2,), "scale": (2.0,), "demean": (), "rsquare": (6,), "resi": (6,),
}
assert set(SAMPLE_PARAMS) == {f.name for f in COMPUTING}

# The flat face's text signature and docstring of every computing function, stated here on their
# own so that a change in the function table shows up as a failing test.
STATED: dict[str, tuple[str, str]] = {
    "ema": ("(r, input, periods)",
        "Exponential Moving Average (variant of EMA)\n\nalpha = 2 / (n + 1)\n\n"
        "https://en.wikipedia.org/wiki/Moving_average#Exponential_moving_average\n"),
    "alpha": ("(r, input, benchmark, periods)", "Rolling Jensen's Alpha of asset returns against benchmark returns."),
    "backfill": ("(r, input)", "Forward-fill NaN values with the last valid observation"),
    "barslast": ("(r, input)", "Calculate number of bars since last condition true"),
    "barssince": ("(r, input)", "Calculate number of bars since first condition true"),
    "beta": ("(r, input, benchmark, periods)",
        "Rolling Beta coefficient of asset returns against benchmark returns."),
    "bins": ("(r, input, bins)", "Discretize the input into n bins, the ctx.groups() is the number of groups"),
    "cc_rank": ("(r, input)",
        "Calculate rank percentage cross group dimension, the ctx.groups() is the number of groups"),
    "cc_zscore": ("(r, input)", "Calculate cross-sectional Z-Score across groups at each time step"),
    "corr": ("(r, input, periods)", "Time Series Correlation in moving window on self"),
    "corr2": ("(r, x, y, periods)", "Calculate two series correlation over a moving window"),
    "count": ("(r, input, periods)",
        "Calculate number of periods where condition is true in passed `periods` window"),
    "count_nans": ("(r, input, periods)", "Count number of NaN values in a rolling window"),
    "cov": ("(r, x, y, periods)", "Calculate Covariance over a moving window"),
    "cross": ("(r, a, b)", "For 2 arrays A and B, return true if A[i-1] < B[i-1] and A[i] >= B[i]"),
    "dma": ("(r, input, weight)", "Exponential Moving Average"),
    "entropy": ("(r, input, periods, bins)", "Calculate rolling Shannon entropy over a moving window"),
    "fret": ("(r, open, close, is_calc, delay, periods)", "Future Return"),
    "group_rank": ("(r, category, input)", "Calculate rank percentage within each category group at each time step"),
    "group_zscore": ("(r, category, input)", "Calculate Z-Score within each category group at each time step"),
    "hhv": ("(r, input, periods)", "Find highest value in a preceding `periods` window"),
    "hhvbars": ("(r, input, periods)",
        "The number of periods that have passed since the array reached its `periods` period high"),
    "intercept": ("(r, input, periods)", "Linear Regression Intercept"),
    "kurtosis": ("(r, input, periods)", "Calculate rolling sample excess Kurtosis over a moving window"),
    "llv": ("(r, input, periods)", "Find lowest value in a preceding `periods` window"),
    "llvbars": ("(r, input, periods)",
        "The number of periods that have passed since the array reached its periods period low"),
    "longcross": ("(r, a, b, n)", "For 2 arrays A and B, return true if previous N periods A < B, Current A >= B"),
    "lwma": ("(r, input, periods)", "Linear Weighted Moving Average"),
    "ma": ("(r, input, periods)", "Simple Moving Average, also known as arithmetic moving average"),
    "max_drawdown": ("(r, input, periods)", "Rolling Maximum Drawdown."),
    "min_max_diff": ("(r, input, periods)", "Calculate rolling min-max difference (range) over a moving window"),
    "moment": ("(r, input, periods, k)", "Calculate rolling k-th central moment over a moving window"),
    "neutralize": ("(r, category, input)", "Neutralize the effect of a categorical variable on a numeric variable"),
    "product": ("(r, input, periods)", "Calculate product of values in preceding `periods` window"),
    "quantile": ("(r, input, periods, q)", "Calculate rolling quantile over a moving window"),
    "rank": ("(r, input, periods)", "Calculate rank in a sliding window with size `periods`"),
    "rcross": ("(r, a, b)", "For 2 arrays A and B, return true if A[i-1] > B[i-1] and A[i] <= B[i]"),
    "ref": ("(r, input, periods)", "Right shift input array by `periods`, r[i] = input[i - periods]"),
    "regbeta": ("(r, y, x, periods)", "Calculate Regression Coefficient (Beta) of Y on X over a moving window"),
    "regresi": ("(r, y, x, periods)", "Calculate Regression Residual of Y on X over a moving window"),
    "rlongcross": ("(r, a, b, n)", "For 2 arrays A and B, return true if previous N periods A > B, Current A <= B"),
    "scan_add": ("(r, input, condition)", "Conditional cumulative add: r[t] = r[t-1] + (cond[t] ? input[t] : 0)"),
    "scan_mul": ("(r, input, condition)",
        "Conditional cumulative multiply: r[t] = r[t-1] * (cond[t] ? input[t] : 1)"),
    "sharpe": ("(r, input, periods)", "Rolling Sharpe Ratio of returns."),
    "skewness": ("(r, input, periods)", "Calculate rolling sample Skewness over a moving window"),
    "slope": ("(r, input, periods)", "Linear Regression Slope"),
    "sma": ("(r, input, n, m)", "Exponential Moving Average (variant of well-known EMA) weight = m / n"),
    "stddev": ("(r, input, periods)", "Calculate Standard Deviation over a moving window"),
    "sum": ("(r, input, periods)", "Calculate sum of values in preceding `periods` window"),
    "sumbars": ("(r, input, amount)",
        "Calculate number of periods (bars) backwards until the sum of values is greater than or equal "
        "to `amount`"),
    "sumif": ("(r, input, condition, periods)",
        "Calculate sum of values in preceding `periods` window where `condition` is true"),
    "var": ("(r, input, periods)", "Calculate Variance over a moving window"),
    "weighted_delay": ("(r, input, periods)", "Calculate weighted delay (exponentially weighted lag)"),
    "zscore": ("(r, input, periods)", "Calculate rolling Z-Score over a moving window"),
}
assert list(STATED) == [f.name for f in FLAT_COMPUTING]

# Calls on empty arrays: a function that splits its input into series faults (a series of no
# element); these evaluate cross-sections of whole series and succeed.
EMPTY_SUCCEEDS = {"bins", "group_rank", "group_zscore", "neutralize"}


def float_dtypes(f: Function) -> list:
    """The float types a function takes: the signals compare float64 inputs only."""
    return [np.float64] if f.pattern == "signal" else [np.float64, np.float32]


def has_list_form(f: Function) -> bool:
    """Whether lists of arrays may stand for the arrays (each list position is one call)."""
    return f.pattern in ("single_input", "multi_input")


def invalid_input(f: Function) -> str:
    """The flat face's message for arrays of types a function does not take (the signals and the
    conditional functions name the types they expect)."""
    expected = {"signal": " (expected bool, float, float)", "conditional": " (expected float, float, bool)"}
    return "invalid input" + expected.get(f.pattern, "")


def flat_result_dtype(f: Function, dtype):
    """The element type of `r` on the flat face: bool for the signals, the input's float type otherwise."""
    return np.bool_ if f.bool_result else dtype


def element_dtype(p, dtype):
    """The element type the flat face takes for an array parameter: bool for conditions."""
    return np.bool_ if p.kind == "condition" else dtype


def sample_array(kind: str, shape: tuple[int, ...], dtype, rng: np.random.Generator, nan_share=0.1,
                 extremes=False, categories=3) -> np.ndarray:
    """An input of one kind: values (random walk around 1 with NaNs), conditions (bools), masks
    (0, 1 and NaN) or category labels (small integers as floats, some NaN).

    extremes: values on a grid of eighths (ties), with some infinities; labels with both zeros."""
    if kind == "condition":
        return rng.random(shape) < 0.4
    if kind == "mask":
        return rng.choice(np.array([0.0, 1.0, np.nan]), shape).astype(dtype)
    if kind == "category":
        labels = rng.integers(0, categories, shape).astype(dtype)
        if extremes:
            labels[labels == 0] = np.where(rng.random(int((labels == 0).sum())) < 0.5, -0.0, 0.0)
        labels[rng.random(shape) < 0.05] = np.nan
        return labels
    x = 1.0 + np.cumsum(rng.normal(0, 0.05, shape), axis=-1)
    if extremes:
        x = np.round(x * 8) / 8
        x[rng.random(shape) < 0.005] = np.inf
        x[rng.random(shape) < 0.005] = -np.inf
    x[rng.random(shape) < nan_share] = np.nan
    return x.astype(dtype)


def sample_inputs(f: Function, shape: tuple[int, ...], dtype, seed=0, nan_share=0.1, extremes=False,
                  categories=3) -> list[np.ndarray]:
    """One sample array per array parameter of `f`, in signature order."""
    rng = np.random.default_rng(seed)
    return [sample_array(p.kind, shape, dtype, rng, nan_share, extremes, categories) for p in f.arrays]


def result_dtype(f: Function, dtype):
    """The element type of the array face's result (float64 for functions of conditions only)."""
    if f.bool_result:
        return np.bool_
    if all(p.kind == "condition" for p in f.arrays):
        return np.float64
    return dtype


def references() -> dict[str, Callable]:
    """The plain-Python reference of every function, from its family's test file, as
    `reference(arrays, params, dtype, flags, ctx)` -> the expected result of a call on a result
    pre-set to 7, where ctx holds start, end and groups (groups > 1 for the cross-sectional ones)."""
    import test_backfill, test_counting, test_cross, test_crosssec, test_ema, test_extremum, test_ma  # noqa: E401
    import test_moments, test_order_stats, test_pairs, test_return_stats, test_returns, test_scan  # noqa: E401
    import test_series, test_slope, test_sum  # noqa: E401
    from reference import is_valid, rolling_reference, run_frame

    def plain(reference, *lead):
        """reference(*lead, *arrays, *params, flags, start=, end=, groups=)"""
        return lambda xs, ps, dt, flags, ctx: reference(*lead, *xs, *ps, flags, **ctx)

    def typed(reference, *lead):
        """reference(*lead, *arrays, *params, dtype, flags, start=, end=, groups=)"""
        return lambda xs, ps, dt, flags, ctx: reference(*lead, *xs, *ps, dt, flags, **ctx)

    def moments(name):
        return lambda xs, ps, dt, flags, ctx: test_moments.reference(name, xs[0], ps, flags, **ctx)

    def return_stat(name):
        return lambda xs, ps, dt, flags, ctx: test_return_stats.reference(name, xs, *ps, dt, flags, **ctx)

    def counted(marked, **options):
        return lambda xs, ps, dt, flags, ctx: test_counting.count_reference(
            marked, *xs, *ps, flags, dtype=dt, **options, **ctx)

    def smoother(alpha, warm):
        def reference(xs, ps, dt, flags, ctx):
            d = np.dtype(dt).type
            return test_ema.ema_reference(np.full_like(xs[0], 7.0), xs[0], alpha(d, *ps), warm(*ps), flags, **ctx)

        return reference

    def framed(series):
        """A reference written as series(dtype, flags, *params) -> a series function for run_frame."""
        return lambda xs, ps, dt, flags, ctx: run_frame(series(dt, flags, *ps), np.empty(len(xs[0]), dt), *xs, **ctx)

    def signal(series):
        return lambda xs, ps, dt, flags, ctx: run_frame(
            series(flags, *ps), np.empty(len(xs[0]), bool), *xs, prefill=False, **ctx)

    def across(reference):
        return lambda xs, ps, dt, flags, ctx: reference(*xs, ctx["groups"], *ps)

    def ma(xs, ps, dt, flags, ctx):
        if ps[0] == 1:
            return xs[0].copy()
        return rolling_reference(lambda: test_ma.Mean(dt), np.empty_like(xs[0]), xs[0], ps[0], flags, **ctx)

    def lwma(xs, ps, dt, flags, ctx):
        return test_ema.lwma_reference(np.empty_like(xs[0]), xs[0], *ps, flags, **ctx)

    def weighted_delay(xs, ps, dt, flags, ctx):
        return test_ema.weighted_delay_reference(np.empty_like(xs[0]), xs[0], *ps, **ctx)  # takes no flags

    extremum, slope, pairs = test_extremum.extremum_reference, test_slope.reference, test_pairs.reference
    return {
        "ema": smoother(lambda d, p: d(2) / d(p + 1), lambda p: p),
        "alpha": return_stat("alpha"),
        "backfill": framed(lambda dt, flags: test_backfill.backfill_series),
        "barslast": framed(lambda dt, flags: test_series.barslast_series),
        "barssince": framed(lambda dt, flags: test_series.barssince_series),
        "beta": return_stat("beta"),
        "bins": across(test_crosssec.ref_bins),
        "cc_rank": across(test_crosssec.ref_cc_rank),
        "cc_zscore": across(test_crosssec.ref_cc_zscore),
        "corr": typed(slope, "corr"),
        "corr2": typed(pairs, "corr2"),
        "count": counted(bool, cumulative=True),
        "count_nans": counted(lambda v: not is_valid(v)),
        "cov": typed(pairs, "cov"),
        "cross": signal(lambda flags: test_cross.cross_series(flags, True)),
        "dma": smoother(lambda d, w: d(w), lambda w: 0),
        "entropy": plain(test_order_stats.entropy_reference),
        "fret": framed(lambda dt, flags, delay, periods: test_returns.fret_series(delay, periods)),
        "group_rank": across(test_crosssec.ref_group_rank),
        "group_zscore": across(test_crosssec.ref_group_zscore),
        "hhv": plain(extremum, "hhv"),
        "hhvbars": plain(extremum, "hhvbars"),
        "intercept": typed(slope, "intercept"),
        "kurtosis": moments("kurtosis"),
        "llv": plain(extremum, "llv"),
        "llvbars": plain(extremum, "llvbars"),
        "longcross": signal(lambda flags, n: test_cross.long_cross_series(flags, n, True)),
        "lwma": lwma,
        "ma": ma,
        "max_drawdown": typed(test_return_stats.drawdown_reference),
        "min_max_diff": plain(test_extremum.min_max_diff_reference),
        "moment": moments("moment"),
        "neutralize": across(test_crosssec.ref_neutralize),
        "product": plain(test_sum.reference, "product"),
        "quantile": plain(test_order_stats.quantile_reference),
        "rank": plain(test_order_stats.rank_reference),
        "rcross": signal(lambda flags: test_cross.cross_series(flags, False)),
        "ref": framed(lambda dt, flags, periods: test_series.ref_series(periods, flags)),
        "regbeta": typed(pairs, "regbeta"),
        "regresi": typed(pairs, "regresi"),
        "rlongcross": signal(lambda flags, n: test_cross.long_cross_series(flags, n, False)),
        "scan_add": framed(lambda dt, flags: test_scan.scan_series(dt, True)),
        "scan_mul": framed(lambda dt, flags: test_scan.scan_series(dt, False)),
        "sharpe": return_stat("sharpe"),
        "skewness": moments("skewness"),
        "slope": typed(slope, "slope"),
        "sma": smoother(lambda d, n, m: d(m) / d(n), lambda n, m: 0),
        "stddev": moments("stddev"),
        "sum": plain(test_sum.reference, "sum"),
        "sumbars": plain(test_counting.sumbars_reference),
        "sumif": plain(test_counting.sumif_reference),
        "var": moments("var"),
        "weighted_delay": weighted_delay,
        "zscore": moments("zscore"),
    }


def face_references() -> dict[str, Callable]:
    """The reference of every function of the array face alone, the usual definition written with
    NumPy/pandas (tests/formula_reference.py), as `reference(arrays, params)` -> the expected
    result of `veva.NAME(*arrays, *params)` on panels of instruments x time (time last)."""
    import pytest

    pytest.importorskip("pandas")  # the references are written in pandas
    import formula_reference as ref

    return {
        "delta": lambda xs, ps: ref.delta(*xs, *ps),
        "scale": lambda xs, ps: ref.scale(*xs, *ps),
        "demean": lambda xs, ps: ref.demean(*xs, *ps),
        "rsquare": lambda xs, ps: ref.rsquare(*xs, *ps),
        "resi": lambda xs, ps: ref.resi(*xs, *ps),
    }


def names(predicate=lambda f: True, face=False) -> list[str]:
    """Names of the flat face's computing functions, or with face=True of the array face's."""
    return [f.name for f in (COMPUTING if face else FLAT_COMPUTING) if predicate(f)]


__all__ = [
    "BY_NAME", "COMPUTING", "EMPTY_SUCCEEDS", "SAMPLE_PARAMS", "STATED", "element_dtype", "flat_result_dtype",
    "face_references", "float_dtypes", "has_list_form", "invalid_input", "names", "references", "result_dtype", "sample_array",
    "sample_inputs",
]  # fmt: skip
