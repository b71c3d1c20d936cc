"""Dask arrays and xarray DataArrays in the array face.

A Dask array gives a lazy Dask array. Every block handed to veva holds whole series (the time
axis in one chunk) for the time-series functions, or whole cross-sections (every instrument axis
in one chunk) for the cross-sectional ones, so each block is computed exactly as the same call on
the whole NumPy array would compute it: the results agree bit for bit. An xarray DataArray
(NumPy- or Dask-backed) gives a DataArray with the input's dims, coords and name; `dim` names
its time dimension.

Dask, distributed and xarray are imported only when the caller hands one of their objects in.
"""

from __future__ import annotations

import functools
import os
import sys
from typing import Any

import numpy as np

from . import _runtime
from ._args import Call, category_codes, lead_param
from ._functions import BY_NAME, CROSS_SECTION, Function


def _dask_array_type():
    module = sys.modules.get("dask.array")
    return module.Array if module is not None else None


def _data_array_type():
    module = sys.modules.get("xarray")
    return module.DataArray if module is not None else None


def involved(args: tuple, kwargs: dict) -> bool:
    """Whether the call holds a Dask array or an xarray DataArray (or names a `dim`)."""
    if "dim" in kwargs:
        return True
    types = tuple(t for t in (_dask_array_type(), _data_array_type()) if t is not None)
    return bool(types) and any(isinstance(v, types) for v in (*args, *kwargs.values()))


def call(name: str, args: tuple, kwargs: dict) -> Any:
    """The result of `veva.NAME(*args, **kwargs)` when xarray or Dask objects take part."""
    f = BY_NAME[name]
    names = [p.name for p in f.params]
    bound = dict(zip(names, args)) | {k: v for k, v in kwargs.items() if k in names}
    lead = bound.get(lead_param(f).name)
    data_array = _data_array_type()
    if data_array is not None and isinstance(lead, data_array):
        return _xarray_call(f, args, kwargs)
    if "dim" in kwargs:
        raise TypeError(f"veva.{name}: dim= names a dimension of an xarray.DataArray input; use axis= for arrays")
    return _dask_call(f, args, kwargs)


# ---- xarray ------------------------------------------------------------------------------


def _time_dim(call: Call, lead: Any, dim: Any) -> str:
    """The lead DataArray's time dimension: `dim` when given, else the dimension named `time`,
    else the one dimension with a datetime64 coordinate; a 1-D DataArray's one dimension."""
    if dim is not None:
        if dim not in lead.dims:
            raise call.value_error(f"dim must be one of {lead.dims}, got {dim!r}")
        return dim
    if lead.ndim == 1:
        return lead.dims[0]
    if "time" in lead.dims:
        return "time"
    dated = [d for d in lead.dims if d in lead.coords and lead.coords[d].dtype.kind == "M"]
    if len(dated) == 1:
        return dated[0]
    found = f"{len(dated)} have datetime64 coordinates" if dated else "none has a datetime64 coordinate"
    raise call.value_error(f"{call.lead.name} has dims {lead.dims}, none named 'time' and {found}: name the time "
                           "dimension with dim= (or its position with axis=)")


def _aligned(call: Call, name: str, value: Any, lead: Any, fill: Any) -> Any:
    """A DataArray input after the lead reindexed to the lead's coordinate labels and laid out in
    its dims (a dimension it lacks repeats it: one label per instrument, one benchmark series)."""
    extra = [d for d in value.dims if d not in lead.dims]
    if extra:
        raise call.value_error(f"{name} has dims {value.dims}; {extra[0]!r} is not a dim of {call.lead.name} "
                               f"{lead.dims}")
    for d in value.dims:
        if d not in lead.indexes or d not in value.indexes:
            continue
        own, labels = value.indexes[d], lead.indexes[d]
        if own.equals(labels):
            continue
        for side, index in ((name, own), (call.lead.name, labels)):
            if not index.is_unique:
                raise call.value_error(f"{name} cannot be aligned to {call.lead.name} by label: {side} has "
                                       f"duplicate labels along {d!r}")
        value = value.reindex({d: labels}, fill_value=fill)
    missing = [d for d in lead.dims if d not in value.dims]
    if missing:
        value = value.expand_dims({d: lead.sizes[d] for d in missing})
    return value.transpose(*lead.dims)


def _xarray_call(f: Function, args: tuple, kwargs: dict) -> Any:
    xr = sys.modules["xarray"]
    checked = Call(f, args, kwargs, extra=("dim",))
    kwargs = {k: v for k, v in checked.bound.items() if k not in {p.name for p in f.params}}
    bound = {p.name: checked.bound[p.name] for p in f.params}
    lead = bound[checked.lead.name]
    dim = kwargs.pop("dim", None)
    if dim is not None and "axis" in kwargs:
        raise checked.type_error("give either dim= or axis=, not both")
    if "axis" not in kwargs:
        kwargs["axis"] = lead.get_axis_num(_time_dim(checked, lead, dim))
    for p in f.arrays:
        value = bound[p.name]
        if isinstance(value, xr.DataArray):
            if p is not checked.lead:
                fill = False if p.kind == "condition" else np.nan
                value = _aligned(checked, p.name, value, lead, fill)
            bound[p.name] = value.data
    result = getattr(_runtime.native, f.name)(*bound.values(), **kwargs)
    return xr.DataArray(result, dims=lead.dims, coords=lead.coords, name=lead.name, attrs=lead.attrs)


# ---- Dask --------------------------------------------------------------------------------


def _threads_for_worker() -> None:
    """In a dask.distributed worker process, run each task's veva work on the task's own thread
    (a pool of one), once per process. The worker's task threads (and its sibling worker
    processes) already fill the cores, and a pool per process on top of them would multiply the
    threads; this is Dask's own convention for threaded libraries (its nannies set
    OMP_NUM_THREADS=1 and the like). VEVA_NUM_THREADS or an earlier `veva.set_num_threads` in the
    worker wins. On Dask's threaded scheduler all tasks share the caller's one pool instead."""
    if _threads_for_worker.done:
        return
    _threads_for_worker.done = True
    distributed = sys.modules.get("distributed")
    if distributed is None or "VEVA_NUM_THREADS" in os.environ:
        return
    try:
        distributed.get_worker()
    except ValueError:  # not in a worker
        return
    if not _runtime.Threads.set_by_user:
        _runtime.native.set_num_threads(1)


_threads_for_worker.done = False


def _run_block(name: str, scalars: tuple, options: dict, *blocks: np.ndarray) -> np.ndarray:
    _threads_for_worker()
    return getattr(_runtime.native, name)(*blocks, *scalars, **options)


def _dask_call(f: Function, args: tuple, kwargs: dict) -> Any:
    import dask.array as da

    checked = Call(f, args, kwargs)
    b = checked.bound
    if b.get("out") is not None:
        raise checked.type_error("out= is not supported for Dask arrays (the result is lazy)")
    scalars = tuple(checked.scalars())
    options = checked.context_options()

    lead_param = checked.lead
    lead = da.asarray(b[lead_param.name])
    ndim = lead.ndim
    if ndim == 0:
        raise checked.value_error(f"{lead_param.name} must have at least one dimension, got a scalar")
    axis = checked.axis(ndim)

    # Whole series per block, or whole cross-sections; a cross-sectional call over a range of
    # positions needs both (the range counts positions of whole series), as does a 1-D cross-section.
    ranged = options.get("start", 0) != 0 or options.get("end", 0) != 0
    target = {k: -1 for k in range(ndim) if k != axis} if f.shape == CROSS_SECTION else {}
    if f.shape != CROSS_SECTION or ranged or ndim == 1:
        target[axis] = -1
    lead = lead.rechunk(target)

    arrays = []
    for p in f.arrays:
        if p is lead_param:
            arrays.append(lead)
            continue
        value = b[p.name]
        if p.kind == "category" and not isinstance(value, da.Array):
            # In-memory labels become float codes here, so that every block holds plain numbers.
            code_type = lead.dtype if lead.dtype in (np.float32, np.float64) else np.dtype(np.float64)
            value = category_codes(checked, p.name, value, code_type)
        value = da.asarray(value)
        value = da.broadcast_to(value.reshape(checked.fit_shape(p, value.shape, lead.shape, axis)), lead.shape)
        arrays.append(value.rechunk(lead.chunks))

    value_types = {np.dtype(a.dtype).newbyteorder("=") for p, a in zip(f.arrays, arrays)
                   if p.kind in ("value", "mask") and not isinstance(b[p.name], (int, float))}
    if f.bool_result:
        dtype = np.dtype(np.bool_)
    elif value_types == {np.dtype(np.float32)}:
        dtype = np.dtype(np.float32)
    else:
        dtype = np.dtype(np.float64)
    options["axis"] = axis
    block = functools.partial(_run_block, f.name, scalars, options)
    return da.map_blocks(block, *arrays, dtype=dtype, meta=np.empty((0,) * ndim, dtype),
                         token=f"veva-{f.name}")
