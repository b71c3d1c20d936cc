"""The array face against its peers: the per-call cost with allocation, a large panel with and
without `out=`, and a pandas DataFrame in and out."""

import numpy as np

import _veva
import veva
from common import PANEL, best_time, optional, panel, set_groups

bn = optional("bottleneck")
pd = optional("pandas")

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

    if pd is not None:
        frame = pd.DataFrame(x.T)  # 10,000 days x 1,000 stocks
        ours = best_time(lambda: veva.ma(frame, PERIODS))
        theirs = best_time(lambda: frame.rolling(PERIODS).mean(), repeat=3)
        ratio_line("DataFrame 10,000 x 1,000, ma(20)", ours, theirs, "df.rolling(20).mean()")


if __name__ == "__main__":
    main()
