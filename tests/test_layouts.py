"""Cross-sections of the array face give the same bits in every layout: each cross-section is
reduced in the row-major order of the instrument axes, whatever order memory holds them in."""

from __future__ import annotations

import numpy as np
import pytest

import veva
from catalogue import BY_NAME, SAMPLE_PARAMS, names

T, A, B = 21, 5, 7  # time steps, and two instrument axes of 35 instruments in all


def market_panel(dtype) -> np.ndarray:
    """(T, A, B), time first: levels near 1e6 with tiny moves (where the order of a sum shows in
    the last bits), cent prices, a late listing, a gap, a bad tick, an inf and a constant run."""
    rng = np.random.default_rng(11)
    x = 1e6 + rng.normal(0, 0.5, (T, A, B)).cumsum(axis=0)
    x[:, 1, :] = np.round(rng.uniform(0.01, 0.2, (T, B)), 2)  # cent prices with equal values
    x[:8, 2, 3] = np.nan  # listed late
    x[10:13, 4, 1] = np.nan  # a gap
    x[6, 0, 2] = 1e9  # a bad tick
    x[15, 3, 5] = np.inf
    x[:, 3, 6] = 1e6  # a constant run
    return x.astype(dtype)


def layouts(x: np.ndarray):
    """(label, array, axis): the same panel in C order (time first, copied; time last, as it is),
    Fortran order (time first, taken as it is; time last, copied) and a strided view."""
    last = np.ascontiguousarray(np.moveaxis(x, 0, -1))
    wide = np.empty((T, A, 2 * B), x.dtype)
    wide[:, :, ::2] = x
    return [
        ("C time last", last, -1),
        ("C time first", np.ascontiguousarray(x), 0),
        ("F time first", np.asfortranarray(x), 0),
        ("F time last", np.asfortranarray(last), -1),
        ("strided", wide[:, :, ::2], 0),
    ]


CROSS = names(lambda f: f.shape == "cross_section")


@pytest.mark.parametrize("stable", [False, True], ids=["plain", "stable"])
@pytest.mark.parametrize("name", CROSS)
def test_every_layout_gives_the_same_bits(name, stable, dtype):
    f = BY_NAME[name]
    if stable and not f.stable:
        pytest.skip(f"{name} has no accurate mode")
    options = {"stable": True} if stable else {}
    x = market_panel(dtype)
    categories = np.arange(A * B).reshape(A, B) % 4  # one label per instrument, four sectors
    has_category = any(p.kind == "category" for p in f.arrays)
    results = {}
    for label, values, axis in layouts(x):
        args = (categories, values) if has_category else (values,)
        got = getattr(veva, name)(*args, *SAMPLE_PARAMS[name], axis=axis, **options)
        results[label] = np.moveaxis(got, axis, -1)
    expected = results.pop("C time last")
    for label, got in results.items():
        np.testing.assert_array_equal(got, expected, err_msg=label, strict=True)


def test_the_panel_tells_summation_orders_apart():
    """The fixture is one where the instruments' order shows: float32 sums of a cross-section in
    row-major and in column-major order differ."""
    x = market_panel(np.float32)[0]  # one cross-section (A, B)
    finite = np.where(np.isfinite(x) & (x < 1e8), x, np.float32(0))
    row_major = np.float32(0)
    for v in finite.ravel(order="C"):
        row_major += v
    column_major = np.float32(0)
    for v in finite.ravel(order="F"):
        column_major += v
    assert row_major != column_major
