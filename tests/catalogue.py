"""One description of every function: sample parameters and sample inputs built from the kinds of
the function table's rows, so that checks common to all functions run over all of them."""

from __future__ import annotations

import numpy as np

from veva._functions import BY_NAME, COMPUTING, Function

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
}
assert set(SAMPLE_PARAMS) == {f.name for f in COMPUTING}


def sample_array(kind: str, shape: tuple[int, ...], dtype, rng: np.random.Generator, nan_share=0.1) -> np.ndarray:
    """An input of one kind: values (random walk around 1 with NaNs), conditions (bools), masks
    (0, 1 and NaN) or category labels (small integers as floats, some NaN)."""
    if kind == "condition":
        return rng.random(shape) < 0.4
    if kind == "mask":
        return rng.choice(np.array([0.0, 1.0, np.nan]), shape).astype(dtype)
    if kind == "category":
        labels = rng.integers(0, 3, shape).astype(dtype)
        labels[rng.random(shape) < 0.05] = np.nan
        return labels
    x = 1.0 + np.cumsum(rng.normal(0, 0.05, shape), axis=-1)
    x[rng.random(shape) < nan_share] = np.nan
    return x.astype(dtype)


def sample_inputs(f: Function, shape: tuple[int, ...], dtype, seed=0, nan_share=0.1) -> list[np.ndarray]:
    rng = np.random.default_rng(seed)
    return [sample_array(p.kind, shape, dtype, rng, nan_share) for p in f.arrays]


def result_dtype(f: Function, dtype):
    if f.bool_result:
        return np.bool_
    if all(p.kind == "condition" for p in f.arrays):
        return np.float64
    return dtype


def names(predicate=lambda f: True) -> list[str]:
    return [f.name for f in COMPUTING if predicate(f)]


__all__ = ["BY_NAME", "COMPUTING", "SAMPLE_PARAMS", "sample_array", "sample_inputs", "result_dtype", "names"]
