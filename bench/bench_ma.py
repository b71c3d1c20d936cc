"""ma against bottleneck, numbagg, pandas, TA-Lib and polars; and the per-call cost."""

import numpy as np

import _veva as veva  # the flat, in-place face
from common import LONG, PANEL, best_time, optional, panel, per_series, report, set_groups

bn = optional("bottleneck")
numbagg = optional("numbagg")
pd = optional("pandas")
talib = optional("talib")
pl = optional("polars")

PERIODS = 20


def peers_2d(x2d: np.ndarray, periods: int):
    """Peers over a (series, steps) view of the same data, each along the time axis."""
    return {
        "bottleneck.move_mean": bn and (lambda: bn.move_mean(x2d, periods, min_count=1, axis=1)),
        "numbagg.move_mean": numbagg and (lambda: numbagg.move_mean(x2d, window=periods, min_count=1, axis=-1)),
        "pandas rolling().mean()": pd and (lambda: pd.DataFrame(x2d.T).rolling(periods, min_periods=1).mean()),
        "talib.SMA (per series, f64)": talib
        and per_series(lambda s: talib.SMA(s, periods), x2d.astype(np.float64, copy=False).ravel(), x2d.shape[0]),
        "polars rolling_mean": pl
        and (lambda: pl.DataFrame(x2d.T).select(pl.all().rolling_mean(periods, min_samples=1))),
        "numpy copy (bandwidth floor)": lambda: x2d.copy(),
    }


def main() -> None:
    for dtype in (np.float64, np.float32):
        name = np.dtype(dtype).name
        x = panel(dtype)
        r = np.empty_like(x)
        set_groups(PANEL[0])
        report(f"ma({PERIODS}) on a panel of {PANEL[0]} x {PANEL[1]} {name}", lambda: veva.ma(r, x, PERIODS),
               peers_2d(x.reshape(PANEL), PERIODS))

        x = panel(dtype, shape=(1, LONG))
        r = np.empty_like(x)
        set_groups(1)
        report(f"ma({PERIODS}) on one series of {LONG:,} {name}", lambda: veva.ma(r, x, PERIODS),
               {k: v for k, v in peers_2d(x.reshape(1, -1), PERIODS).items() if "polars" not in k and "pandas" not in k}
               | {"pandas rolling().mean()": pd and (lambda: pd.Series(x).rolling(PERIODS, min_periods=1).mean())})

    set_groups(1)
    small = panel(np.float64, shape=(1, 100))
    r = np.empty_like(small)
    ours = best_time(lambda: veva.ma(r, small, PERIODS), min_total=0.5)
    print(f"\nper call on 100 elements: veva.ma {ours * 1e6:.3f} us", end="")
    if bn:
        theirs = best_time(lambda: bn.move_mean(small, PERIODS, min_count=1), min_total=0.5)
        print(f", bottleneck.move_mean {theirs * 1e6:.3f} us, veva/bottleneck {ours / theirs:.2f}")
    else:
        print()


if __name__ == "__main__":
    main()
