"""Calling one kernel of `_veva` on a small array under a given context."""

import numpy as np

import _veva


def call(name: str, x, *params, dtype=np.float64, fill=7.0, **ctx) -> np.ndarray:
    """Sets the context, runs `name(r, x, *params)` on a result pre-set to `fill` and returns it."""
    _veva.set_ctx(**({"start": 0, "end": 0, "groups": 0, "flags": 0} | ctx))
    x = np.asarray(x, dtype=dtype)
    r = np.full_like(x, fill)
    getattr(_veva, name)(r, x, *params)
    return r
