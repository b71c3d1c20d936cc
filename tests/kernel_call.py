"""Calling one function of `_veva` on small arrays under a given context: the one caller of the
family tests."""

import numpy as np

import _veva
from catalogue import BY_NAME, element_dtype, flat_result_dtype


def set_context(**ctx) -> None:
    """Sets the whole context: the fields not given are 0."""
    _veva.set_ctx(**({"start": 0, "end": 0, "groups": 0, "flags": 0} | ctx))


def call(name: str, *args, dtype=np.float64, fill=7.0, **ctx) -> np.ndarray:
    """Sets the context (omitted fields are 0) and runs `name(r, *args)` on a result pre-set to
    `fill` (True for a boolean result); returns the result.

    The leading arguments, one per array parameter, may be lists: conditions become bool arrays,
    the other arrays arrays of `dtype`. The scalar parameters follow as they are."""
    f = BY_NAME[name]
    set_context(**ctx)
    arrays = [np.asarray(a, dtype=element_dtype(p, dtype)) for p, a in zip(f.arrays, args)]
    r = np.full(len(arrays[0]), fill, dtype=flat_result_dtype(f, dtype))
    getattr(_veva, name)(r, *arrays, *args[len(arrays) :])
    return r
