"""The Zarr example runs end to end on a tiny panel, and its factors equal the in-memory ones."""

import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parent.parent


@pytest.mark.timeout(300)
def test_zarr_pipeline_example(tmp_path):
    pytest.importorskip("zarr")
    pytest.importorskip("distributed")
    da = pytest.importorskip("dask.array")
    store = tmp_path / "panel.zarr"
    done = subprocess.run(
        [sys.executable, str(ROOT / "examples" / "zarr_pipeline.py"), "--instruments", "12", "--steps", "90",
         "--store", str(store), "--workers", "1"],
        capture_output=True, text=True, timeout=280,
    )  # fmt: skip
    assert done.returncode == 0, done.stderr[-3000:]
    sys.path.insert(0, str(ROOT / "examples"))
    from pipeline import factor_pipeline

    close = da.from_zarr(str(store), component="close").compute()
    factors = da.from_zarr(str(store), component="factors").compute()
    expected = factor_pipeline(close)
    for k, name in enumerate(["ma", "stddev", "rank", "fret"]):
        np.testing.assert_array_equal(factors[k], expected[name], err_msg=name)
