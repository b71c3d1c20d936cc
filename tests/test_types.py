"""The types: committed stubs equal fresh ones, and mypy finds both faces' types in the install."""

import importlib.metadata
import importlib.util
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent


def test_committed_stubs_are_fresh():
    done = subprocess.run([sys.executable, str(ROOT / "tools" / "generate.py"), "--check"], capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr


USER_SCRIPT = """\
    import numpy as np
    import numpy.typing as npt
    import _veva
    import veva

    x = np.linspace(1.0, 2.0, 100)
    a: npt.NDArray[np.float64] = veva.ma(x, 20)
    b: npt.NDArray[np.float32] = veva.ema(x.astype(np.float32), 5, skip_nan=True)
    c: npt.NDArray[np.bool_] = veva.cross(a, x)
    d: npt.NDArray[np.float64] = veva.var(x, 5, stable=True, out=np.empty(100))
    _veva.ma(np.empty(100), x, 20)
    wrong_result: str = veva.ma(x, 20)
    veva.ma(x, "20")
    _veva.ma(x, 20)
    stream = veva.stream.ma(20, instruments=3)
    e: npt.NDArray[np.float64] = stream.update(x[:3])
    veva.stream.ma("20", instruments=3)
"""


# Containers keep their type where their library has types (pandas: pandas-stubs); `dim=` is a
# DataArray's keyword only.
CONTAINER_SCRIPT = """\
    import numpy as np
    import pandas as pd
    import polars as pl
    import xarray as xr
    import veva

    x = np.linspace(1.0, 2.0, 100)
    s = pd.Series(x)
    reveal_type(veva.ma(s, 20))
    reveal_type(veva.corr2(pd.DataFrame({"a": x}), s, 20))
    reveal_type(veva.cross(s, 1.5 * s))
    reveal_type(veva.ma(xr.DataArray(x, dims=("day",)), 20, dim="day"))
    reveal_type(veva.ma(pl.Series(x), 20))
    veva.ma(x, 20, dim="day")
"""
CONTAINER_TYPES = [
    "pandas.core.series.Series[Any]",
    "pandas.core.frame.DataFrame",
    "pandas.core.series.Series[Any]",
    "xarray.core.dataarray.DataArray",
    "polars.series.series.Series",
]


def installed(name: str) -> bool:
    try:
        importlib.metadata.version(name)
    except importlib.metadata.PackageNotFoundError:
        return False
    return True


def test_mypy_finds_the_types_of_both_faces(tmp_path):
    """One mypy run (it is slow) over a plain script and, where pandas-stubs, polars and xarray
    are installed, a script with containers."""
    pytest.importorskip("mypy")
    script = tmp_path / "user.py"
    script.write_text(textwrap.dedent(USER_SCRIPT))
    scripts = [script]
    with_containers = installed("pandas-stubs") and all(importlib.util.find_spec(m) for m in ("polars", "xarray"))
    if with_containers:
        scripts.append(tmp_path / "containers.py")
        scripts[1].write_text(textwrap.dedent(CONTAINER_SCRIPT))
    done = subprocess.run(
        [sys.executable, "-m", "mypy", "--cache-dir", str(tmp_path / "cache"), "--no-error-summary", *map(str, scripts)],
        capture_output=True, text=True, timeout=300, cwd=tmp_path,
    )  # fmt: skip
    out = done.stdout.splitlines()

    def error_lines(name: str) -> list[int]:
        return sorted({int(line.split(":")[1]) for line in out if line.startswith(name) and ": error:" in line})

    assert error_lines("user.py") == [12, 13, 14, 17], done.stdout  # exactly the four wrong calls
    assert "import-not-found" not in done.stdout and "attr-defined" not in done.stdout
    if with_containers:
        revealed = [line.split("Revealed type is ")[1].strip('"') for line in out if "Revealed type is" in line]
        assert revealed == CONTAINER_TYPES, done.stdout
        assert error_lines("containers.py") == [14], done.stdout  # dim= on an ndarray


