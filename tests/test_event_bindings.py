"""Binding of the event and path functions: accepted element types, layouts, scalar conversion,
list forms, and every message of the signal, conditional and forward-return patterns. (Docstrings,
length errors, empty arrays and panels of every function: tests/test_catalogue.py.)"""

import numpy as np
import pytest

import _veva
from catalogue import names
from reference import assert_same

nan = np.nan
N = 6

SIGNAL = names(lambda f: f.pattern == "signal")
CONDITIONAL = names(lambda f: f.pattern == "conditional" and not f.scalars)  # the scans; sumif: test_counting.py
EXPECTED_BFF = r"^invalid input \(expected bool, float, float\)$"
EXPECTED_FFB = r"^invalid input \(expected float, float, bool\)$"


def strided(a):
    """A view with a two-element stride: accepted as the element type, refused as a slice."""
    wide = np.zeros(2 * len(a), dtype=a.dtype)
    wide[::2] = a
    return wide[::2]


def signal_args(fn, r=None, a=None, b=None):
    r = np.zeros(N, bool) if r is None else r
    a = np.linspace(0, 5, N) if a is None else a
    b = np.full(N, 2.5) if b is None else b
    return (r, a, b, 1) if "long" in fn else (r, a, b)


def conditional_args(r=None, x=None, c=None, dtype=np.float64):
    r = np.zeros(N, dtype) if r is None else r
    x = np.ones(N, dtype) if x is None else x
    c = np.ones(N, bool) if c is None else c
    return r, x, c


def fret_args(dtype=np.float64, **replace):
    arrays = {"r": np.zeros(N, dtype), "open": np.ones(N, dtype), "close": np.ones(N, dtype),
              "is_calc": np.ones(N, dtype)}
    arrays.update(replace)
    return arrays["r"], arrays["open"], arrays["close"], arrays["is_calc"], 0, 1


def raises_fault(call, match):
    """The internal fault passes by handlers of Exception."""
    with pytest.raises(BaseException, match=match) as info:
        call()
    assert not isinstance(info.value, Exception)


# ---- keyword arguments ---------------------------------------------------------------------------


def test_keyword_arguments():
    r = np.zeros(3, bool)
    _veva.longcross(n=1, b=np.full(3, 2.0), a=np.array([1.0, 1.0, 3.0]), r=r)
    assert_same(r, [False, False, True])
    r = np.zeros(3)
    _veva.fret(r, is_calc=np.ones(3), close=np.full(3, 3.0), open=np.full(3, 2.0), periods=1, delay=0)
    assert_same(r, [0.5] * 3)


# ---- signal pattern ------------------------------------------------------------------------------


@pytest.mark.parametrize("fn", SIGNAL)
@pytest.mark.parametrize(
    "replace",
    [
        {"a": np.linspace(0, 5, N, dtype=np.float32), "b": np.full(N, 2.5, np.float32)},  # no 32-bit form
        {"b": np.full(N, 2.5, np.float32)},
        {"r": np.zeros(N)},  # float result
        {"r": np.zeros(N, np.uint8)},
        {"a": np.ones(N, bool)},
        {"a": np.ones((2, N // 2))},
        {"a": list(range(N))},
        {"r": [np.zeros(N, bool)], "a": [np.ones(N)], "b": [np.ones(N)]},  # no list form
    ],
    ids=["f32", "mixed", "float-r", "uint8-r", "bool-a", "2d-a", "python-list", "lists"],
)
def test_signal_wrong_types(fn, replace):
    with pytest.raises(ValueError, match=EXPECTED_BFF):
        getattr(_veva, fn)(*signal_args(fn, **replace))


@pytest.mark.parametrize("fn", SIGNAL)
@pytest.mark.parametrize(
    "which, message",
    [("r", "failed to get mutable slice"), ("a", "failed to get slice"), ("b", "failed to get slice")],
)
def test_signal_layout(fn, which, message):
    good = dict(zip("rab", signal_args(fn)))
    with pytest.raises(ValueError, match=f"^{message}$"):
        getattr(_veva, fn)(*signal_args(fn, **{which: strided(good[which])}))
    with pytest.raises(ValueError, match=f"^{message}$"):
        getattr(_veva, fn)(*signal_args(fn, **{which: good[which][::-1]}))


@pytest.mark.parametrize("fn", ["longcross", "rlongcross"])
def test_signal_count_conversion_comes_first(fn):
    """The count is converted before any array is looked at."""
    f = getattr(_veva, fn)
    with pytest.raises(OverflowError):
        f(np.zeros(3), np.zeros(3, np.float32), None, -1)
    with pytest.raises(TypeError, match=r"^argument 'n': "):
        f(np.zeros(3), np.zeros(3, np.float32), None, 1.5)
    with pytest.raises(OverflowError):
        f(*signal_args(fn)[:3], 2**64)
    r, a, b = signal_args(fn)[:3]
    r[:] = True
    f(r, a, b, np.uint64(2**64 - 1))  # an integer-like object up to the top of the range
    assert not r.any()


@pytest.mark.parametrize("fn", SIGNAL)
def test_signal_borrows(fn):
    r, a, _, *n = signal_args(fn)
    getattr(_veva, fn)(r, a, a, *n)  # the same array for both inputs
    assert not r.any()
    r.flags.writeable = False
    raises_fault(lambda: getattr(_veva, fn)(r, a, a, *n), "writeable")


# ---- conditional pattern -----------------------------------------------------------------------


@pytest.mark.parametrize("fn", CONDITIONAL)
@pytest.mark.parametrize(
    "replace",
    [
        {"c": np.ones(N)},  # float condition
        {"x": np.ones(N, np.float32)},  # mixed float types
        {"r": np.zeros(N, np.float32)},
        {"r": np.zeros(N, bool)},
        {"c": np.ones(N, np.uint8)},
        {"x": np.ones((2, N // 2))},
        {"r": [np.zeros(N)], "x": [np.ones(N)], "c": [np.ones(N, bool)]},  # no list form
    ],
    ids=["float-condition", "f32-input", "f32-r", "bool-r", "uint8-condition", "2d-input", "lists"],
)
def test_conditional_wrong_types(fn, replace):
    with pytest.raises(ValueError, match=EXPECTED_FFB):
        getattr(_veva, fn)(*conditional_args(**replace))


@pytest.mark.parametrize("fn", CONDITIONAL)
@pytest.mark.parametrize(
    "which, message",
    [("r", "failed to get mutable slice"), ("x", "failed to get slice"), ("c", "failed to get slice")],
)
def test_conditional_layout(fn, which, message, dtype):
    """Both float types report layouts with the slice messages."""
    good = dict(zip("rxc", conditional_args(dtype=dtype)))
    with pytest.raises(ValueError, match=f"^{message}$"):
        getattr(_veva, fn)(*conditional_args(dtype=dtype, **{which: strided(good[which])}))


@pytest.mark.parametrize("fn", CONDITIONAL)
def test_conditional_overlapping_result_faults(fn):
    x = np.ones(N)
    raises_fault(lambda: getattr(_veva, fn)(x, x, np.ones(N, bool)), "borrowed")
    assert (x == 1).all()


# ---- forward-return pattern ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "replace",
    [
        {"is_calc": np.ones(N, bool)},  # the mask is a float array
        {"open": np.ones(N, np.float32)},
        {"close": np.ones(N, np.float32)},
        {"r": np.zeros(N, np.float32)},
        {"r": np.zeros(N, bool)},
        {"close": np.ones((2, N // 2))},
        {"r": [np.zeros(N)], "open": [np.ones(N)], "close": [np.ones(N)], "is_calc": [np.ones(N)]},
    ],
    ids=["bool-mask", "f32-open", "f32-close", "f32-r", "bool-r", "2d-close", "lists"],
)
def test_fret_wrong_types(replace):
    with pytest.raises(ValueError, match="^invalid input$"):
        _veva.fret(*fret_args(**replace))


@pytest.mark.parametrize(
    "which, message",
    [("r", "failed to get mutable slice"), ("open", "failed to get slice"), ("close", "failed to get slice"),
     ("is_calc", "failed to get slice")],
)
def test_fret_layout(which, message, dtype):
    with pytest.raises(ValueError, match=f"^{message}$"):
        _veva.fret(*fret_args(dtype, **{which: strided(np.ones(N, dtype))}))


@pytest.mark.parametrize(
    "delay, periods, error, match",
    [
        (-1, 1.5, OverflowError, None),  # delay is converted first
        (1.5, -1, TypeError, r"^argument 'delay': "),
        (0, 1.5, TypeError, r"^argument 'periods': "),
        (0, -1, OverflowError, None),
        (2**64, 0, OverflowError, None),
    ],
)
def test_fret_count_conversion(delay, periods, error, match):
    """Conversion errors come before any array is examined (the arrays here are not even arrays)."""
    with pytest.raises(error, match=match):
        _veva.fret(None, None, None, None, delay, periods)


# ---- single-input functions with a boolean input -------------------------------------------------


@pytest.mark.parametrize("fn", ["barslast", "barssince"])
def test_bool_input_types(fn, dtype):
    f = getattr(_veva, fn)
    events = np.array([False, True, False])
    r = np.zeros(3, dtype)
    f(r, events)
    assert_same(r, [nan, 0, 1])
    with pytest.raises(ValueError, match="^invalid input$"):
        f(r, events.astype(dtype))  # the input must be boolean
    with pytest.raises(ValueError, match="^invalid input$"):
        f(np.zeros(3, bool), events)


@pytest.mark.parametrize("fn", ["barslast", "barssince"])
def test_bool_input_layout(fn):
    f = getattr(_veva, fn)
    events = np.ones(N, bool)
    with pytest.raises(ValueError, match="^failed to get mutable slice$"):
        f(strided(np.zeros(N)), events)
    with pytest.raises(ValueError, match="^failed to get slice$"):
        f(np.zeros(N), strided(events))
    with pytest.raises(ValueError, match="^invalid input$"):  # the 32-bit path has one message
        f(np.zeros(N, np.float32), strided(events))


@pytest.mark.parametrize("fn, last", [("barslast", [nan, 0, 0, 1]), ("barssince", [nan, 0, 1, 2])])
def test_bool_input_lists(fn, last):
    """Every list element is one series, whatever groups says."""
    _veva.set_ctx(groups=2)
    f = getattr(_veva, fn)
    events = [np.array([False, True, True, False]), np.array([True, False])]
    rs = [np.zeros(4), np.zeros(2)]
    f(rs, events)
    assert_same(rs[0], last)
    assert_same(rs[1], [0, 1])
    rs32 = [np.zeros(4, np.float32), np.zeros(2, np.float32)]
    f(rs32, events)
    assert_same(rs32[0], last)
    with pytest.raises(ValueError, match="^invalid input$"):
        f(rs, [e.astype(np.float64) for e in events])
    with pytest.raises(ValueError, match="^length mismatch$"):
        f(rs, events[:1])


@pytest.mark.parametrize("fn, expected", [("ref", [nan, 1, nan, 2]), ("backfill", [1, 1, 2, 3])])
def test_float_input_lists(fn, expected, dtype):
    _veva.set_ctx(groups=2)
    xs = [np.array([1, nan, 2, 3], dtype), np.array([5, nan], dtype)]
    rs = [np.zeros(4, dtype), np.zeros(2, dtype)]
    getattr(_veva, fn)(rs, xs, 1) if fn == "ref" else getattr(_veva, fn)(rs, xs)
    assert_same(rs[0], expected)
    assert_same(rs[1], [nan, 5] if fn == "ref" else [5, 5])
