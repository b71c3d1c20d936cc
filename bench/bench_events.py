"""Event and path functions against pandas, bottleneck and vectorised NumPy formulations:
ref, backfill, barslast, barssince, cross, longcross, scan_add and fret on a float64 panel."""

import numpy as np

import _veva as veva  # the flat, in-place face
from common import PANEL, optional, panel, report, set_groups

bn = optional("bottleneck")
pd = optional("pandas")

SERIES, STEPS = PANEL
SHIFT = 5
DELAY, HOLD = 1, 5


def numpy_shift(x2d, out, p):
    out[:, :p] = np.nan
    out[:, p:] = x2d[:, :-p]


def numpy_barslast(events2d, out, steps):
    positions = np.arange(steps)
    last = np.where(events2d, positions, -1)
    np.maximum.accumulate(last, axis=1, out=last)
    np.subtract(positions, last, out=out)
    out[last < 0] = np.nan


def numpy_barssince(events2d, out, steps):
    first = np.argmax(events2d, axis=1)
    first[~events2d.any(axis=1)] = steps
    np.subtract(np.arange(steps), first[:, None], out=out)
    out[out < 0] = np.nan


def numpy_cross(a2d, b2d, out):
    out[:, 0] = False
    np.logical_and(a2d[:, 1:] >= b2d[:, 1:], b2d[:, :-1] > a2d[:, :-1], out=out[:, 1:])


def numpy_scan_add(x2d, c2d, out):
    np.cumsum(np.where(c2d & (x2d == x2d), x2d, 0.0), axis=1, out=out)


def numpy_fret(open2d, close2d, mask2d, out, delay, hold):
    k = delay + hold - 1
    m = open2d.shape[1] - k
    entry, exit_, selected = open2d[:, delay : delay + m], close2d[:, k:], mask2d[:, delay : delay + m]
    ret = (exit_ - entry) / entry
    ret[(selected == 0) | (selected != selected) | (entry == 0)] = np.nan
    out[:, :m] = ret
    out[:, m:] = np.nan


def main() -> None:
    rng = np.random.default_rng(7)
    set_groups(SERIES)
    name = f"on a panel of {SERIES} x {STEPS} float64"

    x = panel(np.float64, nan_share=0.2)
    r = np.empty_like(x)
    x2d, r2d = x.reshape(PANEL), r.reshape(PANEL)
    df = pd and pd.DataFrame(x2d.T)  # time along the index, one column per series
    report(f"ref({SHIFT}) {name}", lambda: veva.ref(r, x, SHIFT), {
        "pandas DataFrame.shift": df is not None and (lambda: df.shift(SHIFT)),
        "numpy slice copy": lambda: numpy_shift(x2d, r2d, SHIFT),
    })
    report(f"backfill {name} (20% NaN)", lambda: veva.backfill(r, x), {
        "pandas DataFrame.ffill": df is not None and (lambda: df.ffill()),
        "bottleneck.push": bn and (lambda: bn.push(x2d, axis=1)),
    })

    events = rng.random(SERIES * STEPS) < 0.05
    events2d = events.reshape(PANEL)
    report(f"barslast {name} (5% events)", lambda: veva.barslast(r, events), {
        "numpy maximum.accumulate": lambda: numpy_barslast(events2d, r2d, STEPS),
    })
    rare = rng.random(SERIES * STEPS) < 0.0005
    report(f"barssince {name} (0.05% events)", lambda: veva.barssince(r, rare), {
        "numpy argmax": lambda: numpy_barssince(rare.reshape(PANEL), r2d, STEPS),
    })
    cond = rng.random(SERIES * STEPS) < 0.5
    report(f"scan_add {name} (20% NaN, 50% condition)", lambda: veva.scan_add(r, x, cond), {
        "numpy cumsum(where)": lambda: numpy_scan_add(x2d, cond.reshape(PANEL), r2d),
    })

    a = panel(np.float64, seed=2)
    b = panel(np.float64, seed=3)
    signals = np.empty(SERIES * STEPS, dtype=bool)
    report(f"cross {name}", lambda: veva.cross(signals, a, b), {
        "numpy comparisons": lambda: numpy_cross(a.reshape(PANEL), b.reshape(PANEL), signals.reshape(PANEL)),
    })
    report(f"longcross(5) {name} (no peer formulation)", lambda: veva.longcross(signals, a, b, 5), {})

    open_ = panel(np.float64, seed=4)
    close = open_ * np.exp(rng.normal(0, 0.01, open_.size))
    mask = (rng.random(open_.size) < 0.9).astype(np.float64)
    report(f"fret(delay {DELAY}, periods {HOLD}) {name}", lambda: veva.fret(r, open_, close, mask, DELAY, HOLD), {
        "numpy formulation": lambda: numpy_fret(open_.reshape(PANEL), close.reshape(PANEL), mask.reshape(PANEL),
                                                r2d, DELAY, HOLD),
    })


if __name__ == "__main__":
    main()
