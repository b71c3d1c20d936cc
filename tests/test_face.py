"""The array face `veva.NAME(...)`: agreement with the flat face, layouts, types, containers,
labels, errors, `out`, the two documented definitions and per-call contexts under threads."""

from __future__ import annotations

import subprocess
import sys
import threading

import numpy as np
import pytest

import _veva
import veva
from catalogue import BY_NAME, SAMPLE_PARAMS, face_references, names, result_dtype, sample_inputs

N, T = 5, 40
SMOOTHERS = {"ema", "sma", "dma"}


def flat_reference(name, inputs, params, *, flags=0, start=0, end=0):
    """The flat face on the same data: series back to back, result pre-set to NaN (False for
    signals), with the array face's two definitions applied where they differ."""
    f = BY_NAME[name]
    shape = inputs[0].shape
    cross_1d = f.shape == "cross_section" and len(shape) == 1
    groups = shape[0] if cross_1d else int(np.prod(shape[:-1]))
    flat = [np.ascontiguousarray(a).ravel() for a in inputs]
    if f.bool_result:
        flat = [a.astype(np.float64) for a in flat]  # exact, and the flat face's only signal type
    r = np.full(flat[0].size, False if f.bool_result else np.nan, dtype=result_dtype(f, inputs[0].dtype))
    _veva.set_ctx(start=start, end=end, groups=groups, flags=flags)
    try:
        getattr(_veva, name)(r, *flat, *params)
    finally:
        _veva.set_ctx(0, 0, 0, 0)
    r = r.reshape(shape)
    if name == "rank":
        r[np.isnan(inputs[0])] = np.nan
    return r


CONTEXTS = [
    dict(),
    dict(skip_nan=True),
    dict(strict=True),
    dict(skip_nan=True, strict=True, start=7, end=-3),
]


@pytest.mark.parametrize("context", CONTEXTS, ids=["plain", "skip_nan", "strict", "all"])
@pytest.mark.parametrize("name", names())
def test_equals_the_flat_face_bit_for_bit(name, dtype, context):
    f = BY_NAME[name]
    # The smoothers agree where every series starts valid (they seed at the first valid value).
    inputs = sample_inputs(f, (N, T), dtype, seed=3)
    if name in SMOOTHERS:
        inputs[0][:, 0] = 1.0
    params = SAMPLE_PARAMS[name]
    flags = (1 if context.get("skip_nan") else 0) | (2 if context.get("strict") else 0)
    expected = flat_reference(name, inputs, params, flags=flags, start=context.get("start", 0),
                              end=context.get("end", 0))
    if name in SMOOTHERS:
        expected[:, : context.get("start", 0)] = np.nan  # untouched positions are NaN here
    plain = {"stable": False} if f.stable else {}  # the flat face's arithmetic
    got = getattr(veva, name)(*inputs, *params, **context, **plain)
    assert got.dtype == expected.dtype and got.shape == expected.shape
    np.testing.assert_array_equal(got, expected, strict=True)


@pytest.mark.parametrize("name", names(lambda f: f.shape == "cross_section"))
def test_a_1d_array_is_one_cross_section(name):
    f = BY_NAME[name]
    inputs = sample_inputs(f, (9,), np.float64, seed=4)
    plain = {"stable": False} if f.stable else {}  # the flat face's arithmetic
    got = getattr(veva, name)(*inputs, *SAMPLE_PARAMS[name], **plain)
    panel = getattr(veva, name)(*[a[:, None] for a in inputs], *SAMPLE_PARAMS[name], axis=1, **plain)
    np.testing.assert_array_equal(got, panel[:, 0])
    np.testing.assert_array_equal(got, flat_reference(name, inputs, SAMPLE_PARAMS[name]))


# ---- layouts --------------------------------------------------------------------------------


def layouts(x: np.ndarray):
    """(label, array, axis) holding the same panel (instruments x time) in different layouts."""
    doubled = np.empty((x.shape[0], 2 * x.shape[1]), x.dtype)
    doubled[:, ::2] = x
    return [
        ("C time last", x, -1),
        ("F time first", np.asfortranarray(x.T), 0),
        ("C time first", np.ascontiguousarray(x.T), 0),
        ("strided", doubled[:, ::2], 1),
        ("reversed rows", x[::-1][::-1], -1),
        ("3-D", x.reshape(1, *x.shape), 2),
        ("list", x.tolist(), 1),
    ]


@pytest.mark.parametrize("name", ["ma", "corr2", "cc_rank", "group_zscore", "scan_add", "cross", "fret"])
def test_every_layout_gives_the_same_panel(name):
    f = BY_NAME[name]
    inputs = sample_inputs(f, (N, T), np.float64, seed=5)
    expected = getattr(veva, name)(*inputs, *SAMPLE_PARAMS[name])
    views = [layouts(a) for a in inputs]
    for k, (label, _, axis) in enumerate(views[0]):
        args = [v[k][1] for v in views]
        got = np.asarray(getattr(veva, name)(*args, *SAMPLE_PARAMS[name], axis=axis))
        got = np.moveaxis(got, axis, -1).reshape(expected.shape)
        np.testing.assert_array_equal(got, expected, err_msg=label)


def test_a_misaligned_array_is_copied():
    raw = np.zeros(8 * 30 + 1, np.uint8)
    x = np.ndarray((30,), np.float64, buffer=raw, offset=1)
    x[:] = np.arange(30.0)
    assert not x.flags.aligned
    np.testing.assert_array_equal(veva.ma(x, 3), veva.ma(np.arange(30.0), 3))


def test_non_native_byte_order_is_converted():
    x = np.arange(20.0)
    np.testing.assert_array_equal(veva.sum(x.astype(">f8"), 3), veva.sum(x, 3))


@pytest.mark.parametrize("shape", [(0,), (3, 0), (0, 4)])
def test_empty_inputs_give_empty_results(shape):
    x = np.empty(shape)
    assert veva.ma(x, 3).shape == shape
    assert veva.cc_rank(x).shape == shape


# ---- types ---------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "x, dtype",
    [(np.arange(10, dtype=np.int64), np.float64), (np.arange(10, dtype=np.int8), np.float64),
     (np.arange(10) % 2 == 0, np.float64), (np.arange(10, dtype=np.float32), np.float32),
     (list(range(10)), np.float64)],
)
def test_result_type_follows_the_input(x, dtype):
    got = veva.ma(x, 3)
    assert got.dtype == dtype
    np.testing.assert_array_equal(got, veva.ma(np.asarray(x, dtype=dtype), 3))


def test_mixed_float_inputs_promote_to_float64():
    x = np.linspace(1, 2, 30)
    got = veva.corr2(x.astype(np.float32), x ** 2, 5)
    assert got.dtype == np.float64
    np.testing.assert_array_equal(got, veva.corr2(x.astype(np.float32).astype(np.float64), x ** 2, 5))


def test_conditions_take_numbers_nonzero_true_nan_false():
    numbers = np.array([0.0, 2.0, np.nan, -1.0, 0.0, 3.0])
    bools = np.array([False, True, False, True, False, True])
    np.testing.assert_array_equal(veva.count(numbers, 3), veva.count(bools, 3))
    np.testing.assert_array_equal(veva.barslast([0, 1, 0, 0]), veva.barslast(np.array([0, 1, 0, 0], bool)))


@pytest.mark.parametrize("name", ["cross", "rcross", "longcross", "rlongcross"])
def test_signals_take_float32(name):
    inputs = sample_inputs(BY_NAME[name], (N, T), np.float32, seed=6)
    got = getattr(veva, name)(*inputs, *SAMPLE_PARAMS[name])
    wide = getattr(veva, name)(*[a.astype(np.float64) for a in inputs], *SAMPLE_PARAMS[name])
    assert got.dtype == np.bool_
    np.testing.assert_array_equal(got, wide)


# ---- categories ------------------------------------------------------------------------------


@pytest.mark.parametrize("name", ["group_rank", "group_zscore", "neutralize"])
@pytest.mark.parametrize(
    "labels",
    [["a", "b", "a", None, "b"], [10**12, 7, 10**12, None, 7], ["x", 1, "x", float("nan"), 1]],
    ids=["strings", "big ints", "mixed"],
)
def test_labels_per_instrument_broadcast_and_factorise(name, labels):
    x = sample_inputs(BY_NAME["ma"], (5, 8), np.float64, seed=7)[0]
    codes = np.array([0.0, 1.0, 0.0, np.nan, 1.0])
    expected = getattr(veva, name)(np.repeat(codes[:, None], 8, axis=1), x)
    np.testing.assert_array_equal(getattr(veva, name)(np.array(labels, dtype=object), x), expected)


def test_pandas_categorical_labels():
    pd = pytest.importorskip("pandas")
    x = sample_inputs(BY_NAME["ma"], (8, 4), np.float64, seed=8)[0]
    frame = pd.DataFrame(x, columns=list("abcd"))
    sectors = pd.Series(pd.Categorical(["tech", "energy", "tech", None]), index=list("abcd"))
    got = veva.group_rank(sectors, frame)
    expected = veva.group_rank(np.array([1.0, 0.0, 1.0, np.nan]), x, axis=0)
    assert isinstance(got, pd.DataFrame)
    np.testing.assert_array_equal(got.to_numpy(), expected)


# ---- containers ----------------------------------------------------------------------------


def test_pandas_in_and_out_without_copying_the_input():
    pd = pytest.importorskip("pandas")
    x = sample_inputs(BY_NAME["ma"], (T, N), np.float64, seed=9)[0]
    frame = pd.DataFrame(x, index=pd.date_range("2024-01-01", periods=T), columns=[f"s{k}" for k in range(N)])
    got = veva.ma(frame, 4)
    assert isinstance(got, pd.DataFrame)
    assert got.index.equals(frame.index) and got.columns.equals(frame.columns)
    np.testing.assert_array_equal(got.to_numpy(), veva.ma(x.T, 4).T)
    args, _, _ = veva._face.normalize("ma", (frame, 4), {})
    assert np.shares_memory(args[0], frame.to_numpy())
    series = frame["s1"]
    got = veva.ma(series, 4)
    assert isinstance(got, pd.Series) and got.name == "s1" and got.index.equals(series.index)
    np.testing.assert_array_equal(got.to_numpy(), veva.ma(x[:, 1].copy(), 4))


def test_pandas_two_inputs_take_the_first_value_inputs_labels():
    pd = pytest.importorskip("pandas")
    x = pd.DataFrame(np.random.default_rng(1).normal(size=(20, 3)), columns=["a", "b", "c"])
    got = veva.corr2(x, x.to_numpy() ** 2, 5)
    assert isinstance(got, pd.DataFrame) and list(got.columns) == ["a", "b", "c"]


def test_polars_in_and_out():
    pl = pytest.importorskip("polars")
    x = sample_inputs(BY_NAME["ma"], (T, 3), np.float64, seed=10)[0]
    frame = pl.DataFrame({"a": x[:, 0], "b": x[:, 1], "c": x[:, 2]})
    got = veva.ma(frame, 4)
    assert isinstance(got, pl.DataFrame) and got.columns == ["a", "b", "c"]
    np.testing.assert_array_equal(got.to_numpy(), veva.ma(x, 4, axis=0))
    got = veva.ma(frame["b"], 4)
    assert isinstance(got, pl.Series) and got.name == "b"
    np.testing.assert_array_equal(got.to_numpy(), veva.ma(x[:, 1].copy(), 4))


def test_a_polars_result_is_a_view_of_one_buffer():
    """The result's columns are views of veva's result, so a chained call reads it without a copy."""
    pl = pytest.importorskip("polars")
    x = sample_inputs(BY_NAME["ma"], (T, 3), np.float64, seed=10)[0]
    got = veva.ma(pl.DataFrame({"a": x[:, 0], "b": x[:, 1], "c": x[:, 2]}), 4)
    whole = got.to_numpy()
    assert all(np.shares_memory(whole, got.get_column(name).to_numpy()) for name in got.columns)
    np.testing.assert_array_equal(veva.ema(got, 3).to_numpy(), veva.ema(whole, 3, axis=0))


def test_importing_veva_imports_no_optional_library():
    code = "import sys, veva; print(sorted(m for m in ('pandas', 'polars', 'xarray', 'dask') if m in sys.modules))"
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert done.stdout.strip() == "[]", done.stderr


# ---- errors --------------------------------------------------------------------------------

X = np.linspace(1.0, 2.0, 30)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: veva.quantile(X, 20, 1.5), ValueError, "veva.quantile: q must be within [0, 1], got 1.5"),
        (lambda: veva.ma(X, 0), ValueError, "veva.ma: periods must be at least 1, got 0"),
        (lambda: veva.beta(X, X, 1), ValueError, "veva.beta: periods must be at least 2, got 1"),
        (lambda: veva.ma(X, -3), ValueError, "veva.ma: periods must be at least 1, got -3"),
        (lambda: veva.ma(X, 2**64), ValueError, "veva.ma: periods must be below 2**64"),
        (lambda: veva.ma(X, 2.5), TypeError, "veva.ma: periods must be an int, got float"),
        (lambda: veva.ma(X, True), TypeError, "veva.ma: periods must be an int, got bool"),
        (lambda: veva.dma(X, 0.0), ValueError, "veva.dma: weight must be within (0, 1], got 0.0"),
        (lambda: veva.sumbars(X, float("nan")), ValueError, "veva.sumbars: amount must be a number, got nan"),
        (lambda: veva.sma(X, 3, 5), ValueError, "veva.sma: m must be at most n (m / n is a weight within (0, 1]), "
                                                "got m=5, n=3"),
        (lambda: veva.sma(X, 2, 3, out=np.empty(30)), ValueError, "veva.sma: m must be at most n"),
        (lambda: veva.ema(X, 2**64 - 1), ValueError, "veva.ema: periods must be at most 18446744073709551614"),
        (lambda: veva.sumbars(X, 10**400), OverflowError, "veva.sumbars: amount is too large for a float"),
        (lambda: veva.ma(None, 3), TypeError, "veva.ma: input must be an array, got NoneType"),
        (lambda: veva.ma("close", 3), TypeError, "veva.ma: input must be an array, got str"),
        (lambda: veva.ma(object(), 3), TypeError, "veva.ma: input must be an array, got object"),
        (lambda: veva.corr2(X, None, 3), TypeError, "veva.corr2: y must be an array, got NoneType"),
        (lambda: veva.neutralize(None, X), TypeError, "veva.neutralize: category must be an array, got NoneType"),
        (lambda: veva.group_rank(np.array([{}] * 30, dtype=object), X), TypeError, "veva.group_rank: category labels must be hashable"),
        (lambda: veva.ma(X), TypeError, "veva.ma() missing required argument 'periods'"),
        (lambda: veva.ma(X, 3, 4), TypeError, "veva.ma() takes 2 positional arguments but 3 were given"),
        (lambda: veva.ma(X, 3, window=4), TypeError, "veva.ma() got an unexpected keyword argument 'window'"),
        (lambda: veva.ref(X, 1, stable=True), TypeError, "unexpected keyword argument 'stable'"),
        (lambda: veva.ma(X, 3, axis=1), ValueError, "veva.ma: axis 1 is out of bounds"),
        (lambda: veva.ma(X, 3, axis="0"), TypeError, "veva.ma: axis must be an int, got str"),
        (lambda: veva.ma(X, 3, skip_nan=1), TypeError, "veva.ma: skip_nan must be a bool, got int"),
        (lambda: veva.ma(X, 3, start=2**40), ValueError, "veva.ma: start must be within"),
        (lambda: veva.ma(np.float64(3.0), 3), ValueError, "veva.ma: input must have at least one dimension"),
        (lambda: veva.ma(X + 1j, 3), TypeError, "veva.ma: input must hold real numbers, got dtype complex128"),
        (lambda: veva.ma(np.array(["a", "b"]), 3), TypeError, "veva.ma: input must hold real numbers"),
        (lambda: veva.corr2(X, X[:-1], 3), ValueError, "veva.corr2: y must have the shape of x"),
        (lambda: veva.count(np.array(["a"]), 3), TypeError, "veva.count: input must hold bools or numbers"),
        (lambda: veva.group_rank(np.ones(3), np.ones((4, 5))), ValueError,
         "veva.group_rank: category must have the shape of input, (4, 5), or broadcast to it along the time axis 1, "
         "got (3,)"),
    ],
)
def test_error_messages_name_the_function_and_the_argument(call, error, message):
    with pytest.raises(error) as caught:
        call()
    assert message in str(caught.value)


# ---- out -----------------------------------------------------------------------------------


def test_out_is_filled_and_returned_in_any_layout():
    x = sample_inputs(BY_NAME["ma"], (N, T), np.float64, seed=11)[0]
    expected = veva.ma(x, 4)
    for out in (np.empty((N, T)), np.empty((N, T), order="F"), np.empty((N, 2 * T))[:, ::2]):
        assert veva.ma(x, 4, out=out) is out
        np.testing.assert_array_equal(out, expected)
    signals = np.empty((N, T), bool)
    assert veva.cross(x, expected, out=signals) is signals


@pytest.mark.parametrize(
    "out, message",
    [
        (np.empty((N, T - 1)), "out must have shape (5, 40), got (5, 39)"),
        (np.empty((N, T), np.float32), "out must have dtype float64, got float32"),
        ("readonly", "out must be writeable"),
        ("input", "out shares memory with input"),
        ("view of input", "out shares memory with input"),
    ],
)
def test_a_refused_out_is_left_untouched(out, message):
    x = sample_inputs(BY_NAME["ma"], (N, T), np.float64, seed=12)[0]
    before = x.copy()
    if isinstance(out, str):
        out = {"readonly": np.zeros((N, T)), "input": x, "view of input": x[:, :]}[out]
        out.flags.writeable = not (out.base is None and out is not x)
    snapshot = out.copy()
    with pytest.raises(ValueError, match=f"veva.ma: {message}".replace("(", r"\(").replace(")", r"\)")):
        veva.ma(x, 4, out=out)
    np.testing.assert_array_equal(out, snapshot)
    np.testing.assert_array_equal(x, before)


def test_out_of_the_wrong_type_is_a_type_error():
    with pytest.raises(TypeError, match="veva.ma: out must be a numpy.ndarray, got list"):
        veva.ma(X, 3, out=[0.0] * 30)


def test_kernel_refusal_leaves_out_untouched():
    out = np.full(30, 5.0)
    with pytest.raises(ValueError, match="veva.sma"):
        veva.sma(X, 2, 3, out=out)
    assert (out == 5.0).all()


# ---- the two documented definitions ----------------------------------------------------------


@pytest.mark.parametrize("listing", [
    [0, 9, 20],  # most series listed late
    [0, 0, 0, 9, 0, 0, 20, 0, 0, 0, 0],  # a few, inside blocks of series the lanes run together
], ids=["most late", "a few late"])
@pytest.mark.parametrize("name, params", [("ema", (4,)), ("sma", (5, 2)), ("dma", (0.25,))])
@pytest.mark.parametrize("context", [dict(), dict(strict=True), dict(start=12), dict(skip_nan=True)])
def test_smoothers_start_each_series_at_its_first_valid_value(name, params, context, listing, dtype):
    rng = np.random.default_rng(13)
    x = (1 + rng.random((len(listing), 30))).astype(dtype)
    for k, first in enumerate(listing):
        x[k, :first] = np.nan
    x[1, 15] = np.nan
    got = getattr(veva, name)(x, *params, **context)
    start = context.get("start", 0)
    for k, first in enumerate(listing):
        assert np.isnan(got[k, : max(first, start)]).all()
        tail = x[k, first:]
        expected = getattr(veva, name)(tail, *params, **{**context, "start": max(start - first, 0)})
        np.testing.assert_array_equal(got[k, first:][max(start - first, 0):], expected[max(start - first, 0):])
    # A series that starts valid is the flat face's definition.
    valid = [k for k, first in enumerate(listing) if first == 0]
    flat = flat_reference(name, [x[valid, :]], params, flags=(1 if context.get("skip_nan") else 0)
                          | (2 if context.get("strict") else 0), start=start)
    flat[:, :start] = np.nan
    np.testing.assert_array_equal(got[valid], flat)


def test_an_all_nan_series_smooths_to_nan():
    assert np.isnan(veva.ema(np.full((2, 10), np.nan), 3)).all()


def test_rank_is_nan_where_the_observation_is():
    x = np.array([3.0, np.nan, 1.0, 2.0, np.nan, 5.0])
    got = veva.rank(x, 3)
    assert np.isnan(got[[1, 4]]).all()
    assert got[[0, 2, 3, 5]].tolist() == [1.0, 2.0, 3.0, 3.0]  # a NaN in the window still ranks below
    assert np.isnan(veva.rank(x, 1)[[1, 4]]).all()


# ---- threads -------------------------------------------------------------------------------


def test_per_call_contexts_from_many_threads_ignore_the_flat_context():
    x = sample_inputs(BY_NAME["ma"], (8, 500), np.float64, seed=14)[0]
    contexts = [dict(), dict(skip_nan=True), dict(strict=True, start=30), dict(skip_nan=True, end=-40)]
    expected = [veva.ma(x, 7, **c) for c in contexts]
    stop = threading.Event()
    failures: list[str] = []

    def flip_flat_context():
        k = 0
        while not stop.is_set():
            _veva.set_ctx(start=k % 7, end=0, groups=k % 3, flags=k % 4)
            k += 1

    def caller(i: int):
        for _ in range(300):
            c = i % len(contexts)
            got = veva.ma(x, 7, **contexts[c])
            if not np.array_equal(got, expected[c], equal_nan=True):
                failures.append(f"context {contexts[c]}")
                return

    flipper = threading.Thread(target=flip_flat_context)
    flipper.start()
    callers = [threading.Thread(target=caller, args=(i,)) for i in range(8)]
    for t in callers:
        t.start()
    for t in callers:
        t.join(timeout=120)
    stop.set()
    flipper.join(timeout=30)
    assert not failures
    assert not any(t.is_alive() for t in callers)


# ---- the demo ------------------------------------------------------------------------------


def test_demo_draws_its_chart(tmp_path):
    pytest.importorskip("matplotlib")
    chart = tmp_path / "chart.png"
    done = subprocess.run([sys.executable, "-m", "veva", "--plot", str(chart)], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    assert "cross-sectional rank" in done.stdout
    assert chart.stat().st_size > 10_000


@pytest.mark.parametrize("end", [-2, 3])
def test_one_instrument_cross_section_never_shows_old_memory(end):
    x = np.array([[1.0, 2.0, np.nan, 4.0, 5.0]])
    out = np.full_like(x, 123.0)
    got = veva.neutralize(np.zeros_like(x), x, end=end, out=out)  # one instrument, five steps
    assert not (got == 123.0).any()
    fresh = veva.neutralize(np.zeros_like(x), x, end=end)
    np.testing.assert_array_equal(fresh, got)


# ---- the array face's own functions ---------------------------------------------------------

FACE_ONLY = names(lambda f: f.face_only, face=True)


def test_the_flat_face_keeps_its_own_functions():
    flat = {n for n in vars(_veva) if not n.startswith("_") and n != "set_ctx" and callable(getattr(_veva, n))}
    assert flat == set(names())
    assert FACE_ONLY and not flat & set(FACE_ONLY)
    assert set(FACE_ONLY) <= set(veva.__all__)


# R² from float32 one-pass sums keeps about three digits where the window barely moves (as corr).
FLOAT32_TOLERANCE = {"rsquare": 5e-3}


def assert_close(got, expected, dtype, name=""):
    """Equal NaN positions, values within a few units of the float type."""
    got, expected = np.asarray(got), np.asarray(expected)
    assert got.shape == expected.shape
    np.testing.assert_array_equal(got != got, expected != expected)
    tol = 1e-12 if np.dtype(dtype) == np.float64 else FLOAT32_TOLERANCE.get(name, 2e-5)
    np.testing.assert_allclose(got, expected, rtol=tol, atol=tol)


@pytest.mark.parametrize("name", FACE_ONLY)
def test_face_only_function_equals_its_reference(name, dtype):
    """The catalogue's sample inputs (random walks with NaNs) against the usual definition."""
    inputs = sample_inputs(BY_NAME[name], (N, T), dtype, seed=31)
    got = getattr(veva, name)(*inputs, *SAMPLE_PARAMS[name])
    assert got.dtype == dtype
    assert_close(got, face_references()[name](inputs, SAMPLE_PARAMS[name]), dtype, name)


@pytest.mark.parametrize("name", FACE_ONLY)
def test_face_only_function_takes_out_containers_and_layouts(name):
    pd = pytest.importorskip("pandas")
    f = getattr(veva, name)
    params = SAMPLE_PARAMS[name]
    inputs = sample_inputs(BY_NAME[name], (N, T), np.float64, seed=32)
    expected = f(*inputs, *params)
    out = np.full_like(expected, 7.0)
    assert f(*inputs, *params, out=out) is out
    np.testing.assert_array_equal(out, expected)
    np.testing.assert_array_equal(f(*[np.asfortranarray(a.T) for a in inputs], *params, axis=0), expected.T)
    np.testing.assert_array_equal(f(*[a.T.copy() for a in inputs], *params, axis=0), expected.T)
    got = f(*[pd.DataFrame(a.T) for a in inputs], *params)
    assert isinstance(got, pd.DataFrame)
    np.testing.assert_array_equal(got.to_numpy(), expected.T)
