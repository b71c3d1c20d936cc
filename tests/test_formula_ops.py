"""The formula operators of the array face (delta, scale, demean, rsquare, resi) and the options
that give the existing functions the usual definitions of formulaic alphas (ties and norm of the
ranks, ddof of the dispersions, nans of lwma, ties of hhvbars/llvbars), each against a pandas
reference of the usual definition on panels that look like markets."""

from __future__ import annotations

import numpy as np
import pytest

import veva

pytest.importorskip("pandas")  # the references are written in pandas
import formula_reference as ref  # noqa: E402

N, T = 6, 60


def market_panel(dtype, seed=0, cents=True):
    """Instruments x time: cent prices (ties), a late listing, gaps, a bad tick, an inf, a constant
    run, and a level near 1e6 with tiny moves."""
    rng = np.random.default_rng(seed)
    x = 20.0 * np.exp(np.cumsum(rng.normal(0, 0.01, (N, T)), axis=1))
    if cents:
        x = np.round(x, 2)
    x[1, :13] = np.nan  # listed late
    x[2, rng.choice(T, 8, replace=False)] = np.nan  # gaps
    x[3, 30] = 2000.0  # a bad tick
    x[3, 44] = np.inf
    x[4, 20:35] = 7.5  # a constant run (trading halt)
    x[5] = 1e6 + np.round(np.cumsum(rng.normal(0, 0.01, T)), 2)
    return x.astype(dtype)


def assert_close(got, expected, dtype, tol64=1e-12, level=1.0):
    """Equal NaN positions; values within tol64 (float64), or for float32 a few units of its
    precision at `level`, the size of the inputs the result was computed from."""
    got, expected = np.asarray(got), np.asarray(expected)
    assert got.dtype == np.dtype(dtype) and got.shape == expected.shape
    np.testing.assert_array_equal(got != got, expected != expected)
    if np.dtype(dtype) == np.float64:
        np.testing.assert_allclose(got, expected, rtol=tol64, atol=tol64)
    else:
        np.testing.assert_allclose(got, expected, rtol=2e-5, atol=2e-5 * level)


# ---- new functions ---------------------------------------------------------------------------


@pytest.mark.parametrize("periods", [0, 1, 5])
@pytest.mark.parametrize("skip_nan", [False, True])
def test_delta(periods, skip_nan, dtype):
    x = market_panel(dtype)
    got = veva.delta(x, periods, skip_nan=skip_nan)
    if skip_nan:
        expected = x - veva.ref(x, periods, skip_nan=True)
    else:
        expected = ref.delta(x, periods)
    np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("a", [1.0, 2.5, -1.0])
def test_scale(a, dtype):
    x = market_panel(dtype) - 20.0  # signs of both kinds
    x[:, 5] = np.nan  # a step without any value
    x[:, 6] = 0.0  # a step of zeros: 0/0
    assert_close(veva.scale(x, a), ref.scale(x, a), dtype)


def test_scale_default_is_one():
    x = market_panel(np.float64)
    np.testing.assert_array_equal(veva.scale(x), veva.scale(x, 1.0))
    np.testing.assert_array_equal(veva.scale(x, a=1.0), veva.scale(x, 1.0))


@pytest.mark.parametrize("labels", ["per value", "per instrument"])
def test_demean(labels, dtype):
    x = market_panel(dtype)
    rng = np.random.default_rng(3)
    if labels == "per value":
        category = rng.integers(0, 3, x.shape).astype(np.float64)
        category[rng.random(x.shape) < 0.05] = np.nan
    else:
        category = np.array([0.0, 1.0, 0.0, 1.0, 2.0, np.nan])
    got = veva.demean(category, x)
    expected = ref.demean(np.broadcast_to(category[:, None], x.shape) if category.ndim == 1 else category, x)
    assert_close(got, expected, dtype, tol64=1e-9)


def test_demean_keeps_small_moves_at_a_high_level():
    """Two passes: values near 1e6 differing by cents keep their deviations."""
    x = (1e6 + np.array([0.01, 0.02, 0.03, -0.01]))[:, None]
    got = veva.demean(np.zeros(4), x, axis=1)[:, 0]
    expected = np.array([0.01, 0.02, 0.03, -0.01]) - np.mean([0.01, 0.02, 0.03, -0.01])
    np.testing.assert_allclose(got, expected, atol=1e-9)


@pytest.mark.parametrize("stable", [False, True], ids=["plain", "stable"])
@pytest.mark.parametrize("name", ["rsquare", "resi"])
@pytest.mark.parametrize("periods", [2, 5, 20])
def test_time_regression_statistics(name, periods, stable, dtype):
    x = market_panel(dtype, cents=False)
    # A bad tick (or an inf) leaves its rounding in running sums for a while after it left the
    # window, as in slope's and corr's; the reference re-fits every window.
    x[3, 30], x[3, 44] = 21.0, 21.0
    if dtype == np.float32 and (not stable or periods < 5):
        pytest.skip("float32 running sums at a level of 20 keep too few digits for short windows")
    if not stable:
        x = x[:5]  # the level near 1e6: its small moves need the accurate sums
    if dtype == np.float32:
        x = x[:3]  # float32 sums keep too few digits past a constant run or at a level of 1e6
    got = getattr(veva, name)(x, periods, stable=stable)
    expected = getattr(ref, name)(x, periods)
    if name == "rsquare":
        # Windows of one value repeated: running sums leave a spread of rounding, not 0, so R²
        # is a number there, as corr's is (the reference: NaN).
        flat = frame_constant(x, periods)
        np.testing.assert_allclose(got[flat], (veva.corr(x, periods, stable=stable) ** 2)[flat], rtol=1e-12)
        expected[flat] = got[flat]
    # The plain one-pass Syy*n - Sy^2 of R² cancels as corr's does where a window barely moves.
    tol = 1e-5 if name == "rsquare" and not stable else 1e-8
    assert_close(got, expected, dtype, tol64=tol, level=1.0 if name == "rsquare" else 20.0)


def frame_constant(x, periods):
    """Where the window of the last `periods` positions holds one value repeated."""
    windows = np.lib.stride_tricks.sliding_window_view(x, periods, axis=-1)
    out = np.zeros(x.shape, bool)
    out[:, periods - 1:] = (windows == windows[..., :1]).all(axis=-1)
    return out


def test_rsquare_is_squared_corr_and_nan_for_a_constant_window():
    x = market_panel(np.float64)
    np.testing.assert_allclose(veva.rsquare(x, 8), veva.corr(x, 8) ** 2, rtol=1e-12, atol=1e-15)
    assert np.isnan(veva.rsquare(np.full(6, 3.0), 4)).all()


# ---- options ---------------------------------------------------------------------------------

TIES = ["min", "average", "max", "first"]
NORMS = ["none", "pct", "unit"]


@pytest.mark.parametrize("norm", NORMS)
@pytest.mark.parametrize("ties", TIES)
@pytest.mark.parametrize("periods", [3, 10, 40])  # short windows by comparison, long ones on the order
def test_rolling_rank_options(ties, norm, periods, dtype):
    x = market_panel(dtype)
    x[3, 44] = 25.0  # pandas ranks an inf like a number, but fillna(-inf) would tie it with NaN
    got = veva.rank(x, periods, ties=ties, norm=norm)
    assert_close(got, ref.ts_rank(x, periods, ties, norm), dtype)


@pytest.mark.parametrize("norm", ["none", "pct"])
@pytest.mark.parametrize("ties", ["min", "average", "max"])
@pytest.mark.parametrize("periods", [5, 40])
def test_rolling_rank_options_in_the_observed_window(ties, norm, periods, dtype):
    """min_periods: the window's NaNs are left out whatever the norm, as pandas' rolling rank."""
    x = market_panel(dtype)
    x[3, 44] = 25.0
    got = veva.rank(x, periods, ties=ties, norm=norm, min_periods=3)
    df = ref.frame(x).astype(np.float64)
    expected = df.rolling(periods, min_periods=3).rank(method=ties, pct=norm == "pct").where(df.notna())
    assert_close(got, ref.back(expected, x), dtype)


@pytest.mark.parametrize("norm", NORMS)
@pytest.mark.parametrize("ties", TIES)
def test_cc_rank_options(ties, norm, dtype):
    x = market_panel(dtype)
    assert_close(veva.cc_rank(x, ties=ties, norm=norm), ref.cc_rank(x, ties, norm), dtype)


@pytest.mark.parametrize("ties", TIES)
@pytest.mark.parametrize("instruments", [300, 2100])  # sorted on narrow and on wide digits
def test_cc_rank_ties_of_wide_cross_sections(ties, instruments, dtype):
    """Many instruments of a few cent prices each step (long tie runs, whose order 'first'
    keeps), a late listing, an inf and a bad tick."""
    rng = np.random.default_rng(instruments)
    x = np.round(20.0 + rng.integers(-300, 300, (instruments, 5)) / 100, 2).astype(dtype)
    x[rng.random(x.shape) < 0.1] = np.nan
    x[7, :2] = np.nan
    x[11, 3], x[12, 1] = np.inf, 2000.0
    assert_close(veva.cc_rank(x, ties=ties, norm="pct"), ref.cc_rank(x, ties, "pct"), dtype)


@pytest.mark.parametrize("ties", TIES)
@pytest.mark.parametrize("instruments", [40, 300, 2100])
def test_cc_rank_crowded_between_outliers(ties, instruments, dtype):
    """Values a hair apart between a few huge prints of both signs: a level near 1e6 with tiny
    moves, returns crowding near zero on either side, both zeros and denormal-sized moves. The
    crowd differs only far below the range's leading digits, so its order must come from the
    values themselves."""
    rng = np.random.default_rng(instruments + 7)
    x = np.empty((instruments, 4))
    x[:, 0] = 1e6 + rng.integers(-50, 50, instruments) * 1e-4
    x[:, 1] = rng.normal(0.0, 1e-6, instruments)
    x[:, 2] = np.round(rng.normal(20.0, 1e-3, instruments), 4)
    x[:, 3] = rng.choice([-0.0, 0.0, 1e-300, -1e-300, 5e-324], instruments)
    x[0], x[1], x[2] = -1e30, 1e30, np.inf
    x[rng.random(x.shape) < 0.05] = np.nan
    x = x.astype(dtype)
    assert_close(veva.cc_rank(x, ties=ties, norm="pct"), ref.cc_rank(x, ties, "pct"), dtype)


def test_rank_defaults_are_the_plain_definitions():
    x = market_panel(np.float64)
    np.testing.assert_array_equal(veva.rank(x, 5, ties="min", norm="none"), veva.rank(x, 5))
    np.testing.assert_array_equal(veva.cc_rank(x, ties="average", norm="pct"), veva.cc_rank(x))


@pytest.mark.parametrize("periods", [1, 3, 10])
def test_lwma_nan_as_zero(periods, dtype):
    x = market_panel(dtype)
    x[0, 40:52] = np.nan  # a gap longer than the window: NaN inside it
    x[3, 44] = 30.0
    assert_close(veva.lwma(x, periods, nans="zero"), ref.decay_linear(x, periods), dtype, tol64=1e-9)


def test_lwma_nan_as_zero_respects_the_range_and_stable():
    x = market_panel(np.float64)
    x[3, 44] = 21.0  # the accurate sums give NaN for a window with an inf
    whole = veva.lwma(x, 5, nans="zero")
    ranged = veva.lwma(x, 5, nans="zero", start=20, end=-5)
    np.testing.assert_allclose(ranged[:, 20:-5], whole[:, 20:-5], rtol=1e-13)  # sums started elsewhere
    assert np.isnan(ranged[:, :20]).all() and np.isnan(ranged[:, -5:]).all()
    stable = veva.lwma(x, 5, nans="zero", stable=True)
    np.testing.assert_array_equal(stable != stable, whole != whole)
    np.testing.assert_allclose(stable, whole, rtol=1e-12)


@pytest.mark.parametrize("name", ["hhvbars", "llvbars"])
@pytest.mark.parametrize("periods", [3, 8, 40])
def test_extreme_bars_ties_oldest(name, periods, dtype):
    x = market_panel(dtype)
    x[2] = np.round(x[2])  # many ties
    x[3, 44] = 30.0  # pandas' rolling windows leave out an inf
    got = getattr(veva, name)(x, periods, ties="oldest", strict=True)
    assert_close(got, ref.ts_argbars(x, periods, name == "hhvbars"), dtype)


@pytest.mark.parametrize("name", ["hhvbars", "llvbars"])
@pytest.mark.parametrize("context", [dict(skip_nan=True), dict(), dict(start=10)])
@pytest.mark.parametrize("periods", [0, 4])
def test_extreme_bars_ties_oldest_in_every_window_mode(name, context, periods):
    """Against a plain loop: the oldest of the tied extremes of the same window as the default."""
    x = np.array([[2.0, 2.0, np.nan, 1.0, 2.0, 2.0, 3.0, 3.0, 1.0, 3.0, 1.0, 1.0, 1.0, 2.0] * 2])
    newest = getattr(veva, name)(x, periods, **context)
    oldest = getattr(veva, name)(x, periods, ties="oldest", **context)
    np.testing.assert_array_equal(newest != newest, oldest != oldest)
    for i in np.flatnonzero(newest[0] == newest[0]):
        at = i - int(newest[0, i])
        extreme = x[0, at]
        # the window seen: from the oldest position the newest result may reach back to
        # positional windows read before start; periods 0 and valid-value windows begin there
        lo = i - (periods - 1) if periods and not context.get("skip_nan") else context.get("start", 0)
        if context.get("skip_nan") and periods:
            valid = [j for j in range(context.get("start", 0), i + 1) if x[0, j] == x[0, j]][-periods:]
            lo = valid[0]
        first = next(j for j in range(max(lo, 0), i + 1) if x[0, j] == extreme)
        assert oldest[0, i] == i - first, (i, context, periods)


@pytest.mark.parametrize("ddof", [0, 2])
@pytest.mark.parametrize("name", ["var", "stddev", "cov", "zscore"])
@pytest.mark.parametrize("skip_nan", [False, True])
def test_ddof(name, ddof, skip_nan, dtype):
    x = market_panel(dtype)
    x[3, 44] = 21.0
    y = market_panel(dtype, seed=1) if name == "cov" else None
    if y is not None:
        y[3, 44] = 21.0  # pandas' rolling windows leave out an inf
    if dtype == np.float32:
        # float32 sums keep a bad tick's rounding for a while and leave a constant run a spread
        # of rounding: the instruments without either
        x, y = x[:3], (None if y is None else y[:3])
    args = (x, y) if y is not None else (x,)
    # The accurate sums: the plain one-pass variance of a level near 1e6 (or of float32 prices
    # near 20) keeps only a few digits, whatever the divisor.
    got = getattr(veva, name)(*args, 6, ddof=ddof, skip_nan=skip_nan, stable=True)
    expected = ref.dispersion(name, x, 6, ddof, y, skip_nan=skip_nan)
    if name == "zscore":  # veva gives 0, pandas NaN, for a constant window
        expected = np.where((got == 0) & (expected != expected), 0, expected)
    # A constant window's variance of rounding (1e-14) is 1e-7 under the square root; pandas'
    # own rolling z-score of the level near 1e6 is off by some 1e-8.
    assert_close(got, expected, dtype, tol64=1e-8 if name in ("var", "cov") else 1e-6, level=2.0)


@pytest.mark.parametrize("ddof", [0, 2])
@pytest.mark.parametrize("name", ["cc_zscore", "group_zscore"])
def test_cross_sectional_ddof(name, ddof, dtype):
    """(x - mean) / std(ddof) across each time step's valid values, or within each category's:
    the late listing and the gaps leave steps of 5 instruments and categories of 2 (NaN for ddof
    2), the level near 1e6 one of 6."""
    pd = pytest.importorskip("pandas")
    x = market_panel(dtype)
    x[3, 44] = 21.0
    df = pd.DataFrame(x.T.astype(np.float64))
    if name == "cc_zscore":
        got = veva.cc_zscore(x, ddof=ddof)
        expected = df.sub(df.mean(axis=1), axis=0).div(df.std(axis=1, ddof=ddof), axis=0)
    else:
        category = np.array([1, 1, 2, 2, 3, 3])
        got = veva.group_zscore(category, x, ddof=ddof)
        expected = df.T.groupby(category).transform(lambda g: (g - g.mean()) / g.std(ddof=ddof)).T
    expected = expected.to_numpy().T
    expected = np.where((got == 0) & (expected != expected), 0, expected)  # no spread: veva 0, pandas NaN
    assert_close(got, expected, dtype, tol64=1e-9, level=2.0)


def test_ddof_one_is_the_default_and_ddof_at_the_window_gives_nan():
    x = market_panel(np.float64)
    np.testing.assert_array_equal(veva.var(x, 5, ddof=1), veva.var(x, 5))
    assert np.isnan(veva.var(x, 5, ddof=5)).all()


# ---- how the options are taken -----------------------------------------------------------------

X = np.linspace(1.0, 2.0, 30)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: veva.rank(X, 5, ties="dense"), ValueError,
         "veva.rank: ties must be one of 'min', 'average', 'max', 'first'; got 'dense'"),
        (lambda: veva.cc_rank(X, norm=1), TypeError, "veva.cc_rank: norm must be a str, got int"),
        (lambda: veva.var(X, 5, ddof=-1), ValueError, "veva.var: ddof must be within [0, 2147483647], got -1"),
        (lambda: veva.var(X, 5, ddof=1.0), TypeError, "veva.var: ddof must be an int, got float"),
        (lambda: veva.ma(X, 5, ties="min"), TypeError, "veva.ma() got an unexpected keyword argument 'ties'"),
        (lambda: veva.hhvbars(X, 5, ties="average"), ValueError,
         "veva.hhvbars: ties must be one of 'newest', 'oldest'; got 'average'"),
        (lambda: veva.lwma(X, 5, nans=None), TypeError, "veva.lwma: nans must be a str, got NoneType"),
        (lambda: veva.scale(X, float("nan")), ValueError, "veva.scale: a must be a number, got nan"),
        (lambda: veva.delta(X), TypeError, "veva.delta() missing required argument 'periods'"),
    ],
)
def test_option_errors(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == message


def test_options_through_containers_and_out():
    pd = pytest.importorskip("pandas")
    x = market_panel(np.float64)
    expected = veva.rank(x, 5, ties="average", norm="unit")
    got = veva.rank(pd.DataFrame(x.T), 5, ties="average", norm="unit")
    np.testing.assert_array_equal(got.to_numpy(), expected.T)
    out = np.empty_like(x)
    assert veva.rank(x, 5, ties="average", norm="unit", out=out) is out
    np.testing.assert_array_equal(out, expected)
    np.testing.assert_array_equal(veva.rank(x.astype(">f8"), 5, ties="average", norm="unit"), expected)
    np.testing.assert_array_equal(veva.rank(x.tolist(), np.int64(5), ties="average", norm="unit"), expected)


@pytest.mark.parametrize(
    "name, args, options",
    [("rank", (5,), dict(ties="average", norm="pct")), ("cc_rank", (), dict(ties="min", norm="unit")),
     ("lwma", (4,), dict(nans="zero")), ("var", (5,), dict(ddof=0)), ("hhvbars", (4,), dict(ties="oldest")),
     ("cc_zscore", (), dict(ddof=0)),
     ("scale", (3.0,), {}), ("scale", (), {})],
)
def test_options_reach_dask_and_xarray(name, args, options):
    da = pytest.importorskip("dask.array")
    xr = pytest.importorskip("xarray")
    x = market_panel(np.float64)
    expected = getattr(veva, name)(x, *args, **options)
    lazy = getattr(veva, name)(da.from_array(x, chunks=(2, 7)), *args, **options)
    np.testing.assert_array_equal(lazy.compute(scheduler="threads"), expected)
    labelled = getattr(veva, name)(xr.DataArray(x, dims=("asset", "time")), *args, **options)
    np.testing.assert_array_equal(labelled.to_numpy(), expected)
