"""The types: committed stubs equal fresh ones, and mypy finds both faces' types in the install."""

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
"""


def test_mypy_finds_the_types_of_both_faces(tmp_path):
    pytest.importorskip("mypy")
    script = tmp_path / "user.py"
    script.write_text(textwrap.dedent(USER_SCRIPT))
    done = subprocess.run(
        [sys.executable, "-m", "mypy", "--cache-dir", str(tmp_path / "cache"), "--no-error-summary", str(script)],
        capture_output=True, text=True, timeout=300, cwd=tmp_path,
    )  # fmt: skip
    errors = [line for line in done.stdout.splitlines() if ": error:" in line]
    lines = sorted({int(line.split(":")[1]) for line in errors})
    assert lines == [12, 13, 14], done.stdout  # exactly the three wrong calls
    assert "import-not-found" not in done.stdout and "attr-defined" not in done.stdout
