"""Checks every function of the flat face `_veva` shares, driven by the catalogue: signature and
docstring (as stated and as in the type stub), both float types against the function's reference
and the refusal of the types a function does not take, mixed float types, the list form, nothing
written on error, empty arrays, and a panel equal to its series (or its cross-sections) one by one.

The per-family files hold the bit-exact tables of each function's cases and its reference."""

import ast
import functools
import re
from pathlib import Path

import numpy as np
import pytest

import _veva
from catalogue import (
    BY_NAME, EMPTY_SUCCEEDS, SAMPLE_PARAMS, STATED, flat_result_dtype, float_dtypes, has_list_form, invalid_input,
    names, references, sample_inputs,
)  # fmt: skip
from kernel_call import set_context
from reference import assert_same
from veva._functions import FUNCTIONS

STUB = Path(__file__).resolve().parent.parent / "python" / "_veva.pyi"
OTHER_WIDTH = {np.float64: np.float32, np.float32: np.float64}
REFERENCES = references()


@functools.cache
def stub_functions() -> dict[str, ast.FunctionDef]:
    tree = ast.parse(STUB.read_text())
    return {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}


def run(name, r, arrays, **ctx):
    """Runs `name(r, *arrays, *sample parameters)` as given (arrays or lists of arrays) under the
    context (omitted fields 0); returns r."""
    set_context(**ctx)
    getattr(_veva, name)(r, *arrays, *SAMPLE_PARAMS[name])
    return r


def fresh_result(name, n, dtype):
    """A result pre-set to 7 (True for the signals), to see what a call writes."""
    return np.full(n, 7.0, dtype=flat_result_dtype(BY_NAME[name], dtype))


def float_dtype_cases():
    return [pytest.param(n, d, id=f"{n}-{np.dtype(d).name}") for n in names() for d in float_dtypes(BY_NAME[n])]


def assert_refused(name, r, arrays, match=None):
    """The call raises ValueError (by default the function's invalid-input message) and leaves `r` as it was."""
    match = match or "^" + re.escape(invalid_input(BY_NAME[name])) + "$"
    before = r.copy()
    with pytest.raises(ValueError, match=match):
        run(name, r, arrays)
    assert_same(r, before)


# ---- signature and docstring -----------------------------------------------------------------------


@pytest.mark.parametrize("name", [f.name for f in FUNCTIONS if not f.face_only])
def test_signature_and_docstring_equal_the_stub(name):
    """python/_veva.pyi has a stub per function with the same parameters and docstring."""
    function, stub = getattr(_veva, name), stub_functions()[name]
    default = "=None" if name == "set_ctx" else ""
    assert function.__text_signature__ == "(" + ", ".join(a.arg + default for a in stub.args.args) + ")"
    assert (ast.get_docstring(stub, clean=False) or None) == (function.__doc__ or None)


@pytest.mark.parametrize("name", names())
def test_signature_and_docstring_as_stated(name):
    function = getattr(_veva, name)
    assert (function.__name__, function.__text_signature__, function.__doc__) == (name, *STATED[name])


# ---- element types ---------------------------------------------------------------------------------


@pytest.mark.parametrize("flags", [0, 1, 2, 3])
@pytest.mark.parametrize("name, dtype", float_dtype_cases())
def test_equals_its_reference(name, dtype, flags):
    """Every float type a function takes gives its plain-Python reference's result bit for bit, on
    three series evaluated in part."""
    f = BY_NAME[name]
    arrays = sample_inputs(f, (60,), dtype, seed=6)
    ctx = {"start": 2, "end": -1, "groups": 3}
    got = run(name, fresh_result(name, 60, dtype), arrays, flags=flags, **ctx)
    assert got.dtype == flat_result_dtype(f, dtype)
    assert_same(got, REFERENCES[name](arrays, SAMPLE_PARAMS[name], dtype, flags, ctx))


@pytest.mark.parametrize("name", names())
def test_types_not_taken_are_refused(name):
    """The float type a function does not take, integers, floats where a condition is wanted, bools
    where floats are wanted, and a result of the wrong kind: refused, nothing written."""
    f = BY_NAME[name]
    good = sample_inputs(f, (12,), np.float64, seed=2)
    for dtype in {np.float64, np.float32} - set(float_dtypes(f)):
        assert_refused(name, fresh_result(name, 12, np.float64), [a.astype(dtype) for a in good])
    for k, p in enumerate(f.arrays):
        for wrong in ([np.float64, np.float32] if p.kind == "condition" else [np.bool_, np.int64]):
            arrays = list(good)
            arrays[k] = good[k].astype(wrong)
            assert_refused(name, fresh_result(name, 12, np.float64), arrays)
    wrong_result = np.zeros(12) if f.bool_result else np.zeros(12, np.bool_)
    assert_refused(name, wrong_result, good)
    assert_refused(name, np.zeros(12, np.int64), good)


def takes_float_arrays_of_both_widths(f):
    return len(float_dtypes(f)) == 2 and any(p.kind != "condition" for p in f.arrays)


@pytest.mark.parametrize("name", names(takes_float_arrays_of_both_widths))
def test_mixed_float_types_are_refused(name, dtype):
    """The result and every float array must share one float type: any one of them in the other
    width is refused and nothing is written. (A function of conditions only takes either result.)"""
    f = BY_NAME[name]
    good = sample_inputs(f, (12,), dtype, seed=3)
    assert_refused(name, fresh_result(name, 12, OTHER_WIDTH[dtype]), good)
    for k, p in enumerate(f.arrays):
        if p.kind != "condition":
            arrays = list(good)
            arrays[k] = good[k].astype(OTHER_WIDTH[dtype])
            assert_refused(name, fresh_result(name, 12, dtype), arrays)


# ---- list form -------------------------------------------------------------------------------------


@pytest.mark.parametrize("name", names(has_list_form))
def test_list_form_is_one_call_per_position(name, dtype):
    """Each list position is one call; a single-input function evaluates each array as one series
    whatever `groups` says, a multi-input function splits each into the context's series."""
    f = BY_NAME[name]
    groups = 4
    lengths = (12, 20, 8)  # whole series of every position
    inputs = [sample_inputs(f, (n,), dtype, seed=n) for n in lengths]
    rs = [fresh_result(name, n, dtype) for n in lengths]
    ctx = {"groups": groups, "start": 1, "flags": 1}
    run(name, rs, [list(column) for column in zip(*inputs)], **ctx)
    each = ctx | ({"groups": 1} if f.pattern == "single_input" else {})
    for r, arrays, n in zip(rs, inputs, lengths):
        assert_same(r, run(name, fresh_result(name, n, dtype), arrays, **each))
    assert run(name, [], [[] for _ in f.arrays]) == []  # an empty list: nothing to do
    columns = [list(column) for column in zip(*inputs)]
    columns[-1] = columns[-1][:2]
    with pytest.raises(ValueError, match="^length mismatch$"):
        run(name, [fresh_result(name, n, dtype) for n in lengths], columns)


@pytest.mark.parametrize("name", names(lambda f: not has_list_form(f)))
def test_no_list_form_refuses_lists(name):
    f = BY_NAME[name]
    arrays = sample_inputs(f, (6,), np.float64, seed=4)
    with pytest.raises(ValueError, match="^" + re.escape(invalid_input(f)) + "$"):
        run(name, [fresh_result(name, 6, np.float64)], [[a] for a in arrays])


# ---- errors write nothing --------------------------------------------------------------------------


@pytest.mark.parametrize("name, dtype", float_dtype_cases())
def test_length_mismatch_writes_nothing(name, dtype):
    """An input one element short of the result, in any position: refused before anything is written."""
    f = BY_NAME[name]
    good = sample_inputs(f, (12,), dtype, seed=5)
    for k in range(len(good)):
        arrays = list(good)
        arrays[k] = good[k][:11]
        message = r"^result length \(12\) should be the same as as input length \(11\)$"
        assert_refused(name, fresh_result(name, 12, dtype), arrays, match=message)


@pytest.mark.parametrize("name", names())
def test_empty_arrays(name):
    """Empty arrays fault (a series of no element) except where whole cross-sections are evaluated;
    either way the module keeps working."""
    f = BY_NAME[name]
    empty = sample_inputs(f, (0,), np.float64)
    if name in EMPTY_SUCCEEDS:
        assert run(name, fresh_result(name, 0, np.float64), empty).size == 0
    else:
        with pytest.raises(BaseException, match="^chunk_size must not be zero$") as info:
            run(name, fresh_result(name, 0, np.float64), empty)
        assert not isinstance(info.value, Exception)
    r = run(name, fresh_result(name, 6, np.float64), sample_inputs(f, (6,), np.float64))
    assert (r != 7).any()


# ---- panels ----------------------------------------------------------------------------------------


@pytest.mark.parametrize("flags", [0, 1, 2, 3])
@pytest.mark.parametrize("name, dtype", float_dtype_cases())
def test_panel_equals_its_parts_one_by_one(name, dtype, flags):
    """A wide panel, run on the pool, gives what each series gives alone; for the cross-sectional
    functions (cut into blocks of steps with reused buffers) what each step gives alone. The values
    hold ties, infinities and NaNs, the categories both zeros and about three members each."""
    f = BY_NAME[name]
    if f.shape == "series":
        groups, steps = 300, 257
    else:
        groups, steps = 2500, 64
    arrays = sample_inputs(f, (groups * steps,), dtype, seed=11, extremes=True, categories=groups // 3)
    ctx = {"start": 3, "flags": flags}
    panel = run(name, fresh_result(name, groups * steps, dtype), arrays, groups=groups, **ctx)
    assert (panel != 7).any()
    if f.shape == "series":
        for k in range(0, groups, 37):
            part = slice(k * steps, (k + 1) * steps)
            alone = run(name, fresh_result(name, steps, dtype), [a[part] for a in arrays], groups=1, **ctx)
            assert_same(panel[part], alone)
    else:
        for t in range(steps):
            step = [np.ascontiguousarray(a[t::steps]) for a in arrays]
            alone = run(name, fresh_result(name, groups, dtype), step, groups=groups, **ctx)
            assert_same(panel[t::steps], alone)
