"""Dask arrays and xarray DataArrays: lazy results equal to the same call on the computed NumPy
arrays, bit for bit, on the threaded scheduler and across worker processes."""

from __future__ import annotations

import numpy as np
import pytest

import veva
from catalogue import BY_NAME, SAMPLE_PARAMS, names, sample_inputs

da = pytest.importorskip("dask.array")
dask = pytest.importorskip("dask")

# One function of every family, and every cross-sectional one.
FAMILIES = ["ma", "ema", "stddev", "kurtosis", "hhv", "rank", "quantile", "entropy", "corr2", "beta", "sharpe",
            "max_drawdown", "cross", "longcross", "ref", "backfill", "barslast", "scan_add", "sumif", "fret",
            "cc_rank", "cc_zscore", "bins", "group_rank", "group_zscore", "neutralize"]
FAMILIES += names(lambda f: f.face_only, face=True)  # and every function of the array face alone


def chunked(a: np.ndarray) -> "da.Array":
    return da.from_array(a, chunks=(3, 7))  # both axes split: the face must rechunk


@pytest.mark.parametrize("context", [dict(), dict(skip_nan=True, strict=True), dict(start=5, end=-4)],
                         ids=["plain", "flags", "range"])
@pytest.mark.parametrize("name", FAMILIES)
def test_dask_equals_numpy_bit_for_bit(name, context):
    f = BY_NAME[name]
    inputs = sample_inputs(f, (8, 30), np.float64, seed=21)
    expected = getattr(veva, name)(*inputs, *SAMPLE_PARAMS[name], **context)
    lazy = getattr(veva, name)(*[chunked(a) for a in inputs], *SAMPLE_PARAMS[name], **context)
    assert isinstance(lazy, da.Array) and lazy.dtype == expected.dtype
    got = lazy.compute(scheduler="threads")
    np.testing.assert_array_equal(got, expected, strict=True)


def test_dask_time_first_layout_and_float32():
    x = sample_inputs(BY_NAME["ma"], (30, 8), np.float32, seed=22)[0]
    lazy = veva.zscore(da.from_array(x, chunks=(10, 4)), 6, axis=0)
    assert lazy.dtype == np.float32
    np.testing.assert_array_equal(lazy.compute(), veva.zscore(x, 6, axis=0))


def test_dask_labels_per_instrument_and_a_numpy_second_input():
    x = sample_inputs(BY_NAME["ma"], (6, 20), np.float64, seed=23)[0]
    labels = np.array(["a", "b", "a", "c", "b", "a"], dtype=object)
    lazy = veva.neutralize(labels, da.from_array(x, chunks=(2, 5)))
    np.testing.assert_array_equal(lazy.compute(), veva.neutralize(labels, x))
    lazy = veva.corr2(da.from_array(x, chunks=(2, 5)), x ** 2, 5)
    np.testing.assert_array_equal(lazy.compute(), veva.corr2(x, x ** 2, 5))


def test_dask_inputs_after_the_lead_broadcast_with_the_time_axis_matched():
    x = sample_inputs(BY_NAME["ma"], (6, 20), np.float64, seed=26)[0]
    lazy = da.from_array(x, chunks=(2, 5))
    market = x.mean(axis=0)
    np.testing.assert_array_equal(veva.beta(lazy, market, 5).compute(), veva.beta(x, np.tile(market, (6, 1)), 5))
    np.testing.assert_array_equal(veva.beta(lazy.T, da.from_array(market, chunks=5), 5, axis=0).compute(),
                                  veva.beta(x.T, np.tile(market, (6, 1)).T, 5, axis=0))
    threshold = veva.cross(lazy.astype(np.float32), 0.5)
    assert threshold.dtype == np.bool_
    np.testing.assert_array_equal(threshold.compute(), veva.cross(x.astype(np.float32), 0.5))


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda x: veva.ma(x, 0), ValueError, "veva.ma: periods must be at least 1, got 0"),
        (lambda x: veva.sma(x, 2, 3), ValueError, "veva.sma: m must be at most n"),
        (lambda x: veva.ma(x, 3, out=np.empty((4, 5))), TypeError, "out= is not supported for Dask arrays"),
        (lambda x: veva.ma(x, 3, axis=2), ValueError, "axis 2 is out of bounds"),
        (lambda x: veva.ma(x, 3, dim="time"), TypeError, "dim= names a dimension of an xarray.DataArray"),
        (lambda x: veva.corr2(x, x[:, :-1], 3), ValueError, "y must have the shape of x"),
    ],
)
def test_dask_errors_are_raised_at_call_time(call, error, message):
    x = da.ones((4, 5), chunks=2)
    with pytest.raises(error, match=message.replace("(", r"\(")):
        call(x)


# ---- xarray -----------------------------------------------------------------------------------


xr = pytest.importorskip("xarray")


def panel_array(backed_by_dask: bool):
    x = sample_inputs(BY_NAME["ma"], (30, 5), np.float64, seed=24)[0]
    data = da.from_array(x, chunks=(10, 2)) if backed_by_dask else x
    coords = {"time": np.arange(30), "asset": [f"s{k}" for k in range(5)]}
    return x, xr.DataArray(data, dims=("time", "asset"), coords=coords, name="close", attrs={"unit": "USD"})


@pytest.mark.parametrize("backed_by_dask", [False, True], ids=["numpy", "dask"])
def test_xarray_keeps_dims_coords_and_name(backed_by_dask):
    x, array = panel_array(backed_by_dask)
    got = veva.ma(array, 4, dim="time")
    assert isinstance(got, xr.DataArray) and got.dims == array.dims and got.name == "close"
    assert got.coords["asset"].values.tolist() == array.coords["asset"].values.tolist()
    assert isinstance(got.data, da.Array) == backed_by_dask
    np.testing.assert_array_equal(np.asarray(got.values), veva.ma(x, 4, axis=0))


@pytest.mark.parametrize("backed_by_dask", [False, True], ids=["numpy", "dask"])
def test_xarray_category_broadcasts_per_instrument(backed_by_dask):
    x, array = panel_array(backed_by_dask)
    sectors = xr.DataArray(["a", "b", "a", "b", "b"], dims=("asset",), coords={"asset": array.coords["asset"]})
    got = veva.group_zscore(sectors, array, dim="time")
    expected = veva.group_zscore(np.array(["a", "b", "a", "b", "b"], dtype=object), x, axis=0)
    np.testing.assert_array_equal(np.asarray(got.values), expected)


def test_xarray_dim_errors():
    _, array = panel_array(False)
    with pytest.raises(ValueError, match="dim must be one of"):
        veva.ma(array, 3, dim="date")
    with pytest.raises(TypeError, match="either dim= or axis="):
        veva.ma(array, 3, dim="time", axis=0)


# ---- real processes ----------------------------------------------------------------------------


@pytest.fixture(scope="module")
def cluster_client():
    distributed = pytest.importorskip("distributed")
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                       silence_logs=40)
    client = distributed.Client(cluster)
    try:
        yield client
    finally:
        client.close()
        cluster.close()


@pytest.mark.timeout(240)
def test_worker_processes_give_the_same_results(cluster_client):
    x = sample_inputs(BY_NAME["ma"], (16, 200), np.float64, seed=25)[0]
    labels = np.arange(16) % 3
    lazy = da.from_array(x, chunks=(4, 50))
    pipeline = {
        "ma": (veva.ma(lazy, 10), veva.ma(x, 10)),
        "stddev": (veva.stddev(lazy, 10, skip_nan=True), veva.stddev(x, 10, skip_nan=True)),
        "cc_rank": (veva.cc_rank(lazy), veva.cc_rank(x)),
        "neutralize": (veva.neutralize(labels, lazy), veva.neutralize(labels, x)),
    }
    results = cluster_client.compute({k: v[0] for k, v in pipeline.items()}, sync=True)
    for key, (_, expected) in pipeline.items():
        np.testing.assert_array_equal(results[key], expected, err_msg=key)
    # Each worker process runs veva's work on its task threads only: no pool on top of them.
    sizes = cluster_client.run(lambda: __import__("veva").get_num_threads())
    assert sorted(sizes.values()) == [1, 1]
