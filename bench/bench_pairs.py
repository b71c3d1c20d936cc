"""Two-series and return statistics against pandas, numbagg, TA-Lib and NumPy.

cov/corr2 vs pandas rolling cov/corr, numbagg.move_cov/move_corr and talib.CORREL; slope/intercept
vs talib.LINEARREG_SLOPE/LINEARREG_INTERCEPT; beta vs talib.BETA; sharpe vs a pandas rolling
mean/std expression; max_drawdown vs a NumPy sliding-window computation. The peers' definitions
differ in details (warm-up, NaN handling; talib.BETA works on price changes): only the time of
the same amount of work is compared.
"""

import sys

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

import _veva as veva  # the flat, in-place face
from common import PANEL, best_time, optional, panel, per_series, report, set_groups

numbagg = optional("numbagg")
pd = optional("pandas")
talib = optional("talib")

PERIODS = 20
DRAWDOWN_PERIODS = 250


def per_series_pair(fn, a2d, b2d):
    def run():
        for a, b in zip(a2d, b2d):
            fn(a, b)

    return run


def numpy_drawdown(x2d: np.ndarray, periods: int, chunk: int = 4) -> np.ndarray:
    """Max drawdown of every full window: running peak, fall over peak, minimum; a few series at a
    time so that the (series, windows, periods) temporaries stay small."""
    out = np.full(x2d.shape, np.nan)
    with np.errstate(all="ignore"):
        for k in range(0, x2d.shape[0], chunk):
            w = sliding_window_view(x2d[k : k + chunk], periods, axis=1)
            peak = np.maximum.accumulate(w, axis=2)
            out[k : k + chunk, periods - 1 :] = np.minimum(((w - peak) / peak).min(axis=2), 0.0)
    return out


def bench_two_series(a, b, a2d, b2d):
    r = np.empty_like(a)
    pa, pb = (pd.DataFrame(a2d.T), pd.DataFrame(b2d.T)) if pd else (None, None)
    report(f"cov({PERIODS})", lambda: veva.cov(r, a, b, PERIODS), {
        "pandas rolling().cov()": pd and (lambda: pa.rolling(PERIODS).cov(pb)),
        "numbagg.move_cov": numbagg and (lambda: numbagg.move_cov(a2d, b2d, window=PERIODS, axis=-1)),
    })
    report(f"corr2({PERIODS})", lambda: veva.corr2(r, a, b, PERIODS), {
        "pandas rolling().corr()": pd and (lambda: pa.rolling(PERIODS).corr(pb)),
        "numbagg.move_corr": numbagg and (lambda: numbagg.move_corr(a2d, b2d, window=PERIODS, axis=-1)),
        "talib.CORREL (per series)": talib
        and per_series_pair(lambda x, y: talib.CORREL(x, y, PERIODS), a2d, b2d),
    })
    report(f"regbeta({PERIODS})", lambda: veva.regbeta(r, a, b, PERIODS), {
        "numbagg.move_cov / move_var": numbagg
        and (lambda: numbagg.move_cov(a2d, b2d, window=PERIODS, axis=-1) / numbagg.move_var(b2d, window=PERIODS, axis=-1)),
    })
    report(f"beta({PERIODS})", lambda: veva.beta(r, a, b, PERIODS), {
        "talib.BETA (per series)": talib and per_series_pair(lambda x, y: talib.BETA(x, y, PERIODS), a2d, b2d),
    })


def bench_one_series(x, x2d):
    r = np.empty_like(x)
    for name, peer in (("slope", "LINEARREG_SLOPE"), ("intercept", "LINEARREG_INTERCEPT")):
        fn = getattr(veva, name)
        report(f"{name}({PERIODS})", lambda: fn(r, x, PERIODS), {
            f"talib.{peer} (per series)": talib
            and per_series(lambda s: getattr(talib, peer)(s, PERIODS), x, x2d.shape[0]),
        })
    report(f"corr({PERIODS})", lambda: veva.corr(r, x, PERIODS), {})
    px = pd and pd.DataFrame(x2d.T)
    report(f"sharpe({PERIODS})", lambda: veva.sharpe(r, x, PERIODS), {
        "pandas rolling mean / std(ddof=0)": pd
        and (lambda: px.rolling(PERIODS).mean() / px.rolling(PERIODS).std(ddof=0)),
    })


def bench_drawdown(x, x2d):
    r = np.empty_like(x)
    ours = best_time(lambda: veva.max_drawdown(r, x, DRAWDOWN_PERIODS), repeat=3)
    theirs = best_time(lambda: numpy_drawdown(x2d, DRAWDOWN_PERIODS), repeat=1, min_total=0)
    print(f"\nmax_drawdown({DRAWDOWN_PERIODS})\n  {'veva':<34} {ours * 1e3:10.3f} ms")
    print(f"  {'numpy sliding window':<34} {theirs * 1e3:10.3f} ms   {theirs / ours:7.2f}x")


def main() -> None:
    dtype = np.float64
    a, b = panel(dtype, seed=1), panel(dtype, seed=2)
    a2d, b2d = a.reshape(PANEL), b.reshape(PANEL)
    set_groups(PANEL[0])
    print(f"panel of {PANEL[0]} series x {PANEL[1]} steps, float64, flags 0; peer time / veva time")
    which = set(sys.argv[1:]) or {"two", "one", "drawdown"}
    if "two" in which:
        bench_two_series(a, b, a2d, b2d)
    if "one" in which:
        bench_one_series(a, a2d)
    if "drawdown" in which:
        bench_drawdown(a, a2d)


if __name__ == "__main__":
    main()
