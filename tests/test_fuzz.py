"""Random calls of every function with random argument kinds under random contexts.

The only outcomes allowed are None or the module's own exceptions (TypeError, OverflowError,
ValueError, the internal fault); never a crash or hang, and never a write outside the result
arrays: every array lives inside a larger buffer whose other bytes are checked afterwards.
"""

import re

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import _veva
from veva import InternalFault

FUNCTIONS = sorted(n for n in vars(_veva) if not n.startswith("__") and n != "set_ctx")
FAULT = InternalFault
ALLOWED = (TypeError, OverflowError, ValueError, FAULT)


def params_of(name):
    sig = getattr(_veva, name).__text_signature__
    return re.findall(r"(\w+)", sig)


class Guarded:
    """An array that is a view into a sentinel-filled buffer; remembers what the buffer held."""

    PAD = 3

    def __init__(self, data, layout):
        n, pad = len(data), self.PAD
        if layout == "strided":
            cut = lambda a: a[pad : pad + 2 * n : 2]  # noqa: E731
            size = 2 * n + 2 * pad
        elif layout == "reversed":
            cut = lambda a: a[pad : pad + n][::-1]  # noqa: E731
            size = n + 2 * pad
        else:
            cut = lambda a: a[pad : pad + n]  # noqa: E731
            size = n + 2 * pad
        self.buf = np.full(size, 99, dtype=data.dtype)
        self.view = cut(self.buf)
        self.view[...] = data
        self.mask = np.zeros(size, dtype=bool)  # the elements a result may change
        cut(self.mask)[...] = True
        if layout == "readonly":
            self.view.flags.writeable = False
        self.before = self.buf.copy()

    def untouched_outside(self, may_write):
        same = (self.buf == self.before) | ((self.buf != self.buf) & (self.before != self.before))
        if may_write:
            same |= self.mask
        return bool(same.all())


DTYPES = [np.float64, np.float32, np.bool_, np.int64, np.float16]
LAYOUTS = ["plain", "plain", "plain", "strided", "reversed", "readonly"]


@st.composite
def array_arg(draw, n):
    dtype = draw(st.sampled_from(DTYPES))
    layout = draw(st.sampled_from(LAYOUTS))
    kind = draw(st.sampled_from(["normal", "normal", "ties", "specials"]))
    rng = np.random.default_rng(draw(st.integers(0, 2**32 - 1)))
    if kind == "ties":
        values = rng.integers(-2, 3, size=n).astype(np.float64)
    elif kind == "specials":
        values = rng.choice([np.nan, np.inf, -np.inf, 0.0, -0.0, 1.0, 1e308, -1e-308], size=n)
    else:
        values = rng.normal(0, 5, size=n)
        values[rng.random(n) < 0.2] = np.nan
    with np.errstate(all="ignore"):
        data = values.astype(dtype) if dtype is not np.bool_ else (values > 0)
    return Guarded(data, layout)


SCALARS = st.one_of(
    st.integers(-3, 30),
    st.sampled_from([0, 1, 2, -1, 2**31, 2**63, 2**64 - 1, 2**64, -(2**63), 10**18, True, False]),
    st.floats(allow_nan=True, allow_infinity=True),
    st.sampled_from([None, "3", np.int64(3), np.float32(0.5), (1,), np.array(2)]),
)


@st.composite
def call(draw):
    name = draw(st.sampled_from(FUNCTIONS))
    params = params_of(name)
    arrays = [p for p in params if p in ("r", "input", "x", "y", "a", "b", "benchmark", "category", "open", "close", "is_calc", "condition")]
    n = draw(st.integers(0, 14))
    form = draw(st.sampled_from(["arrays", "arrays", "arrays", "lists", "odd"]))
    args, guarded = [], []
    for p in params:
        if p in arrays:
            if form == "lists":
                items = [draw(array_arg(draw(st.sampled_from([n, n, n, max(n - 1, 0)])))) for _ in range(draw(st.integers(0, 3)))]
                guarded.append((p, items))
                args.append([g.view for g in items])
            elif form == "odd" and draw(st.booleans()):
                args.append(draw(st.sampled_from([None, 1.0, "x", (np.zeros(3),), np.zeros((2, 2)), np.array(1.0)])))
            else:
                g = draw(array_arg(draw(st.sampled_from([n, n, n, n + 1]))))
                guarded.append((p, [g]))
                args.append(g.view)
        else:
            args.append(draw(SCALARS) if draw(st.integers(0, 4)) == 0 else draw(st.integers(0, 6)))
    surplus = draw(st.sampled_from(["none"] * 8 + ["missing", "extra", "keywords"]))
    kwargs = {}
    if surplus == "missing" and args:
        args = args[:-1]
    elif surplus == "extra":
        args = args + [1]
    elif surplus == "keywords":
        kwargs = dict(zip(params, args))
        args = []
    ctx = dict(
        start=draw(st.integers(-12, 12)), end=draw(st.integers(-12, 12)),
        groups=draw(st.sampled_from([0, 0, 1, 2, 3, 4, 5, 20])), flags=draw(st.integers(0, 3)),
    )  # fmt: skip
    return name, args, kwargs, guarded, ctx


@settings(max_examples=1500, deadline=None, suppress_health_check=list(HealthCheck))
@given(call())
def test_random_calls_fail_only_as_specified(case):
    name, args, kwargs, guarded, ctx = case
    _veva.set_ctx(**ctx)
    try:
        outcome = getattr(_veva, name)(*args, **kwargs)
        assert outcome is None
    except ALLOWED:
        pass
    for param, items in guarded:
        for g in items:
            assert g.untouched_outside(may_write=param == "r"), f"{name}: {param} written outside its result"

