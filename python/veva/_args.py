"""The array face's argument layer: binding, scalar parameters, the per-call context, labels as
codes and how an input after the lead input fits the lead's shape.

Both the in-memory normaliser (`_face`) and the lazy face (`_lazy`, Dask and xarray) take their
arguments through here, so a parameter is refused with the same words whatever holds the data.
This module imports NumPy and the function table only.
"""

from __future__ import annotations

import operator
import sys
from typing import Any

import numpy as np

from ._functions import BY_NAME, MIN_PERIODS_PLAIN, Function, Option, Param

INT32 = (-(2**31), 2**31 - 1)
MAX_SERIES = 2**32 - 1
OPTIONS = ("axis", "skip_nan", "strict", "start", "end", "stable", "min_periods", "out")


def type_name(obj: object) -> str:
    t = type(obj)
    return t.__name__ if t.__module__ == "builtins" else f"{t.__module__}.{t.__qualname__}"


def lead_param(f: Function) -> Param:
    """The input that gives the result its shape, labels and container: the first value input
    (never the category)."""
    lead = _LEADS.get(f.name)
    if lead is None:
        lead = _LEADS[f.name] = next((p for p in f.arrays if p.kind in ("value", "mask")), f.arrays[0])
    return lead


_LEADS: dict[str, Param] = {}


class Call:
    """One call's arguments while they are being checked. `extra` names keywords the caller
    takes beyond the options (the lazy face's `dim`)."""

    def __init__(self, function: Function | str, args: tuple, kwargs: dict, extra: tuple[str, ...] = ()) -> None:
        self.f = BY_NAME[function] if isinstance(function, str) else function
        self.name = f"veva.{self.f.name}"
        self.lead = lead_param(self.f)
        self.bound = self._bind(args, kwargs, extra)

    def type_error(self, text: str) -> TypeError:
        return TypeError(f"{self.name}: {text}")

    def value_error(self, text: str) -> ValueError:
        return ValueError(f"{self.name}: {text}")

    def _bind(self, args: tuple, kwargs: dict, extra: tuple[str, ...]) -> dict[str, Any]:
        names = [p.name for p in self.f.params]
        if len(args) > len(names):
            raise TypeError(f"{self.name}() takes {len(names)} positional arguments but {len(args)} were given")
        bound = dict(zip(names, args))
        options = (OPTIONS if self.f.stable else tuple(o for o in OPTIONS if o != "stable")) + extra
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

    # ---- scalars --------------------------------------------------------------------------

    def integer(self, name: str, obj: object) -> int:
        if isinstance(obj, (bool, np.bool_)):
            raise self.type_error(f"{name} must be an int, got bool")
        try:
            return operator.index(obj)
        except TypeError:
            raise self.type_error(f"{name} must be an int, got {type_name(obj)}") from None

    def flag(self, name: str, obj: object) -> bool:
        if isinstance(obj, (bool, np.bool_)):
            return bool(obj)
        raise self.type_error(f"{name} must be a bool, got {type_name(obj)}")

    def count(self, p: Param, obj: object) -> int:
        n = self.integer(p.name, obj)
        low = int(p.low)
        if n < low:
            raise self.value_error(f"{p.name} must be at least {low}, got {n}")
        if n >= 2**64:
            raise self.value_error(f"{p.name} must be below 2**64, got {n}")
        if p.high is not None and n > p.high:
            raise self.value_error(f"{p.name} must be at most {int(p.high)}, got {n}")
        return n

    def real(self, p: Param, obj: object) -> float:
        if isinstance(obj, (bool, np.bool_)) or not isinstance(obj, (int, float, np.integer, np.floating)):
            raise self.type_error(f"{p.name} must be a real number, got {type_name(obj)}")
        try:
            v = float(obj)
        except OverflowError:
            raise OverflowError(f"{self.name}: {p.name} is too large for a float, got an int of "
                                f"{operator.index(obj).bit_length()} bits") from None
        if v != v:
            raise self.value_error(f"{p.name} must be a number, got nan")
        below = p.low is not None and (v <= p.low if p.open_low else v < p.low)
        above = p.high is not None and v > p.high
        if below or above:
            raise self.value_error(f"{p.name} must be within {_interval(p)}, got {obj!r}")
        return v

    def scalars(self) -> list:
        """The function's parameters after its arrays, checked against their ranges and against
        each other (a parameter bounded by another)."""
        b = self.bound
        values = {p.name: self.count(p, b[p.name]) if p.kind == "count" else self.real(p, b[p.name])
                  for p in self.f.scalars}
        for p in self.f.scalars:
            if p.at_most is not None and values[p.name] > values[p.at_most]:
                raise self.value_error(f"{p.name} must be at most {p.at_most} ({p.name} / {p.at_most} is a "
                                       f"weight within (0, 1]), got {p.name}={values[p.name]}, "
                                       f"{p.at_most}={values[p.at_most]}")
        return list(values.values())

    def context_options(self) -> dict[str, Any]:
        """The per-call context keywords given, checked: the flags and the evaluation range."""
        b = self.bound
        options: dict[str, Any] = {}
        for key in ("skip_nan", "strict") + (("stable",) if self.f.stable else ()):
            if key in b:
                options[key] = self.flag(key, b[key])
        for key in ("start", "end"):
            if key in b:
                v = self.integer(key, b[key])
                if not INT32[0] <= v <= INT32[1]:
                    raise self.value_error(f"{key} must be within [{INT32[0]}, {INT32[1]}], got {v}")
                options[key] = v
        for o in self.f.options:  # the function's own options
            if o.name in b:
                options[o.name] = self.own_option(o, b[o.name])
        if b.get("min_periods") is not None:
            options["min_periods"] = self.min_periods(b["min_periods"], options)
        return options

    def min_periods(self, obj: object, options: dict[str, Any]) -> int:
        """`min_periods=k`: the observed window (the last `periods` positions, NaNs left out, a
        result from k valid observations on), for the rolling statistics that have a window."""
        if not self.f.min_periods:
            raise self.type_error(f"min_periods applies to the rolling statistics of a window, not to {self.f.name}")
        k = self.integer("min_periods", obj)
        for flag in ("skip_nan", "strict"):
            if options.get(flag):
                raise self.value_error(f"min_periods chooses the window itself: it cannot be combined with {flag}=True")
        if options.get("nans") == "zero":
            raise self.value_error('nans="zero" counts a NaN as 0 with its weight and min_periods leaves it out: they '
                                   "cannot be combined")
        if options.get("stable") and self.f.name in MIN_PERIODS_PLAIN:
            raise self.value_error("min_periods runs in the plain sums here: it cannot be combined with stable=True")
        periods = self.integer("periods", self.bound["periods"])
        if k < 1:
            raise self.value_error(f"min_periods must be at least 1, got {k}")
        if k > periods:
            raise self.value_error(f"min_periods must be at most periods ({periods}), got {k}")
        return k

    def own_option(self, o: Option, obj: object) -> str | int:
        if not o.is_word:
            v = self.integer(o.name, obj)
            if not o.low <= v <= o.high:
                raise self.value_error(f"{o.name} must be within [{o.low}, {o.high}], got {v}")
            return v
        if not isinstance(obj, str):
            raise self.type_error(f"{o.name} must be a str, got {type_name(obj)}")
        if obj not in o.words:
            raise self.value_error(f"{o.name} must be one of {', '.join(map(repr, o.words))}; got {obj!r}")
        return str(obj)

    def axis(self, ndim: int, default: int = -1) -> int:
        """The time axis given (or `default`), as a non-negative axis of `ndim` dimensions."""
        axis = self.integer("axis", self.bound.get("axis", default))
        if not -ndim <= axis < ndim:
            raise self.value_error(f"axis {axis} is out of bounds for inputs of {ndim} dimension(s)")
        return axis % ndim

    # ---- shapes ---------------------------------------------------------------------------

    def fit_shape(self, p: Param, have: tuple, shape: tuple, axis: int, along: str | None = None) -> tuple:
        """The shape, of as many dimensions as the lead input's `shape`, that an input of shape
        `have` takes before NumPy broadcasts it to `shape`. An input of the lead's dimensions
        broadcasts as it is (one row, one column); a 1-D value input runs along the time axis
        (one benchmark series for a panel) or, where only the instruments match, holds one value
        per instrument; a category of the lead's dimensions less the time axis holds one label
        per instrument. `along` ('time' or 'instruments') is what labels said about a 1-D input."""
        ndim = len(shape)
        have = tuple(have)
        fitted: tuple | None = None
        if len(have) == ndim or len(have) == 0:
            fitted = have if len(have) == ndim else (1,) * ndim
        elif len(have) == 1 and ndim > 1:
            n = have[0]
            others = shape[:axis] + shape[axis + 1:]
            time_fits = along == "time" or (along is None and n in (shape[axis], 1))
            instrument_fits = along == "instruments" or (along is None and ndim == 2 and n == others[0])
            if time_fits and instrument_fits and along is None and n != 1 and p.kind == "category":
                raise self.value_error(
                    f"{p.name} has one dimension of {n} labels and the panel is {shape[0]} x {shape[1]}: one label "
                    f"per instrument or one per time step? Give it the shape {_expanded(shape, axis)} (one label "
                    f"per instrument) or {shape[:axis] + (1,) * (ndim - axis)} (one per time step), or labels "
                    "(a pandas Series indexed like the panel's instruments)")
            if time_fits:
                fitted = tuple(n if k == axis else 1 for k in range(ndim))
            elif instrument_fits:
                fitted = tuple(1 if k == axis else n for k in range(ndim))
        elif len(have) == ndim - 1 and have == shape[:axis] + shape[axis + 1:]:
            fitted = have[:axis] + (1,) + have[axis:]  # one entry per instrument
        elif len(have) < ndim:
            fitted = (1,) * (ndim - len(have)) + have  # NumPy's rule
        if fitted is None or any(h not in (1, s) for h, s in zip(fitted, shape)):
            raise self.value_error(f"{p.name} must have the shape of {self.lead.name}, {shape}, or broadcast to it "
                                   f"along the time axis {axis}, got {have}")
        return fitted


def _expanded(shape: tuple, axis: int) -> tuple:
    return tuple(1 if k == axis else s for k, s in enumerate(shape))


def _interval(p: Param) -> str:
    low = "-inf" if p.low is None else f"{p.low:g}"
    high = "inf" if p.high is None else f"{p.high:g}"
    return f"{'(' if p.open_low else '['}{low}, {high}]"


# ---- labels ---------------------------------------------------------------------------------


def _is_missing(v: object) -> bool:
    """None, pandas' NA and NaT, NaN of any float type, NumPy's NaT: anything unequal to itself."""
    if v is None:
        return True
    try:
        return bool(v != v)
    except TypeError:  # pandas' NA has no truth value
        return True


def _object_codes(flat: np.ndarray, dtype: np.dtype, call: Call, name: str) -> np.ndarray:
    """Codes of labels held as objects: equal labels (by value: 1.0 and numpy's 1.0 alike) share
    a code, missing ones are NaN."""
    seen: dict[object, int] = {}
    codes = np.empty(flat.size, dtype)
    for k, v in enumerate(flat.tolist() if flat.dtype.kind != "O" else flat):
        if _is_missing(v):
            codes[k] = np.nan
            continue
        try:
            codes[k] = seen.setdefault(v, len(seen))
        except TypeError:
            raise call.type_error(f"{name} labels must be hashable, got {type_name(v)}") from None
    return codes


def category_codes(call: Call, name: str, obj: object, dtype: np.dtype) -> np.ndarray:
    """Labels as float codes of the input's type, NaN where a label is missing. `obj` is an
    array or a pandas Categorical/Series of the category's labels."""
    pd = sys.modules.get("pandas")
    if pd is not None and isinstance(getattr(obj, "dtype", None), pd.CategoricalDtype):
        codes = np.asarray(obj.cat.codes if isinstance(obj, pd.Series) else obj.codes)
        out = codes.astype(dtype)
        out[codes < 0] = np.nan
        return out
    a = np.asarray(obj)
    if a.dtype.kind == "f" and a.dtype.itemsize <= dtype.itemsize:
        return a.astype(dtype, copy=False)  # widening keeps every label distinct (and NaN missing)
    if a.dtype.kind in "biu" and a.size and int(np.abs(a).max()) <= 2 ** np.finfo(dtype).nmant:
        return a.astype(dtype)  # exactly representable
    if a.dtype.kind in "biuf":
        missing = a != a if a.dtype.kind == "f" else np.zeros(a.shape, bool)
        _, inverse = np.unique(np.where(missing, 0, a), return_inverse=True)
        codes = inverse.reshape(a.shape).astype(dtype)
        codes[missing] = np.nan
        return codes
    if a.dtype.kind in "OUSMm":
        if a.dtype.kind in "Mm":  # dates as labels: NaT is missing
            missing = np.isnat(a)
            _, inverse = np.unique(np.where(missing, 0, a.view(np.int64)), return_inverse=True)
            codes = inverse.reshape(a.shape).astype(dtype)
            codes[missing] = np.nan
            return codes
        return _object_codes(a.ravel(), dtype, call, name).reshape(a.shape)
    raise call.type_error(f"{name} must hold labels, got dtype {a.dtype}")

