"""A four-function pipeline (ma, stddev, cross-sectional rank of their ratio, forward return)
over a large panel: in memory with NumPy, and as a Dask array on a LocalCluster of one and of two
worker processes. Prints the throughput in input values per second and the scaling.

    python bench_dask.py                     4,000 instruments x 62,500 steps float64 (2 GB)
    python bench_dask.py --instruments 500 --steps 20000      a quick run
"""

from __future__ import annotations

import argparse
import os
import time

import numpy as np

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "examples"))
from pipeline import factor_pipeline  # noqa: E402


def numpy_panel(instruments: int, steps: int) -> np.ndarray:
    rng = np.random.default_rng(1)
    panel = np.empty((instruments, steps))
    for k in range(0, instruments, 256):  # in slices, so that the generator's temporaries stay small
        rows = slice(k, min(k + 256, instruments))
        panel[rows] = 100.0 + np.cumsum(rng.normal(0.0, 1.0, (panel[rows].shape[0], steps)), axis=1)
    return panel


def dask_panel(instruments: int, steps: int, chunk_instruments: int):
    import dask.array as da

    def block(block_info=None):
        (r0, r1), (c0, c1) = block_info[None]["array-location"]
        rng = np.random.default_rng(r0)
        return 100.0 + np.cumsum(rng.normal(0.0, 1.0, (r1 - r0, c1 - c0)), axis=1)

    chunks = (chunk_instruments, steps)
    return da.map_blocks(block, dtype=np.float64, chunks=da.core.normalize_chunks(chunks, (instruments, steps)))


def full_pool() -> None:
    import veva

    veva.set_num_threads(os.cpu_count() or 1)


def run_dask(instruments: int, steps: int, workers: int, threads: int, pool_per_worker: bool = False) -> float:
    import dask
    import distributed

    with distributed.LocalCluster(n_workers=workers, threads_per_worker=threads, processes=True,
                                  dashboard_address=None, silence_logs=40) as cluster, \
            distributed.Client(cluster) as client:
        if pool_per_worker:
            client.run(full_pool)  # what veva would do without its worker policy: one thread per core
        close = dask_panel(instruments, steps, max(1, instruments // (8 * workers))).persist()
        distributed.wait(close)  # the panel sits in the workers' memory before the clock starts
        outputs = factor_pipeline(close)
        # Reduce each output to a number on the workers: the benchmark measures computing, not shipping.
        totals = [dask.array.nansum(v.astype(np.float64)) for v in outputs.values()]
        began = time.perf_counter()
        dask.compute(*totals)
        return time.perf_counter() - began


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--instruments", type=int, default=4_000)
    parser.add_argument("--steps", type=int, default=62_500)
    parser.add_argument("--threads", type=int, default=1, help="threads per Dask worker")
    options = parser.parse_args()
    n, t = options.instruments, options.steps
    values = n * t
    print(f"panel {n:,} x {t:,} float64 = {values * 8 / 1e9:.2f} GB; pipeline: ma, stddev, cc_rank(ma/stddev), fret")

    panel = numpy_panel(n, t)
    began = time.perf_counter()
    outputs = factor_pipeline(panel)
    for v in outputs.values():
        np.nansum(v)  # the same reductions as on Dask
    in_memory = time.perf_counter() - began
    print(f"  numpy in memory          {in_memory:8.2f} s   {values / in_memory / 1e6:9.1f} M values/s")
    del panel, outputs

    rates = {}
    for workers in (1, 2):
        elapsed = run_dask(n, t, workers, options.threads)
        rates[workers] = values / elapsed
        print(f"  dask, {workers} worker process(es) {elapsed:8.2f} s   {rates[workers] / 1e6:9.1f} M values/s"
              f"   (panel already in the workers' memory)")
    print(f"  scaling 1 -> 2 workers: {rates[2] / rates[1]:.2f}x")
    elapsed = run_dask(n, t, 2, options.threads, pool_per_worker=True)
    print(f"  dask, 2 workers, a pool of one thread per core in each (no worker policy): {elapsed:8.2f} s   "
          f"{values / elapsed / 1e6:9.1f} M values/s")


if __name__ == "__main__":
    main()
