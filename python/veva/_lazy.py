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


def _lead(f: Function):
    return next((p for p in f.arrays if p.kind in ("value", "mask")), f.arrays[0])


def call(name: str, args: tuple, kwargs: dict, plain_call) -> Any:
    """The result of `veva.NAME(*args, **kwargs)` when xarray or Dask objects take part.
    `plain_call` is the array face's function for NumPy-backed data."""
    f = BY_NAME[name]
    names = [p.name for p in f.params]
    bound = dict(zip(names, args)) | {k: v for k, v in kwargs.items() if k in names}
    lead = bound.get(_lead(f).name)
    data_array = _data_array_type()
    if data_array is not None and isinstance(lead, data_array):
        return _xarray_call(f, args, kwargs, plain_call)
    if "dim" in kwargs:
        raise TypeError(f"veva.{name}: dim= names a dimension of an xarray.DataArray input; use axis= for arrays")
    return _dask_call(f, args, kwargs)


# ---- xarray ------------------------------------------------------------------------------


def _xarray_call(f: Function, args: tuple, kwargs: dict, plain_call) -> Any:
    xr = sys.modules["xarray"]
    kwargs = dict(kwargs)
    names = [p.name for p in f.params]
    bound = dict(zip(names, args)) | {k: kwargs.pop(k) for k in list(kwargs) if k in names}
    lead = bound[_lead(f).name]
    dim = kwargs.pop("dim", None)
    if dim is not None:
        if "axis" in kwargs:
            raise TypeError(f"veva.{f.name}: give either dim= or axis=, not both")
        if dim not in lead.dims:
            raise ValueError(f"veva.{f.name}: dim must be one of {lead.dims}, got {dim!r}")
        kwargs["axis"] = lead.get_axis_num(dim)
    for p in f.arrays:
        value = bound[p.name]
        if isinstance(value, xr.DataArray):
            if p is not _lead(f):
                value = xr.broadcast(value, lead)[0].transpose(*lead.dims)  # e.g. one label per instrument
            bound[p.name] = value.data
    result = plain_call(*[bound[n] for n in names if n in bound], **kwargs)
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
    import veva

    if not veva._threads_set_by_user:
        veva._native.set_num_threads(1)


_threads_for_worker.done = False


def _run_block(name: str, scalars: tuple, options: dict, *blocks: np.ndarray) -> np.ndarray:
    _threads_for_worker()
    import veva

    return getattr(veva, name)(*blocks, *scalars, **options)


def _dask_call(f: Function, args: tuple, kwargs: dict) -> Any:
    import dask.array as da

    from ._face import _Call, _category_codes, _context_options, _integer, _scalars

    checked = _Call(f, args, kwargs)
    b = checked.bound
    if b.get("out") is not None:
        raise checked.type_error("out= is not supported for Dask arrays (the result is lazy)")
    scalars = tuple(_scalars(checked))
    options = _context_options(checked)

    lead_param = _lead(f)
    lead = da.asarray(b[lead_param.name])
    ndim = lead.ndim
    if ndim == 0:
        raise checked.value_error(f"{lead_param.name} must have at least one dimension, got a scalar")
    axis = _integer(checked, "axis", b.get("axis", -1))
    if not -ndim <= axis < ndim:
        raise checked.value_error(f"axis {axis} is out of bounds for inputs of {ndim} dimension(s)")
    axis %= ndim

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
            value = _category_codes(checked, value, code_type)
            if value.ndim == ndim - 1 and ndim > 1:
                value = np.expand_dims(value, axis)  # one label per instrument
        value = da.asarray(value)
        try:
            value = da.broadcast_to(value, lead.shape) if p.kind == "category" else value
        except ValueError:
            raise checked.value_error(f"{p.name} of shape {value.shape} does not broadcast to {lead.shape}") from None
        if value.shape != lead.shape:
            raise checked.value_error(f"{p.name} must have the shape of {lead_param.name}, {lead.shape}, "
                                      f"got {value.shape}")
        arrays.append(value.rechunk(lead.chunks))

    value_types = {np.dtype(a.dtype) for p, a in zip(f.arrays, arrays) if p.kind in ("value", "mask")}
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
