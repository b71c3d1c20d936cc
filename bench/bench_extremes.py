"""Rolling extremes, counts and order statistics against bottleneck, TA-Lib and pandas.

Every figure is a peer's time divided by veva's on the same 1,000 x 10,000 float64 panel (above 1:
veva is faster). Peers whose cost grows with the window (pandas rolling rank and quantile,
bottleneck.move_rank) are timed on a slice of the panel and scaled to the whole panel; the
printout says so.
"""

import math

import numpy as np

import _veva as veva  # the flat, in-place face
from common import PANEL, best_time, optional, panel, per_series, set_groups

bn = optional("bottleneck")
pd = optional("pandas")
talib = optional("talib")

SERIES, STEPS = PANEL
PERIODS = 20
ORDER_PERIODS = (20, 250, 2500)


def compare(title, ours, peers, repeat=5):
    """Prints veva's time and each peer's, with peer / veva; a peer is fn or (fn, series it covers)."""
    base = best_time(ours, repeat=repeat, min_total=0.2)
    print(f"\n{title}\n  {'veva':<46} {base * 1e3:10.1f} ms")
    for name, peer in peers.items():
        if not peer:
            print(f"  {name:<46} {'(not installed)':>13}")
            continue
        fn, covered = peer if isinstance(peer, tuple) else (peer, SERIES)
        t = best_time(fn, repeat=1 if covered < SERIES else repeat, min_total=0) * SERIES / covered
        label = name if covered == SERIES else f"{name} ({covered} series, scaled)"
        print(f"  {label:<46} {t * 1e3:10.1f} ms   {t / base:7.2f}x")
    return base


def extremes(x, r):
    x2d = x.reshape(PANEL)
    talib_rows = lambda fn: talib and per_series(lambda s: fn(s, PERIODS), x, SERIES)  # noqa: E731
    cases = {
        "hhv": (veva.hhv, {"bottleneck.move_max": bn and (lambda: bn.move_max(x2d, PERIODS, min_count=1, axis=1)),
                           "talib.MAX (per series)": talib_rows(talib.MAX if talib else None)}),
        "llv": (veva.llv, {"bottleneck.move_min": bn and (lambda: bn.move_min(x2d, PERIODS, min_count=1, axis=1)),
                           "talib.MIN (per series)": talib_rows(talib.MIN if talib else None)}),
        "hhvbars": (veva.hhvbars,
                    {"bottleneck.move_argmax": bn and (lambda: bn.move_argmax(x2d, PERIODS, min_count=1, axis=1))}),
        "llvbars": (veva.llvbars,
                    {"bottleneck.move_argmin": bn and (lambda: bn.move_argmin(x2d, PERIODS, min_count=1, axis=1))}),
        "min_max_diff": (veva.min_max_diff, {
            "bottleneck move_max - move_min": bn and (lambda: bn.move_max(x2d, PERIODS, min_count=1, axis=1)
                                                      - bn.move_min(x2d, PERIODS, min_count=1, axis=1)),
            "pandas rolling max - min": pd and (lambda: (lambda w: w.max() - w.min())(
                pd.DataFrame(x2d.T).rolling(PERIODS, min_periods=1))),
        }),
    }
    for name, (fn, peers) in cases.items():
        compare(f"{name}({PERIODS}) on {SERIES} x {STEPS} float64", lambda fn=fn: fn(r, x, PERIODS), peers)


def counts(x, r):
    x2d = x.reshape(PANEL)
    up = np.zeros_like(x2d, dtype=bool)
    up[:, 1:] = x2d[:, 1:] > x2d[:, :-1]
    flat_up = up.ravel()
    holes = x.copy()
    holes[np.random.default_rng(3).random(x.size) < 0.05] = np.nan
    holes2d = holes.reshape(PANEL)
    compare(f"count({PERIODS}) of a boolean panel", lambda: veva.count(r, flat_up, PERIODS), {
        "bottleneck.move_sum of the booleans as float": bn
        and (lambda: bn.move_sum(up.astype(np.float64), PERIODS, min_count=1, axis=1)),
        "pandas rolling().sum() of the booleans": pd and (lambda: pd.DataFrame(up.T).rolling(PERIODS, min_periods=1).sum()),
    })
    compare(f"count_nans({PERIODS}) with 5% NaN", lambda: veva.count_nans(r, holes, PERIODS), {
        "bottleneck.move_sum(isnan(x))": bn
        and (lambda: bn.move_sum(np.isnan(holes2d).astype(np.float64), PERIODS, min_count=1, axis=1)),
        "pandas isna().rolling().sum()": pd
        and (lambda: pd.DataFrame(holes2d.T).isna().rolling(PERIODS, min_periods=1).sum()),
    })
    compare(f"sumif({PERIODS}) with a boolean condition", lambda: veva.sumif(r, x, flat_up, PERIODS), {
        "bottleneck.move_sum(where(c, x, 0))": bn
        and (lambda: bn.move_sum(np.where(up, x2d, 0.0), PERIODS, min_count=1, axis=1)),
        "pandas where(c).rolling().sum()": pd
        and (lambda: pd.DataFrame(x2d.T).where(pd.DataFrame(up.T)).rolling(PERIODS, min_periods=1).sum()),
    })


def order_statistics(x, r):
    x2d = x.reshape(PANEL)
    growth = {"rank": [], "quantile": []}
    for p in ORDER_PERIODS:
        # peers whose cost grows with the window run on a slice of the panel
        few, fewest = (100, max(2, 2000 // p)) if p < 2500 else (20, 2)
        rows, bn_rows = x2d[:few], x2d[:fewest]
        growth["rank"].append(compare(f"rank({p})", lambda p=p: veva.rank(r, x, p), {
            "bottleneck.move_rank": bn and ((lambda p=p: bn.move_rank(bn_rows, p, min_count=1, axis=1)), fewest),
            "pandas rolling().rank()": pd and ((lambda p=p: pd.DataFrame(rows.T).rolling(p, min_periods=1).rank()), few),
        }, repeat=2))
        growth["quantile"].append(compare(f"quantile({p}, 0.5)", lambda p=p: veva.quantile(r, x, p, 0.5), {
            "bottleneck.move_median": bn and (lambda p=p: bn.move_median(x2d, p, min_count=1, axis=1)),
            "pandas rolling().quantile(0.5, linear)": pd
            and ((lambda p=p: pd.DataFrame(rows.T).rolling(p, min_periods=1).quantile(0.5, interpolation="linear")), few),
        }, repeat=2))
    print("\nveva time per element against log(periods):")
    for name, times in growth.items():
        per_element = [t / x.size * 1e9 for t in times]
        figures = ", ".join(f"p={p}: {ns:.1f} ns" for p, ns in zip(ORDER_PERIODS, per_element))
        per_log = ", ".join(f"{ns / math.log(p):.2f}" for p, ns in zip(ORDER_PERIODS, per_element))
        print(f"  {name:<9} {figures}   (ns / ln(periods): {per_log})")


def main() -> None:
    x = panel(np.float64)
    r = np.empty_like(x)
    set_groups(SERIES)
    extremes(x, r)
    counts(x, r)
    order_statistics(x, r)


if __name__ == "__main__":
    main()
