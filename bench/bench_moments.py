"""Sums, smoothers and moments against bottleneck, numbagg, pandas and TA-Lib, on the same data.

Where a peer computes a slightly different quantity the title says so; the comparison is of
speed. Peers that work on one series at a time run over every series of the panel in a loop.
"""

import numpy as np

import _veva as veva  # the flat, in-place face
from common import PANEL, optional, panel, per_series, report, set_groups

bn = optional("bottleneck")
numbagg = optional("numbagg")
pd = optional("pandas")
talib = optional("talib")

P = 20
MOMENT_SERIES = 20  # pandas' rolling apply calls Python per window: a narrower panel for it


def frame(x2d):
    return pd.DataFrame(x2d.T)  # one column per series, time along the rows


def third_central_moment(w):
    d = w - w.mean()
    return (d * d * d).mean()


def run(dtype) -> None:
    name = np.dtype(dtype).name
    series, steps = PANEL
    x = panel(dtype)
    r = np.empty_like(x)
    x2d = x.reshape(PANEL)
    x64 = x.astype(np.float64)  # TA-Lib takes float64 only
    df = frame(x2d) if pd else None
    set_groups(series)
    shape = f"{series} x {steps} {name}"

    report(f"sum({P}) on {shape}", lambda: veva.sum(r, x, P), {
        "bottleneck.move_sum": bn and (lambda: bn.move_sum(x2d, P, axis=1)),
        "numbagg.move_sum": numbagg and (lambda: numbagg.move_sum(x2d, window=P, axis=-1)),
        "pandas rolling().sum()": pd and (lambda: df.rolling(P).sum()),
    })
    report(f"ema({P}) on {shape} (TA-Lib seeds with a mean of the first {P})", lambda: veva.ema(r, x, P), {
        "talib.EMA (per series, f64)": talib and per_series(lambda s: talib.EMA(s, P), x64, series),
        "pandas ewm(adjust=False).mean()": pd and (lambda: df.ewm(span=P, adjust=False).mean()),
        "numbagg.move_exp_nanmean": numbagg and (lambda: numbagg.move_exp_nanmean(x2d, alpha=2 / (P + 1), axis=-1)),
    })
    report(f"lwma({P}) on {shape}", lambda: veva.lwma(r, x, P), {
        "talib.WMA (per series, f64)": talib and per_series(lambda s: talib.WMA(s, P), x64, series),
    })
    report(f"var({P}) on {shape} (TA-Lib: population variance)", lambda: veva.var(r, x, P), {
        "bottleneck.move_var(ddof=1)": bn and (lambda: bn.move_var(x2d, P, axis=1, ddof=1)),
        "numbagg.move_var": numbagg and (lambda: numbagg.move_var(x2d, window=P, axis=-1)),
        "talib.VAR (per series, f64)": talib and per_series(lambda s: talib.VAR(s, P), x64, series),
        "pandas rolling().var()": pd and (lambda: df.rolling(P).var()),
    })
    report(f"stddev({P}) on {shape} (TA-Lib: population deviation)", lambda: veva.stddev(r, x, P), {
        "bottleneck.move_std(ddof=1)": bn and (lambda: bn.move_std(x2d, P, axis=1, ddof=1)),
        "numbagg.move_std": numbagg and (lambda: numbagg.move_std(x2d, window=P, axis=-1)),
        "talib.STDDEV (per series, f64)": talib and per_series(lambda s: talib.STDDEV(s, P), x64, series),
        "pandas rolling().std()": pd and (lambda: df.rolling(P).std()),
    })
    report(f"zscore({P}) on {shape}", lambda: veva.zscore(r, x, P), {
        "pandas (x - mean) / std": pd and (lambda: (df - df.rolling(P).mean()) / df.rolling(P).std()),
        "bottleneck (x - move_mean) / move_std": bn
        and (lambda: (x2d - bn.move_mean(x2d, P, axis=1)) / bn.move_std(x2d, P, axis=1, ddof=1)),
    })
    report(f"skewness({P}) on {shape}", lambda: veva.skewness(r, x, P), {
        "pandas rolling().skew()": pd and (lambda: df.rolling(P).skew()),
    })
    report(f"kurtosis({P}) on {shape}", lambda: veva.kurtosis(r, x, P), {
        "pandas rolling().kurt()": pd and (lambda: df.rolling(P).kurt()),
    })

    narrow = x[: MOMENT_SERIES * steps]
    rn = np.empty_like(narrow)
    nf = frame(narrow.reshape(MOMENT_SERIES, steps)) if pd else None
    set_groups(MOMENT_SERIES)
    report(f"moment({P}, k=3) on {MOMENT_SERIES} x {steps} {name}", lambda: veva.moment(rn, narrow, P, 3), {
        "pandas rolling().apply(raw=True)": pd and (lambda: nf.rolling(P).apply(third_central_moment, raw=True)),
        "pandas rolling().apply(numba)": pd and optional("numba")
        and (lambda: nf.rolling(P).apply(third_central_moment, raw=True, engine="numba")),
    })


def main() -> None:
    for dtype in (np.float64, np.float32):
        run(dtype)


if __name__ == "__main__":
    main()
