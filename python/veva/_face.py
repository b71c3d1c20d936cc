"""The array face's normaliser: what the native call does not take directly comes here.

The native function of every `veva.NAME` handles NumPy arrays it can use as they are. Any other
call (containers, lists, other dtypes, other layouts, labels, wrong arguments) is passed to
`normalize`, which either raises the error the caller should see or returns arguments that the
native call takes, together with the function that turns its result into what the caller gets
back (the container type, the original axis order, a copy into `out`).
"""

from __future__ import annotations

import operator
import sys
from typing import Any, Callable

import numpy as np

from . import _lazy
from ._functions import BY_NAME, CROSS_SECTION, Function, Option, Param

INT32 = (-(2**31), 2**31 - 1)
MAX_SERIES = 2**32 - 1
OPTIONS = ("axis", "skip_nan", "strict", "start", "end", "stable", "out")


def _type_name(obj: object) -> str:
    t = type(obj)
    return t.__name__ if t.__module__ == "builtins" else f"{t.__module__}.{t.__qualname__}"


class _Call:
    """One call's arguments while they are being checked."""

    def __init__(self, function: Function, args: tuple, kwargs: dict) -> None:
        self.f = function
        self.name = f"veva.{function.name}"
        self.bound = self._bind(args, kwargs)

    def type_error(self, text: str) -> TypeError:
        return TypeError(f"{self.name}: {text}")

    def value_error(self, text: str) -> ValueError:
        return ValueError(f"{self.name}: {text}")

    def _bind(self, args: tuple, kwargs: dict) -> dict[str, Any]:
        names = [p.name for p in self.f.params]
        if len(args) > len(names):
            raise TypeError(f"{self.name}() takes {len(names)} positional arguments but {len(args)} were given")
        bound = dict(zip(names, args))
        options = OPTIONS if self.f.stable else tuple(o for o in OPTIONS if o != "stable")
        options += tuple(o.name for o in self.f.options)
        for key, val in kwargs.items():
            if key in bound:
                raise TypeError(f"{self.name}() got multiple values for argument '{key}'")
            if key not in names and key not in options:
                raise TypeError(f"{self.name}() got an unexpected keyword argument '{key}'")
            bound[key] = val
        for p in self.f.params:
            if p.name not in bound and p.default is not None:
                bound[p.name] = p.default
        missing = [n for n in names if n not in bound]
        if missing:
            raise TypeError(f"{self.name}() missing required argument '{missing[0]}'")
        return bound


# ---- scalars ------------------------------------------------------------------------------


def _integer(call: _Call, name: str, obj: object) -> int:
    if isinstance(obj, (bool, np.bool_)):
        raise call.type_error(f"{name} must be an int, got bool")
    try:
        return operator.index(obj)
    except TypeError:
        raise call.type_error(f"{name} must be an int, got {_type_name(obj)}") from None


def _flag(call: _Call, name: str, obj: object) -> bool:
    if isinstance(obj, (bool, np.bool_)):
        return bool(obj)
    raise call.type_error(f"{name} must be a bool, got {_type_name(obj)}")


def _count(call: _Call, p: Param, obj: object) -> int:
    n = _integer(call, p.name, obj)
    low = int(p.low)
    if n < low:
        raise call.value_error(f"{p.name} must be at least {low}, got {n}")
    if n >= 2**64:
        raise call.value_error(f"{p.name} must be below 2**64, got {n}")
    return n


def _interval(p: Param) -> str:
    low = "-inf" if p.low is None else f"{p.low:g}"
    high = "inf" if p.high is None else f"{p.high:g}"
    return f"{'(' if p.open_low else '['}{low}, {high}]"


def _real(call: _Call, p: Param, obj: object) -> float:
    if isinstance(obj, (bool, np.bool_)) or not isinstance(obj, (int, float, np.integer, np.floating)):
        raise call.type_error(f"{p.name} must be a real number, got {_type_name(obj)}")
    v = float(obj)
    if v != v:
        raise call.value_error(f"{p.name} must be a number, got nan")
    below = p.low is not None and (v <= p.low if p.open_low else v < p.low)
    above = p.high is not None and v > p.high
    if below or above:
        raise call.value_error(f"{p.name} must be within {_interval(p)}, got {obj!r}")
    return v


def _scalars(call: _Call) -> list:
    """The function's parameters after its arrays, checked against their ranges."""
    b = call.bound
    return [_count(call, p, b[p.name]) if p.kind == "count" else _real(call, p, b[p.name]) for p in call.f.scalars]


def _context_options(call: _Call) -> dict[str, Any]:
    """The per-call context keywords given, checked: the flags and the evaluation range."""
    b = call.bound
    options: dict[str, Any] = {}
    for key in ("skip_nan", "strict") + (("stable",) if call.f.stable else ()):
        if key in b:
            options[key] = _flag(call, key, b[key])
    for key in ("start", "end"):
        if key in b:
            v = _integer(call, key, b[key])
            if not INT32[0] <= v <= INT32[1]:
                raise call.value_error(f"{key} must be within [{INT32[0]}, {INT32[1]}], got {v}")
            options[key] = v
    for o in call.f.options:  # the function's own options
        if o.name in b:
            options[o.name] = _own_option(call, o, b[o.name])
    return options


def _own_option(call: _Call, o: Option, obj: object) -> str | int:
    if not o.is_word:
        v = _integer(call, o.name, obj)
        if not o.low <= v <= o.high:
            raise call.value_error(f"{o.name} must be within [{o.low}, {o.high}], got {v}")
        return v
    if not isinstance(obj, str):
        raise call.type_error(f"{o.name} must be a str, got {_type_name(obj)}")
    if obj not in o.words:
        raise call.value_error(f"{o.name} must be one of {', '.join(map(repr, o.words))}; got {obj!r}")
    return str(obj)


# ---- containers ---------------------------------------------------------------------------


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


def _to_numpy(obj: object) -> object:
    kind = _container_kind(obj)
    if kind is None:
        return obj
    if kind.startswith("polars"):
        return obj.to_numpy()
    if kind == "pandas.Series" and isinstance(obj.dtype, sys.modules["pandas"].CategoricalDtype):
        return obj  # labels: the category path reads its codes
    return obj.to_numpy()


def _rewrap(like: object, kind: str | None) -> Callable[[np.ndarray], object] | None:
    """The function that gives a result the container of the value input."""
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


# ---- arrays -------------------------------------------------------------------------------


def _as_array(call: _Call, name: str, obj: object) -> np.ndarray:
    try:
        a = np.asarray(_to_numpy(obj))
    except (TypeError, ValueError) as error:
        raise call.type_error(f"{name} must be array-like, got {_type_name(obj)} ({error})") from None
    if a.ndim == 0:
        raise call.value_error(f"{name} must have at least one dimension, got a scalar")
    return a


def _real_values(call: _Call, name: str, a: np.ndarray) -> np.ndarray:
    if a.dtype.kind == "f" and a.dtype.itemsize in (4, 8):
        return a
    if a.dtype.kind in "biuf":
        return a.astype(np.float64)
    raise call.type_error(f"{name} must hold real numbers, got dtype {a.dtype}")


def _condition(call: _Call, name: str, a: np.ndarray) -> np.ndarray:
    if a.dtype == np.bool_:
        return a
    if a.dtype.kind in "iuf":
        with np.errstate(invalid="ignore"):
            return (a != 0) & (a == a)  # non-zero is true, NaN is false
    raise call.type_error(f"{name} must hold bools or numbers, got dtype {a.dtype}")


def _category_codes(call: _Call, obj: object, dtype: np.dtype) -> np.ndarray:
    """Labels as float codes of the input's type, NaN where a label is missing."""
    pd = sys.modules.get("pandas")
    if pd is not None and isinstance(getattr(obj, "dtype", None), pd.CategoricalDtype):
        codes = np.asarray(obj.cat.codes if isinstance(obj, pd.Series) else obj.codes)
        out = codes.astype(dtype)
        out[codes < 0] = np.nan
        return out
    a = _as_array(call, "category", obj)
    if a.dtype.kind == "f" and a.dtype == dtype:
        return a
    if a.dtype.kind == "f" and a.dtype.itemsize < dtype.itemsize:
        return a.astype(dtype)  # widening keeps every label distinct
    if a.dtype.kind in "biu" and a.size and int(np.abs(a).max()) <= 2 ** np.finfo(dtype).nmant:
        return a.astype(dtype)  # exactly representable
    if a.dtype.kind in "biuf":
        missing = a != a if a.dtype.kind == "f" else np.zeros(a.shape, bool)
        _, inverse = np.unique(np.where(missing, 0, a), return_inverse=True)
        codes = inverse.reshape(a.shape).astype(dtype)
        codes[missing] = np.nan
        return codes
    if a.dtype.kind in "OUSM m":
        flat = a.ravel()
        missing = np.fromiter((v is None or (isinstance(v, float) and v != v) for v in flat), bool, flat.size)
        keys = np.array([str(type(v)) + "\0" + repr(v) if not m else "" for v, m in zip(flat, missing)], dtype=object)
        _, inverse = np.unique(keys.astype(str), return_inverse=True)
        codes = inverse.astype(dtype)
        codes[missing] = np.nan
        return codes.reshape(a.shape)
    raise call.type_error(f"category must hold labels, got dtype {a.dtype}")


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


def normalize(name: str, args: tuple, kwargs: dict) -> tuple[tuple | None, dict | None, Any]:
    if _lazy.involved(args, kwargs):
        import veva

        return None, None, _lazy.call(name, args, kwargs, getattr(veva, name))
    f = BY_NAME[name]
    call = _Call(f, args, kwargs)
    b = call.bound

    # The value input gives the result its container (never the category).
    value_params = [p for p in f.arrays if p.kind in ("value", "mask")]
    lead = value_params[0] if value_params else f.arrays[0]
    kind = _container_kind(b[lead.name])
    wrap = _rewrap(b[lead.name], kind)

    # Options.
    axis_given = "axis" in b
    axis = _integer(call, "axis", b.get("axis", -1))
    if not axis_given and kind is not None and kind.endswith("DataFrame"):
        axis = 0  # a DataFrame's index is the time axis
    options = _context_options(call)
    scalars = _scalars(call)

    # Arrays: values first (they decide the float type), then conditions and categories.
    arrays: dict[str, np.ndarray] = {}
    for p in f.arrays:
        if p.kind in ("value", "mask"):
            arrays[p.name] = _real_values(call, p.name, _as_array(call, p.name, b[p.name]))
    floats = {a.dtype for a in arrays.values()}
    dtype = np.dtype(np.float32) if floats == {np.dtype(np.float32)} else np.dtype(np.float64)
    for key, a in arrays.items():
        arrays[key] = a.astype(dtype, copy=False)
    shape = arrays[lead.name].shape if lead.name in arrays else None
    for p in f.arrays:
        if p.kind == "condition":
            arrays[p.name] = _condition(call, p.name, _as_array(call, p.name, b[p.name]))
            shape = shape or arrays[p.name].shape
    if shape is None:
        raise call.value_error("needs a value input")
    ndim = len(shape)
    if not -ndim <= axis < ndim:
        raise call.value_error(f"axis {axis} is out of bounds for inputs of {ndim} dimension(s)")
    axis %= ndim
    for p in f.arrays:
        if p.kind == "category":
            codes = _category_codes(call, b[p.name], dtype)
            if codes.ndim == ndim - 1 and ndim > 1:
                codes = np.expand_dims(codes, axis)  # one label per instrument
            try:
                codes = np.broadcast_to(codes, shape)
            except ValueError:
                raise call.value_error(f"category of shape {codes.shape} does not broadcast to {shape}") from None
            arrays[p.name] = codes
    # Labels are made in the layout of the values, so that the values need no copy for them.
    value_layouts = {_fast_layout(arrays[p.name], axis) for p in f.arrays if p.kind != "category"}
    if len(value_layouts) == 1 and None not in value_layouts:
        (order,) = value_layouts
        for p in f.arrays:
            if p.kind == "category" and _fast_layout(arrays[p.name], axis) != order:
                arrays[p.name] = np.array(arrays[p.name], order=order, copy=True)
    ordered = [arrays[p.name] for p in f.arrays]
    for p, a in zip(f.arrays, ordered):
        if a.shape != shape:
            raise call.value_error(f"{p.name} must have the shape of {lead.name}, {shape}, got {a.shape}")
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
            raise call.type_error(f"out must be a numpy.ndarray, got {_type_name(out)}")
        if out.shape != shape:
            raise call.value_error(f"out must have shape {shape}, got {out.shape}")
        if out.dtype != result_dtype:
            raise call.value_error(f"out must have dtype {result_dtype}, got {out.dtype}")
        if not out.flags.writeable:
            raise call.value_error("out must be writeable")
        for p in f.arrays:
            if np.may_share_memory(out, b[p.name] if isinstance(b[p.name], np.ndarray) else arrays[p.name]):
                raise call.value_error(f"out shares memory with {p.name}")
        if not moved and type(out) is np.ndarray and _fast_layout(out, axis) == layouts.copy().pop():
            native_kwargs["out"] = out
            return tuple(ordered) + tuple(scalars), native_kwargs, None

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
