"""A panel kept on disk in Zarr, larger than memory if you like, run through the factor pipeline
(moving average, rolling standard deviation, cross-sectional rank of their ratio, forward
return) with Dask, and the results written back to Zarr.

    python examples/zarr_pipeline.py --instruments 8000 --steps 500000 --store /data/panel.zarr
    python examples/zarr_pipeline.py --instruments 40 --steps 300 --store /tmp/tiny.zarr   (seconds)

Pass --scheduler tcp://host:8786 to run on a multi-machine Dask cluster (veva installed on every
worker, the store on storage every worker reaches); without it a LocalCluster runs here.
Needs the extras: pip install "veva[zarr,dask]".
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

import dask.array as da
import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
from pipeline import factor_pipeline  # noqa: E402


def write_panel(store: str, instruments: int, steps: int, chunk_instruments: int) -> None:
    """A random-walk panel (instruments x steps, float64), generated block by block on the workers."""

    def block(block_info=None):
        (r0, r1), (c0, c1) = block_info[None]["array-location"]
        rng = np.random.default_rng([r0, c0])
        walk = np.cumsum(rng.normal(0.0, 1.0, (r1 - r0, c1 - c0)), axis=1)
        return 100.0 + walk

    chunks = da.core.normalize_chunks((chunk_instruments, min(steps, 100_000)), (instruments, steps))
    da.map_blocks(block, dtype=np.float64, chunks=chunks).to_zarr(store, component="close", overwrite=True)


def main(argv: list[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--instruments", type=int, default=2_000)
    parser.add_argument("--steps", type=int, default=20_000)
    parser.add_argument("--store", default="panel.zarr", help="the Zarr store (a directory)")
    parser.add_argument("--scheduler", help="address of a Dask scheduler; default: a LocalCluster here")
    parser.add_argument("--workers", type=int, default=2, help="worker processes of the LocalCluster")
    options = parser.parse_args(argv)

    import distributed

    if options.scheduler:
        client = distributed.Client(options.scheduler)
    else:
        cluster = distributed.LocalCluster(n_workers=options.workers, threads_per_worker=1, dashboard_address=None,
                                           silence_logs=40)
        client = distributed.Client(cluster)
    with client:
        chunk = max(1, min(options.instruments, 2_000_000 // max(1, options.steps)))  # ~16 MB blocks
        write_panel(options.store, options.instruments, options.steps, chunk)
        close = da.from_zarr(options.store, component="close")
        outputs = factor_pipeline(close)
        da.to_zarr(da.stack([outputs["ma"], outputs["stddev"], outputs["rank"], outputs["fret"]]).rechunk(
            {0: 1, 1: chunk, 2: -1}), options.store, component="factors", overwrite=True)
        print(f"wrote {options.store}/factors: ma, stddev, rank, fret over {options.instruments} x {options.steps}")
        if not options.scheduler:
            cluster.close()


if __name__ == "__main__":
    main()
