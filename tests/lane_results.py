"""Every function along series, on small market-like panels of several widths, both layouts, both
float types and the window modes, saved to an .npz file: run by tests/test_lanes.py once per lane
setting (VEVA_LANES=auto|sse|scalar, read by the extension when it loads), whose results must agree
bit for bit.

    python tests/lane_results.py OUT.npz
"""

from __future__ import annotations

import sys

import numpy as np

import veva
from catalogue import BY_NAME, SAMPLE_PARAMS, names, sample_array

WIDTHS = (1, 3, 4, 5, 8, 9, 33)  # one lane, a leftover, one tile, blocks with leftovers, many blocks
LONG = 66  # a window longer than the blocks keep at hand
STEPS = LONG + 17  # several tiles of steps after the longest window, and a leftover step

SERIES_FUNCTIONS = names(lambda f: f.shape != "cross_section", face=True)


def market_values(width: int, dtype, seed: int) -> np.ndarray:
    """(width, STEPS), time last: cent prices, levels near 1e6 with tiny moves, a late listing, a
    gap, a bad tick, an inf, a -inf and a constant run, spread over the series by their number."""
    rng = np.random.default_rng(seed)
    x = np.round(20 + rng.normal(0, 0.3, (width, STEPS)).cumsum(axis=1), 2)
    x[1::3] = 1e6 + rng.normal(0, 0.01, (len(x[1::3]), STEPS)).cumsum(axis=1)
    x[2::5] = np.round(rng.uniform(0.01, 0.05, (len(x[2::5]), STEPS)), 2)  # cents, with ties
    k = width - 1
    x[k, :11] = np.nan  # listed late
    x[k // 2, 17:20] = np.nan  # a gap
    x[(3 * k) // 4, 25] = 1e9  # a bad tick
    x[k // 3, 14] = np.inf
    x[(2 * k) // 3, 30] = -np.inf
    x[k // 4, 5:22] = x[k // 4, 5]  # a constant run
    x[k // 2, 70:72] = np.nan  # and late in the long windows
    x[k // 3, 77] = np.inf
    x[rng.random(x.shape) < 0.02] = np.nan
    return x.astype(dtype)


def inputs(name: str, width: int, dtype) -> list[np.ndarray]:
    rng = np.random.default_rng(width)
    found = []
    for q, p in enumerate(BY_NAME[name].arrays):
        if p.kind == "value":
            found.append(market_values(width, dtype, seed=100 * width + q))
        else:
            found.append(sample_array(p.kind, (width, STEPS), dtype, rng))
    return found


def option_sets(name: str) -> dict[str, dict]:
    f = BY_NAME[name]
    sets: dict[str, dict] = {
        "plain": {},
        "skip_nan": {"skip_nan": True},
        "strict": {"strict": True},
        "skip_nan strict": {"skip_nan": True, "strict": True},
        "range": {"start": 9, "end": -3},
    }
    if f.min_periods:
        sets["min_periods"] = {"min_periods": 3}
    if f.stable:
        sets |= {f"{label} fast": {**kw, "stable": False} for label, kw in list(sets.items())}
    return sets


def windows(name: str) -> dict[str, tuple]:
    """The sample parameters, and where there is a window, windows shorter than a tile of lanes
    and longer than LONG - 4, with the options of the positional window only."""
    params = SAMPLE_PARAMS[name]
    found = {"": params}
    for k, p in enumerate(BY_NAME[name].scalars):
        if p.name == "periods":
            for label, w in (("short", max(int(p.low or 1), 2)), ("long", LONG)):
                found[label] = params[:k] + (w,) + params[k + 1:]
    return found


def cases(name: str, width: int):
    sets = option_sets(name)
    for window, params in windows(name).items():
        for label, options in sets.items():
            if window and (width not in (1, 9, 33) or label not in ("plain", "plain fast", "min_periods",
                                                                    "min_periods fast")):
                continue
            if window == "short" and "min_periods" in options:
                options = {**options, "min_periods": 2}
            yield f"{label} {window}".strip(), params, options


def results() -> dict[str, np.ndarray]:
    found: dict[str, np.ndarray] = {}
    for name in SERIES_FUNCTIONS:
        fn = getattr(veva, name)
        for dtype in (np.float64, np.float32):
            for width in WIDTHS:
                xs = inputs(name, width, dtype)
                for label, params, options in cases(name, width):
                    key = f"{name}|{np.dtype(dtype).name}|{width}|{label}"
                    last = fn(*xs, *params, axis=-1, **options)
                    # time first, in Fortran order: the series stay contiguous and go to the kernels as they are
                    first = fn(*(np.asfortranarray(x.T) for x in xs), *params, axis=0, **options)
                    found[key + "|time last"] = np.asarray(last)
                    found[key + "|time first"] = np.asarray(first).T
    return found


if __name__ == "__main__":
    np.savez(sys.argv[1], **results())
