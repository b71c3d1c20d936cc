"""The array face's normaliser: what the native call does not take directly comes here.

The native function of every `veva.NAME` handles NumPy arrays it can use as they are. Any other
call (containers, lists, other dtypes, other layouts, labels, inputs that broadcast, wrong
arguments) is passed to `normalize`, which either raises the error the caller should see or
returns arguments that the native call takes, together with the function that turns its result
into what the caller gets back (the container type, the original axis order, a copy into `out`).

The lead input (the first value input; never the category) gives the result its shape, labels
and container. Every other input is aligned to it: pandas inputs by label (the lead's labels are
kept; a label the other input lacks reads as missing), then every input by NumPy's broadcasting
with the time axis matched (a scalar, one benchmark series for a panel, one row or one column,
one label per instrument).
"""

from __future__ import annotations

import sys
from typing import Any, Callable

import numpy as np

from . import _lazy, _long
from ._args import MAX_SERIES, Call, category_codes, lead_param, type_name
from ._functions import BY_NAME, CROSS_SECTION, Param

# How much work np.shares_memory may spend on proving that `out` and an input share no element.
SHARING_WORK = 100_000


def _container_kind(obj: object) -> str | None:
    """'pandas.Series', 'pandas.DataFrame', 'polars.Series', 'polars.DataFrame' or None,
    without importing either library."""
    for lib in ("pandas", "polars"):
        module = sys.modules.get(lib)
        if module is None:
            continue
        if isinstance(obj, module.Series):
            return f"{lib}.Series"
        if isinstance(obj, module.DataFrame):
            return f"{lib}.DataFrame"
    return None


def _rewrap(like: object, kind: str | None) -> Callable[[np.ndarray], object] | None:
    """The function that gives a result the container of the lead input."""
    if kind == "pandas.Series":
        pd = sys.modules["pandas"]
        return lambda r: pd.Series(r, index=like.index, name=like.name, copy=False)
    if kind == "pandas.DataFrame":
        pd = sys.modules["pandas"]
        return lambda r: pd.DataFrame(r, index=like.index, columns=like.columns, copy=False)
    if kind == "polars.Series":
        pl = sys.modules["polars"]
        return lambda r: pl.Series(like.name, r)
    if kind == "polars.DataFrame":
        pl = sys.modules["polars"]
        return lambda r: pl.from_numpy(r, schema=list(like.columns), orient="row")
    return None


# ---- numbers out of containers ----------------------------------------------------------------


def _pandas_numbers(call: Call, name: str, obj: Any, kind: str) -> np.ndarray:
    """The numbers of a pandas Series or DataFrame. A column of dates, text, categories or
    complex numbers is refused by name; nullable columns (Float64, Int64, boolean) read pd.NA as
    NaN."""
    a = obj.to_numpy()
    if a.dtype.kind in "biuf":
        return a
    pd = sys.modules["pandas"]
    columns = obj.dtypes.items() if kind == "pandas.DataFrame" else [(obj.name, obj.dtype)]
    narrow = True
    for column, dtype in columns:
        if not pd.api.types.is_numeric_dtype(dtype) or getattr(dtype, "kind", "") == "c":
            where = f"column {column!r}" if kind == "pandas.DataFrame" else "" if column is None else f"{column!r}"
            raise call.type_error(f"{name} {where} holds {dtype}, not real numbers".replace("  ", " "))
        narrow = narrow and str(dtype).lower() == "float32"
    return obj.to_numpy(dtype=np.float32 if narrow else np.float64, na_value=np.nan)


def _polars_numbers(call: Call, name: str, obj: Any, kind: str) -> np.ndarray:
    """The numbers of a polars Series or DataFrame: a column of dates, durations, text or
    categories is refused by name; a null is NaN (false for a condition)."""
    pl = sys.modules["polars"]
    frame = kind == "polars.DataFrame"
    for column, dtype in (obj.schema.items() if frame else [(obj.name, obj.dtype)]):
        if not (dtype.is_numeric() or dtype == pl.Boolean):
            where = f"column {column!r}" if frame else f"{column!r}" if column else ""
            raise call.type_error(f"{name} {where} holds {dtype}, not real numbers".replace("  ", " "))
    a = obj.to_numpy()
    if a.dtype.kind == "O":  # booleans or decimals with nulls
        a = (obj.select(pl.all().cast(pl.Float64)) if frame else obj.cast(pl.Float64)).to_numpy()
    return a


def _as_array(call: Call, p: Param, obj: object, lead: bool) -> np.ndarray:
    """An input as a NumPy array of what it holds (labels stay labels)."""
    kind = _container_kind(obj)
    if kind is not None and p.kind != "category":
        a = (_pandas_numbers if kind.startswith("pandas") else _polars_numbers)(call, p.name, obj, kind)
    elif kind is not None:
        a = obj if isinstance(getattr(obj, "dtype", None), _categorical_dtype()) else obj.to_numpy()
    elif obj is None or isinstance(obj, (str, bytes)):
        raise call.type_error(f"{p.name} must be an array, got {type_name(obj)}")
    else:
        try:
            a = np.asarray(obj)
        except (TypeError, ValueError) as error:
            raise call.type_error(f"{p.name} must be array-like, got {type_name(obj)} ({error})") from None
    if getattr(a, "ndim", 1) == 0:
        if a.dtype.kind == "O":
            raise call.type_error(f"{p.name} must be an array, got {type_name(obj)}")
        if lead:
            raise call.value_error(f"{p.name} must have at least one dimension, got a scalar")
    return a


def _categorical_dtype() -> type:
    pd = sys.modules.get("pandas")
    return pd.CategoricalDtype if pd is not None else type(None)


def _real_values(call: Call, name: str, a: np.ndarray) -> np.ndarray:
    if a.dtype.kind == "f" and a.dtype.itemsize in (4, 8):
        return a
    if a.dtype.kind in "biuf":
        return a.astype(np.float64)
    raise call.type_error(f"{name} must hold real numbers, got dtype {a.dtype}")


def _condition(call: Call, name: str, a: np.ndarray) -> np.ndarray:
    if a.dtype == np.bool_:
        return a
    if a.dtype.kind in "iuf":
        with np.errstate(invalid="ignore"):
            return (a != 0) & (a == a)  # non-zero is true, NaN is false
    raise call.type_error(f"{name} must hold bools or numbers, got dtype {a.dtype}")


def _numbers(call: Call, p: Param, obj: object) -> np.ndarray:
    """A value or condition input's numbers, as the wide path reads them."""
    a = _as_array(call, p, obj, lead=True)
    return _condition(call, p.name, a) if p.kind == "condition" else _real_values(call, p.name, a)


# ---- labels -------------------------------------------------------------------------------------


def _reindexed(call: Call, p: Param, obj: Any, own: Any, labels: Any, where: str, **axis: Any) -> Any:
    """`obj` reindexed from its labels `own` to the lead's `labels` (`where` names the axis)."""
    if own.is_(labels) or own.equals(labels):  # the same labels (a derived frame, a copy) cost nothing
        return obj
    for side, index in ((p.name, own), (call.lead.name, labels)):
        if not index.is_unique:
            raise call.value_error(f"{p.name} cannot be aligned to {call.lead.name} by label: {side} has "
                                   f"duplicate labels in its {where}")
    if p.kind in ("value", "mask") and _has_bool(obj):
        obj = obj.astype(np.float64)  # a missing label must read as NaN, not turn the column to objects
    return obj.reindex(labels, **axis, **({"fill_value": False} if p.kind == "condition" else {}))


def _pandas_aligned(call: Call, p: Param, obj: Any, lead: Any, lead_kind: str, axis: int) -> tuple[Any, str | None]:
    """A pandas input after a pandas lead input, reindexed to the lead's labels, and for a Series
    against a DataFrame the axis ('time' or 'instruments') whose labels it holds."""
    if obj.ndim == 2:
        if lead_kind != "pandas.DataFrame":
            return obj, None
        obj = _reindexed(call, p, obj, obj.index, lead.index, "index", axis="index")
        return _reindexed(call, p, obj, obj.columns, lead.columns, "columns", axis="columns"), None
    if lead_kind == "pandas.Series":
        return _reindexed(call, p, obj, obj.index, lead.index, "index"), "time"
    time_labels, instrument_labels = (lead.index, lead.columns) if axis == 0 else (lead.columns, lead.index)
    on_time, on_instruments = obj.index.equals(time_labels), obj.index.equals(instrument_labels)
    if on_time and on_instruments:
        return obj, None  # the labels cannot tell: the shapes rule
    if not (on_time or on_instruments):
        on_time = len(obj.index.intersection(time_labels)) > 0
        on_instruments = len(obj.index.intersection(instrument_labels)) > 0
        if on_time == on_instruments:
            what = "both" if on_time else "neither of"
            raise call.value_error(f"{p.name} (a Series) shares labels with {what} {call.lead.name}'s time labels "
                                   "and instrument labels: index it by one of them")
    along = "time" if on_time else "instruments"
    return _reindexed(call, p, obj, obj.index, time_labels if on_time else instrument_labels, "index"), along


def _has_bool(obj: Any) -> bool:
    dtypes = obj.dtypes if obj.ndim == 2 else [obj.dtype]
    return any(d == np.bool_ for d in dtypes)  # NumPy bools (pandas' nullable ones take pd.NA)


# ---- layouts ------------------------------------------------------------------------------------


def _fast_layout(a: np.ndarray, axis: int) -> str | None:
    """'C' or 'F' when the native call takes `a` as it is with time on `axis`."""
    if not (a.flags.aligned and a.dtype.isnative):
        return None
    if a.ndim == 1:
        return "C" if a.flags.c_contiguous else None
    if axis == a.ndim - 1 and a.flags.c_contiguous:
        return "C"
    if axis == 0 and a.flags.f_contiguous:
        return "F"
    return None


def _time_last(a: np.ndarray, axis: int) -> np.ndarray:
    """One copy into C order with time last (native byte order, aligned)."""
    moved = np.moveaxis(a, axis, -1)
    return np.array(moved, dtype=moved.dtype.newbyteorder("="), order="C", copy=True)


def _shares_memory(a: np.ndarray, b: np.ndarray) -> bool | None:
    """Whether two arrays share an element (interleaved views that do not are told apart);
    None when that is too costly to find out."""
    if not np.may_share_memory(a, b):
        return False
    try:
        return bool(np.shares_memory(a, b, max_work=SHARING_WORK))
    except np.exceptions.TooHardError:
        return None


def normalize(name: str, args: tuple, kwargs: dict) -> tuple[tuple | None, dict | None, Any]:
    if _lazy.involved(args, kwargs):
        return None, None, _lazy.call(name, args, kwargs)
    f = BY_NAME[name]
    lead = lead_param(f)
    if _long.involved(args, kwargs, f.params.index(lead), lead.name):
        return None, None, _long.call(name, args, kwargs, _numbers)
    if "by" in kwargs or "on" in kwargs:  # given as None: no long panel
        kwargs = {k: v for k, v in kwargs.items() if k not in _long.KEYWORDS}
    call = Call(f, args, kwargs)
    b = call.bound

    kind = _container_kind(b[lead.name])
    wrap = _rewrap(b[lead.name], kind)
    options = call.context_options()
    scalars = call.scalars()

    # The lead input decides the shape, the time axis and (with the other value inputs) the type.
    lead_array = _as_array(call, lead, b[lead.name], lead=True)
    shape = lead_array.shape
    ndim = len(shape)
    axis = call.axis(ndim, 0 if kind is not None and kind.endswith("DataFrame") else -1)

    raw: dict[str, Any] = {lead.name: lead_array}
    along: dict[str, str | None] = {}
    for p in f.arrays:
        if p is lead:
            continue
        obj = b[p.name]
        if kind is not None and kind.startswith("pandas") and (_container_kind(obj) or "").startswith("pandas"):
            obj, along[p.name] = _pandas_aligned(call, p, obj, b[lead.name], kind, axis)
        raw[p.name] = _as_array(call, p, obj, lead=False)

    # Values first (they decide the float type; a Python number does not), then conditions and
    # categories; every input after the lead broadcast to its shape.
    arrays: dict[str, np.ndarray] = {}
    voting = set()
    for p in f.arrays:
        if p.kind in ("value", "mask"):
            arrays[p.name] = _real_values(call, p.name, np.asarray(raw[p.name]))
            if not isinstance(b[p.name], (int, float)):
                voting.add(arrays[p.name].dtype.newbyteorder("="))
    dtype = np.dtype(np.float32) if voting == {np.dtype(np.float32)} else np.dtype(np.float64)
    for p in f.arrays:
        if p.kind == "condition":
            arrays[p.name] = _condition(call, p.name, np.asarray(raw[p.name]))
        elif p.kind == "category":
            arrays[p.name] = category_codes(call, p.name, raw[p.name], dtype)
        else:
            arrays[p.name] = arrays[p.name].astype(dtype, copy=False)
        if p is not lead and arrays[p.name].shape != shape:
            a = arrays[p.name]
            fitted = call.fit_shape(p, a.shape, shape, axis, along.get(p.name))
            arrays[p.name] = np.broadcast_to(a.reshape(fitted), shape)
    # Labels are made in the layout of the values, so that the values need no copy for them.
    value_layouts = {_fast_layout(arrays[p.name], axis) for p in f.arrays if p.kind != "category"}
    if len(value_layouts) == 1 and None not in value_layouts:
        (order,) = value_layouts
        for p in f.arrays:
            if p.kind == "category" and _fast_layout(arrays[p.name], axis) != order:
                arrays[p.name] = np.array(arrays[p.name], order=order, copy=True)
    ordered = [arrays[p.name] for p in f.arrays]
    steps = shape[axis]
    series = (int(np.prod(shape)) // steps if steps else 0) if ndim > 1 or f.shape != CROSS_SECTION else shape[0]
    if series > MAX_SERIES:
        raise call.value_error(f"at most {MAX_SERIES} instruments, got {series}")

    # Layout: every array as it is when the native call takes them all, else one copy each.
    layouts = {_fast_layout(a, axis) for a in ordered}
    moved = len(layouts) != 1 or None in layouts
    if moved:
        ordered = [_time_last(a, axis) for a in ordered]
    result_dtype = np.dtype(np.bool_) if f.bool_result else dtype
    finishers: list[Callable] = []
    if moved and ndim > 1 and axis != ndim - 1:
        finishers.append(lambda r: np.moveaxis(r, -1, axis))
    native_kwargs: dict[str, Any] = {"axis": -1 if moved else axis, **options}

    out = b.get("out")
    if out is not None:
        if not isinstance(out, np.ndarray):
            raise call.type_error(f"out must be a numpy.ndarray, got {type_name(out)}")
        if out.shape != shape:
            raise call.value_error(f"out must have shape {shape}, got {out.shape}")
        if out.dtype != result_dtype:
            raise call.value_error(f"out must have dtype {result_dtype}, got {out.dtype}")
        if not out.flags.writeable:
            raise call.value_error("out must be writeable")
        unknown = False
        for p in f.arrays:
            shared = _shares_memory(out, b[p.name] if isinstance(b[p.name], np.ndarray) else arrays[p.name])
            if shared:
                raise call.value_error(f"out shares memory with {p.name}")
            unknown = unknown or shared is None
        if not moved and not unknown and type(out) is np.ndarray and _fast_layout(out, axis) == layouts.copy().pop():
            native_kwargs["out"] = out
            return tuple(ordered) + tuple(scalars), native_kwargs, None

        # Computed apart and copied in: also right where `out` might share memory with an input.
        def into_out(r: np.ndarray) -> np.ndarray:
            for step in finishers:
                r = step(r)
            np.copyto(out, r)
            return out

        return tuple(ordered) + tuple(scalars), native_kwargs, into_out

    if wrap is not None:
        finishers.append(wrap)
    if not finishers:
        return tuple(ordered) + tuple(scalars), native_kwargs, None

    def finish(r: np.ndarray) -> object:
        for step in finishers:
            r = step(r)
        return r

    return tuple(ordered) + tuple(scalars), native_kwargs, finish
