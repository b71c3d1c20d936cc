"""Cross-sectional and category-group functions against pandas, polars, NumPy and bottleneck.

The panel is 3,000 instruments x 2,500 steps; veva holds it as 3,000 series back to back
(`groups` = 3,000), the peers as a (steps x instruments) frame, a wide polars frame with one
column per step, or a long frame with one row per (step, instrument). The data has no NaN, so
that every peer computes the same thing (polars, for one, orders NaN as the largest number).
Categories: 30 industries, fixed per instrument.
"""

import numpy as np

import _veva as veva  # the flat, in-place face
import veva as face  # the array face
from common import optional, panel, report, set_groups

pd = optional("pandas")
pl = optional("polars")
bn = optional("bottleneck")

INSTRUMENTS, STEPS = 3_000, 2_500
INDUSTRIES = 30
BINS = 10


def industries(dtype) -> np.ndarray:
    """Category of every element: one industry per instrument, the same at every step."""
    rng = np.random.default_rng(7)
    per_instrument = rng.integers(0, INDUSTRIES, size=INSTRUMENTS).astype(dtype)
    return np.repeat(per_instrument, STEPS)


def long_frame(x: np.ndarray, c: np.ndarray):
    """One row per element in veva's order: step t = position % STEPS."""
    return pd.DataFrame({"t": np.tile(np.arange(STEPS), INSTRUMENTS), "cat": c, "x": x})


def cross_sectional(x: np.ndarray, name: str) -> None:
    r = np.empty_like(x)
    by_step = x.reshape(INSTRUMENTS, STEPS).T  # (steps, instruments) view
    frame = pd and pd.DataFrame(by_step)
    wide = pl and pl.DataFrame(x.reshape(INSTRUMENTS, STEPS), orient="row")  # one column per step
    shape = f"{INSTRUMENTS} x {STEPS} {name}"

    report(f"cc_rank on {shape}", lambda: veva.cc_rank(r, x), {
        "pandas DataFrame.rank(axis=1, pct=True)": pd and (lambda: frame.rank(axis=1, pct=True)),
        "polars rank / count per step column": pl and (lambda: wide.select(pl.all().rank() / pl.all().count())),
    })

    def numpy_zscore():
        return (by_step - by_step.mean(axis=1, keepdims=True)) / by_step.std(axis=1, ddof=1, keepdims=True)

    def numpy_nan_zscore():
        m = np.nanmean(by_step, axis=1, keepdims=True)
        return (by_step - m) / np.nanstd(by_step, axis=1, ddof=1, keepdims=True)

    report(f"cc_zscore on {shape}", lambda: veva.cc_zscore(r, x), {
        "numpy (x - mean) / std(ddof=1)": numpy_zscore,
        "numpy nanmean / nanstd(ddof=1)": numpy_nan_zscore,
        "bottleneck nanmean / nanstd(ddof=1)": bn and (
            lambda: (by_step - bn.nanmean(by_step, axis=1)[:, None]) / bn.nanstd(by_step, axis=1, ddof=1)[:, None]),
    })

    def pandas_bins():
        ranks = frame.rank(axis=1)
        return np.floor((ranks - 1) * BINS / INSTRUMENTS).clip(upper=BINS - 1)

    report(f"bins({BINS}) on {shape}", lambda: veva.bins(r, x, BINS), {
        "pandas rank(axis=1) -> labels": pd and pandas_bins,
    })


def category_groups(x: np.ndarray, c: np.ndarray, name: str) -> None:
    r = np.empty_like(x)
    df = pd and long_frame(x, c)
    lf = pl and pl.from_pandas(df)
    keys = ["t", "cat"]
    shape = f"{INSTRUMENTS} x {STEPS} {name}, {INDUSTRIES} categories"

    def polars_group_rank():
        return lf.select(pl.col("x").rank().over(keys) / pl.col("x").count().over(keys))

    report(f"group_rank on {shape}", lambda: veva.group_rank(r, c, x), {
        "pandas groupby([t, cat]).rank(pct=True)": pd and (lambda: df.groupby(keys)["x"].rank(pct=True)),
        "polars rank().over([t, cat]) / count": pl and polars_group_rank,
    })

    def pandas_group_zscore():
        g = df.groupby(keys)["x"]
        return (df["x"] - g.transform("mean")) / g.transform("std")

    def polars_group_zscore():
        return lf.select((pl.col("x") - pl.col("x").mean().over(keys)) / pl.col("x").std().over(keys))

    report(f"group_zscore on {shape}", lambda: veva.group_zscore(r, c, x), {
        "pandas groupby transform mean/std": pd and pandas_group_zscore,
        "polars (x - mean) / std over([t, cat])": pl and polars_group_zscore,
    })

    def pandas_neutralize():
        residual = df["x"] - df.groupby(keys)["x"].transform("mean")
        by_step = residual.groupby(df["t"])
        return (by_step.rank() - 1) / (by_step.transform("count") - 1)

    def polars_neutralize():
        residual = pl.col("x") - pl.col("x").mean().over(keys)
        return lf.select((residual.rank().over("t") - 1) / (residual.count().over("t") - 1))

    report(f"neutralize on {shape}", lambda: veva.neutralize(r, c, x), {
        "pandas groupby demean, rank per step": pd and pandas_neutralize,
        "polars demean over([t, cat]), rank over(t)": pl and polars_neutralize,
    })


def frame_rank(x: np.ndarray, name: str) -> None:
    """The array face on a (steps x instruments) DataFrame, its layout as it comes (time-major)."""
    if pd is None:
        return
    frame = pd.DataFrame(np.ascontiguousarray(x.reshape(INSTRUMENTS, STEPS).T))
    report(f"array face cc_rank of a {STEPS} x {INSTRUMENTS} {name} DataFrame", lambda: face.cc_rank(frame), {
        "pandas DataFrame.rank(axis=1, pct=True)": lambda: frame.rank(axis=1, pct=True),
    })


def main() -> None:
    for dtype in (np.float64, np.float32):
        name = np.dtype(dtype).name
        x = panel(dtype, shape=(INSTRUMENTS, STEPS))
        set_groups(INSTRUMENTS)
        cross_sectional(x, name)
        frame_rank(x, name)
        category_groups(x, industries(dtype), name)


if __name__ == "__main__":
    main()
