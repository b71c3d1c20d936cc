"""The series frame's range rule on series too long to allocate here (built as a C++ program)."""

import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent


def test_range_rule_on_series_of_more_than_2_31_elements(tmp_path):
    gxx = shutil.which("g++")
    if gxx is None:
        pytest.skip("g++ is not installed")
    exe = tmp_path / "frame_test"
    build = subprocess.run(
        [gxx, "-std=c++20", "-O1", "-pthread", f"-I{ROOT / 'src'}", str(ROOT / "tests/cpp/frame_test.cpp"),
         str(ROOT / "src/veva/pool.cpp"), "-o", str(exe)],
        capture_output=True, text=True, timeout=600,
    )  # fmt: skip
    assert build.returncode == 0, build.stderr
    run = subprocess.run([str(exe)], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0 and run.stdout.strip() == "ok", run.stdout + run.stderr
