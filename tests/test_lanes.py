"""Series run in SIMD lanes give the bits they give alone: every function along series, in a
process with the widest lanes the processor has, one limited to 16-byte lanes (the code a
processor without AVX2 runs) and one with every series alone (VEVA_LANES=auto|sse|scalar), on
panels of 1 to 33 series (full blocks and leftovers), both layouts, both float types, NaN, inf
and every window mode."""

from __future__ import annotations

import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

from lane_results import SERIES_FUNCTIONS

HERE = pathlib.Path(__file__).parent
SETTINGS = ("auto", "sse", "scalar")


def lanes_of(setting: str) -> tuple[int, int, int, int]:
    """The lane widths in bytes (0: none) a process with VEVA_LANES=setting chooses."""
    code = "import veva._runtime as r; print(*r.native._lane_widths())"
    out = subprocess.run([sys.executable, "-c", code], env=environment(setting), capture_output=True, text=True,
                         check=True).stdout
    return tuple(int(w) for w in out.split())


def environment(setting: str) -> dict[str, str]:
    return {**os.environ, "VEVA_LANES": setting, "VEVA_NUM_THREADS": "1"}


@pytest.fixture(scope="module")
def by_setting(tmp_path_factory) -> dict[str, dict[str, np.ndarray]]:
    folder = tmp_path_factory.mktemp("lanes")
    runs = {}
    for setting in SETTINGS:
        runs[setting] = subprocess.Popen([sys.executable, str(HERE / "lane_results.py"), str(folder / setting)],
                                         env=environment(setting), stderr=subprocess.PIPE, text=True)
    found = {}
    for setting, run in runs.items():
        _, err = run.communicate()
        assert run.returncode == 0, err
        with np.load(folder / f"{setting}.npz") as saved:
            found[setting] = {key: saved[key] for key in saved.files}
    return found


@pytest.mark.parametrize("setting, widths", [
    ("scalar", (0, 0, 0, 0)),
    # float64 running sums, float64 recurrences, float32 running sums, float32 recurrences
    ("sse", (0, 16, 16, 16)),
])
def test_the_setting_limits_the_lanes(setting, widths):
    assert lanes_of(setting) == widths


def test_auto_takes_the_widest_lanes():
    widths = lanes_of("auto")
    assert widths[1:] in ((16, 16, 16), (32, 16, 16))  # 32-byte float64 lanes where the processor has AVX2
    assert widths[0] == (32 if widths[1] == 32 else 0)


def same_bits(a: np.ndarray, b: np.ndarray) -> bool:
    """Equal to the bit: -0.0 against 0.0 and NaN payloads included."""
    return a.dtype == b.dtype and a.shape == b.shape and bool((a.view(np.uint8) == b.view(np.uint8)).all())


@pytest.mark.parametrize("name", SERIES_FUNCTIONS)
def test_every_lane_setting_and_layout_gives_the_same_bits(by_setting, name):
    """Against the series alone, in time last: each setting in both layouts."""
    expected = {k: v for k, v in by_setting["scalar"].items() if k.startswith(name + "|") and k.endswith("|time last")}
    assert expected
    for setting in SETTINGS:
        for key, want in expected.items():
            for layout in ("time last", "time first"):
                got = by_setting[setting][key.replace("time last", layout)]
                if not same_bits(got, want):
                    np.testing.assert_array_equal(got, want, err_msg=f"{setting}, {layout}: {key}", strict=True)
                    pytest.fail(f"{setting}, {layout}: {key}: the same values with other bits (a zero's sign)")


def test_the_panels_reach_every_window_mode(by_setting):
    """The cases hold results and NaN where they should: sums over gaps, infinities and partial windows."""
    results = by_setting["scalar"]
    plain = results["ma|float64|9|plain|time last"]
    skipping = results["ma|float64|9|skip_nan|time last"]
    assert (plain != plain).any() and (plain == plain).any()
    assert np.isinf(results["sum|float64|33|plain|time last"]).any()
    assert ((skipping == skipping) & (plain != plain)).any()  # skip_nan reaches over the gaps
