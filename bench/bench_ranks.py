"""Order statistics of the array face against their usual peers, each pair on the same data in
one run: rolling rank (plain and normalised) against bottleneck's move_rank, the rolling quantile
against polars' rolling_quantile, the cross-sectional rank of a DataFrame against pandas'
rank(axis=1, pct=True). Ratios above 1: veva is faster. Best of several rounds; on a machine
shared with other work, note its load with the figures.
"""

from __future__ import annotations

import os

import numpy as np

import veva
from common import best_time, optional

bn = optional("bottleneck")
pd = optional("pandas")
pl = optional("polars")


def walk(series: int, steps: int, seed: int) -> np.ndarray:
    """Cent-rounded random walks (series x steps), so that windows hold ties."""
    rng = np.random.default_rng(seed)
    return np.round(np.cumsum(rng.normal(0.0, 1.0, (series, steps)), axis=1) + 100.0, 2)


def line(title: str, ours: float, peer: float | None, peer_name: str) -> None:
    figure = f"{peer * 1e3:9.1f} ms  {peer / ours:6.2f}x" if peer else "(not installed)"
    print(f"  {title:<34} veva {ours * 1e3:8.1f} ms   {peer_name} {figure}")


def rolling_rank() -> None:
    x = walk(1_500, 2_000, 1)
    print("rank on 1,500 series x 2,000 steps (bottleneck: move_rank, min_count=1)")
    for p in (5, 10, 20):
        peer = bn and best_time(lambda p=p: bn.move_rank(x, p, min_count=1, axis=1), repeat=5)
        line(f"rank({p})", best_time(lambda p=p: veva.rank(x, p), repeat=5), peer, "bottleneck")
        line(f"rank({p}, ties='average', norm='pct')",
             best_time(lambda p=p: veva.rank(x, p, ties="average", norm="pct"), repeat=5), peer, "bottleneck")


def rolling_quantile() -> None:
    x = walk(200, 10_000, 2)
    print("quantile(250, 0.3) on 200 series x 10,000 steps (polars: rolling_quantile, linear)")
    frame = pl and pl.DataFrame({str(k): x[k] for k in range(x.shape[0])})
    peer = pl and best_time(
        lambda: frame.select(pl.all().rolling_quantile(0.3, interpolation="linear", window_size=250)), repeat=5)
    line("quantile(250, 0.3)", best_time(lambda: veva.quantile(x, 250, 0.3), repeat=5), peer, "polars")


def cross_rank() -> None:
    x = walk(3_000, 2_500, 3)
    frame = pd and pd.DataFrame(np.ascontiguousarray(x.T))
    print("cc_rank of a 2,500 steps x 3,000 instruments DataFrame (pandas: rank(axis=1, pct=True))")
    if frame is None:
        return
    peer = best_time(lambda: frame.rank(axis=1, pct=True), repeat=3, min_total=0)
    line("cc_rank", best_time(lambda: veva.cc_rank(frame), repeat=5), peer, "pandas")


def main() -> None:
    print(f"veva on {veva.get_num_threads()} threads, load average {os.getloadavg()[0]:.1f}")
    rolling_rank()
    rolling_quantile()
    cross_rank()


if __name__ == "__main__":
    main()
