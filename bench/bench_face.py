"""The array face against its peers: the per-call cost with allocation, a large panel with and
without `out=`, and a pandas DataFrame in and out."""

import numpy as np

import _veva
import veva
from common import PANEL, best_time, optional, panel, set_groups

bn = optional("bottleneck")
pd = optional("pandas")
pl = optional("polars")

PERIODS = 20


def ratio_line(label: str, ours: float, theirs: float | None, peer: str) -> None:
    text = f"  {label:<46} veva {ours * 1e6:10.2f} us"
    if theirs is not None:
        text += f"   {peer} {theirs * 1e6:10.2f} us   {peer}/veva {theirs / ours:6.2f}"
    print(text)


def main() -> None:
    print("array face: veva.NAME(...) returning a new result unless out= is given")
    small = panel(np.float64, shape=(1, 100)).copy()
    ours = best_time(lambda: veva.ma(small, PERIODS), min_total=0.5)
    theirs = bn and best_time(lambda: bn.move_mean(small, PERIODS, min_count=1), min_total=0.5)
    ratio_line("ma(20), 100 float64, allocating", ours, theirs, "bottleneck")

    x = panel(np.float64).reshape(PANEL)
    ours = best_time(lambda: veva.ma(x, PERIODS))
    theirs = bn and best_time(lambda: bn.move_mean(x, PERIODS, min_count=1, axis=1))
    ratio_line(f"ma(20), {PANEL[0]} x {PANEL[1]} float64, allocating", ours, theirs, "bottleneck")

    out = np.empty_like(x)
    flat_r, flat_x = np.empty(x.size), x.ravel()
    ours = best_time(lambda: veva.ma(x, PERIODS, out=out))
    set_groups(PANEL[0])
    theirs = best_time(lambda: _veva.ma(flat_r, flat_x, PERIODS))
    set_groups(0)
    ratio_line(f"ma(20), {PANEL[0]} x {PANEL[1]} float64, out=", ours, theirs, "_veva.ma")

    # Containers: the same call on the container and on its array (time first, Fortran order as
    # a DataFrame holds it); the container's overhead is the first ratio (ideally 1.0).
    if pd is not None:
        frame = pd.DataFrame(x.T)  # 10,000 days x 1,000 stocks
        array = frame.to_numpy()
        ours = best_time(lambda: veva.ma(frame, PERIODS))
        on_array = best_time(lambda: veva.ma(array, PERIODS, axis=0))
        ratio_line("DataFrame 10,000 x 1,000, ma(20) / on its array", ours, on_array, "array")
        theirs = best_time(lambda: frame.rolling(PERIODS).mean(), repeat=3)
        ratio_line("DataFrame 10,000 x 1,000, ma(20)", ours, theirs, "df.rolling(20).mean()")
    if pl is not None:
        frame = pl.from_numpy(x.T, schema=[f"s{k}" for k in range(x.shape[0])], orient="row")
        array = frame.to_numpy()
        ours = best_time(lambda: veva.ma(frame, PERIODS), repeat=3)
        on_array = best_time(lambda: veva.ma(array, PERIODS, axis=0), repeat=3)
        ratio_line("polars 10,000 x 1,000, ma(20) / on its array", ours, on_array, "array")
        theirs = best_time(lambda: frame.select(pl.all().rolling_mean(PERIODS)), repeat=3)
        ratio_line("polars 10,000 x 1,000, ma(20)", ours, theirs, "rolling_mean(20)")
    if pd is not None:
        labels()
        long_panel()


def labels() -> None:
    """Pairing by label where nothing moves: two DataFrames with equal labels (distinct but equal
    index objects, the common case) against the same call with the second input as its array
    (same container path, no labels to compare); then a derived frame that shares the lead's
    labels, and the columns in another order."""
    print("pandas labels: corr2(close, volume, 20), volume a DataFrame of equal labels vs volume.to_numpy()")
    for days, stocks in ((250, 20), (2_500, 500), (10_000, 1_000)):
        rng = np.random.default_rng(2)
        index = pd.date_range("1990-01-01", periods=days, freq="B")
        columns = [f"s{k}" for k in range(stocks)]
        close = pd.DataFrame(rng.random((days, stocks)), index=index, columns=columns)
        volume = pd.DataFrame(rng.random((days, stocks)), index=index.copy(), columns=list(columns))
        plain = volume.to_numpy()
        repeat = 15 if days < 10_000 else 5
        ours = best_time(lambda: veva.corr2(close, volume, PERIODS), repeat=repeat)
        unlabelled = best_time(lambda: veva.corr2(close, plain, PERIODS), repeat=repeat)
        ratio_line(f"{days:,} x {stocks:,}, equal labels", ours, unlabelled, "array")
        derived = close * 2.0  # shares the lead's index objects
        shared = best_time(lambda: veva.corr2(close, derived, PERIODS), repeat=repeat)
        ratio_line(f"{days:,} x {stocks:,}, labels shared", shared, unlabelled, "array")
        shuffled = volume[columns[::-1]]
        moved = best_time(lambda: veva.corr2(close, shuffled, PERIODS), repeat=repeat)
        ratio_line(f"{days:,} x {stocks:,}, columns reordered", moved, unlabelled, "array")


def long_panel() -> None:
    """A long panel (one row per instrument and day, rows shuffled) against the wide call on the
    same data, and against pandas' groupby-rolling."""
    days, stocks = 2_500, 500
    print(f"long panel: {days:,} days x {stocks} instruments as {days * stocks:,} shuffled rows")
    rng = np.random.default_rng(3)
    wide = pd.DataFrame(rng.random((days, stocks)), index=pd.date_range("2000-01-03", periods=days, freq="B"),
                        columns=pd.Index([f"s{k:03d}" for k in range(stocks)], name="ticker"))
    long = wide.rename_axis("day").stack().swaplevel().sample(frac=1.0, random_state=4)
    flat = wide.to_numpy()
    base = best_time(lambda: veva.ma(flat, PERIODS, axis=0), repeat=5)
    for name, fn in (("ma(20)", lambda x: veva.ma(x, PERIODS)), ("cc_rank", veva.cc_rank)):
        ours = best_time(lambda: fn(long), repeat=5)
        wide_time = best_time(lambda: fn(wide), repeat=5)
        ratio_line(f"long Series, {name}", ours, wide_time, "wide frame")
    def by_hand():  # what a user would write without long panels: unstack, the wide call, stack back
        wide_again = long.unstack("ticker")
        return veva.ma(wide_again, PERIODS).stack().reorder_levels(["ticker", "day"]).reindex(long.index)

    ours = best_time(lambda: veva.ma(long, PERIODS), repeat=5)
    ratio_line("long Series, ma(20)", ours, best_time(by_hand, repeat=3), "unstack+wide+stack")
    ordered = long.sort_index()
    ours = best_time(lambda: veva.ma(ordered, PERIODS), repeat=5)
    ratio_line("long Series sorted by ticker and day, ma(20)", ours, None, "")
    theirs = best_time(lambda: long.groupby(level="ticker").rolling(PERIODS, min_periods=1).mean(), repeat=1)
    ours = best_time(lambda: veva.ma(long, PERIODS), repeat=5)
    ratio_line("long Series, ma(20)", ours, theirs, "groupby.rolling")
    ratio_line("wide array, ma(20) (for scale)", base, None, "")


if __name__ == "__main__":
    main()
