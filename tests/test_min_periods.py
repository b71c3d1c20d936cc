"""The array face's `min_periods=k`: the observed window of pandas' `rolling(d, min_periods=k)`
(the last d positions, NaNs left out, a result once k valid observations are in it), against
pandas on market-like panels in both dtypes."""

from __future__ import annotations

import numpy as np
import pytest

import veva

pd = pytest.importorskip("pandas")

D = 6  # the window


def panel(dtype) -> np.ndarray:
    """Six instruments x 90 steps of cent prices: a late listing, a delisting, gaps of one and of
    several steps, a bad tick, a level near 1e6 with tiny moves (the last two: rows 4 and 5)."""
    rng = np.random.default_rng(23)
    steps = rng.normal(0, 0.8, (6, 90))
    x = np.round(100 + steps.cumsum(axis=1), 2)
    x[0, 30:34] = np.nan  # a gap longer than D - k
    x[1, :25] = np.nan  # listed late
    x[2, 60:] = np.nan  # delisted
    x[3, rng.choice(90, 20, replace=False)] = np.nan  # scattered gaps
    x[4, 30:34] = np.nan  # a gap longer than D - k
    x[4, 50] = 1e4  # a bad tick
    x[5] = np.round(1e6 + rng.normal(0, 0.05, 90).cumsum(), 2)
    x[5, 40:43] = np.nan
    return x.astype(dtype)


def frame(x: np.ndarray) -> pd.DataFrame:
    return pd.DataFrame(x.T.astype(np.float64))


def _bars(extreme):
    def bars(w):
        w = np.asarray(w)
        ok = np.flatnonzero(w == w)
        best = ok[np.flatnonzero(w[ok] == extreme(w[ok]))[-1]]  # ties: the most recent
        return len(w) - 1 - best

    return bars


def _line(what):
    """The least-squares line of a window's valid values on their index in the window (0: the
    oldest position), by the centred two-pass formulas."""

    def line(w):
        w = np.asarray(w)
        t = np.flatnonzero(w == w).astype(np.float64)
        y = w[w == w]
        if y.size < 2:
            return np.nan
        dt, dy = t - t.mean(), y - y.mean()
        slope = (dt * dy).sum() / (dt * dt).sum()
        if what == "slope":
            return slope
        if what == "intercept":
            return y.mean() - slope * t.mean()
        if what == "resi":  # the last value minus the line at the newest position
            return w[-1] - (y.mean() + slope * (len(w) - 1 - t.mean()))
        return (dt * dy).sum() / np.sqrt((dt * dt).sum() * (dy * dy).sum())

    return line


def _lwma(w):
    """lwma over the window's valid values alone: weights 1 .. m from the oldest, gaps closed."""
    w = np.asarray(w)
    y = w[w == w]
    return y @ np.arange(1, y.size + 1) / (y.size * (y.size + 1) / 2)


def _drawdown(w):
    """The deepest fall below the running peak of the window's valid values, as a fraction."""
    y = w[w == w]
    peak = np.maximum.accumulate(y)
    return min(((y - peak) / peak).min(), 0)


def _entropy(bins):
    """Shannon entropy of the valid values in `bins` equal-width bins from their minimum to their
    maximum (the maximum in the last bin); 0 for fewer than 2 values or a constant window."""

    def entropy(w):
        y = w[w == w]
        lo, hi = (y.min(), y.max()) if y.size else (0, 0)
        if y.size < 2 or lo == hi:
            return 0.0
        k = np.minimum(((y - lo) / ((hi - lo) / w.dtype.type(bins))).astype(np.int64), bins - 1)
        p = np.bincount(k)[np.bincount(k) > 0] / w.dtype.type(y.size)
        return -(np.log(p) * p).sum()

    return entropy


def _moment(w):
    w = np.asarray(w)
    w = w[w == w]
    return np.mean((w - w.mean()) ** 3) if w.size >= 2 else np.nan


def _pairs(x, y):
    """Both series with the positions where either is NaN blanked: pandas' pairwise windows."""
    blank = np.isnan(x) | np.isnan(y)
    return frame(np.where(blank, np.nan, x)), frame(np.where(blank, np.nan, y))


def _regresi(x, y, k):
    yy, xx = _pairs(y, x)
    rx, ry = xx.rolling(D, min_periods=k), yy.rolling(D, min_periods=k)
    beta = ry.cov(xx) / rx.var()
    return yy - (ry.mean() - beta * rx.mean()) - beta * xx


def _alpha(y, x, k):
    yy, xx = _pairs(y, x)
    rx, ry = xx.rolling(D, min_periods=k), yy.rolling(D, min_periods=k)
    return ry.mean() - ry.cov(xx) / rx.var() * rx.mean()


def _other(x):
    return np.round(x * 0.5 + np.random.default_rng(7).normal(0, 1, x.shape), 2).astype(x.dtype)


# name, extra parameters, reference(DataFrame x, min_periods) -> DataFrame
SINGLE = [
    ("ma", (), lambda r, x: r.mean()),
    ("sum", (), lambda r, x: r.sum()),
    ("product", (), lambda r, x: r.apply(np.nanprod, raw=True)),
    ("var", (), lambda r, x: r.var()),
    ("stddev", (), lambda r, x: r.std()),
    ("zscore", (), lambda r, x: (x - r.mean()) / r.std()),
    ("skewness", (), lambda r, x: r.skew()),
    ("kurtosis", (), lambda r, x: r.kurt()),
    ("moment", (3,), lambda r, x: r.apply(_moment, raw=True)),
    ("hhv", (), lambda r, x: r.max()),
    ("llv", (), lambda r, x: r.min()),
    ("hhvbars", (), lambda r, x: r.apply(_bars(np.max), raw=True)),
    ("llvbars", (), lambda r, x: r.apply(_bars(np.min), raw=True)),
    ("rank", (), lambda r, x: r.rank(method="min").where(x == x)),
    ("quantile", (0.3,), lambda r, x: r.quantile(0.3)),
    ("sharpe", (), lambda r, x: (r.mean() / r.std(ddof=0)).where(r.count() >= 2)),
    ("slope", (), lambda r, x: r.apply(_line("slope"), raw=True)),
    ("intercept", (), lambda r, x: r.apply(_line("intercept"), raw=True)),
    ("corr", (), lambda r, x: r.apply(_line("corr"), raw=True)),
    ("rsquare", (), lambda r, x: r.apply(_line("corr"), raw=True) ** 2),
    ("resi", (), lambda r, x: r.apply(_line("resi"), raw=True)),
    ("lwma", (), lambda r, x: r.apply(_lwma, raw=True)),
    # weighted_delay is the lwma of the values before t.
    ("weighted_delay", (), lambda r, x: x.shift(1).rolling(D, min_periods=r.min_periods).apply(_lwma, raw=True)),
    ("min_max_diff", (), lambda r, x: r.max() - r.min()),
    # Every position is an observation of NaN-ness: a count once the window spans k positions.
    ("count_nans", (), lambda r, x: x.isna().astype(float).rolling(D, min_periods=r.min_periods).sum()),
]

# Functions of the window's valid values whose value depends on the element type's arithmetic
# (the bin of a value, a ratio to the peak): the reference runs on the window in the input's type.
IN_TYPE = [
    ("max_drawdown", (), _drawdown),
    ("entropy", (4,), _entropy(4)),
]

# The conditioned counts: c is true where x > 100 (a NaN is false); sumif's observations are the
# valid values of x, those with a true condition summed: (x * c) is NaN where x is.
CONDITIONED = [
    ("count", lambda x, c, k: frame(c.astype(float)).rolling(D, min_periods=k).sum()),
    ("sumif", lambda x, c, k: frame(x * c).rolling(D, min_periods=k).sum()),
]

PAIRS = [
    ("cov", lambda x, y, k: frame(x).rolling(D, min_periods=k).cov(frame(y))),
    ("corr2", lambda x, y, k: frame(x).rolling(D, min_periods=k).corr(frame(y))),
    # regbeta(y, x) and regresi(y, x): the first input regressed on the second.
    ("regbeta", lambda y, x, k: (lambda yy, xx: yy.rolling(D, min_periods=k).cov(xx) / xx.rolling(D, min_periods=k).var())(*_pairs(y, x))),
    ("regresi", lambda y, x, k: _regresi(x, y, k)),
    # beta(input, benchmark) and alpha(input, benchmark): returns on the benchmark's.
    ("beta", lambda y, x, k: (lambda yy, xx: yy.rolling(D, min_periods=k).cov(xx) / xx.rolling(D, min_periods=k).var())(*_pairs(y, x))),
    ("alpha", lambda y, x, k: _alpha(y, x, k)),
]


# The dispersion statistics' values depend on their sums' arithmetic (a bad tick leaving, a high
# level with tiny moves, float32 one-pass sums), where pandas' own one-pass sums lose digits too:
# they are compared on the first four rows (late listing, delisting, gaps), in float32 with the
# accurate sums only (where a result is given, in both).
DISPERSION = {"var", "stddev", "zscore", "skewness", "kurtosis", "moment", "sharpe", "cov", "corr2", "regbeta", "regresi",
              "beta", "alpha", "slope", "intercept", "corr", "rsquare", "resi"}


def assert_matches(got: np.ndarray, want: pd.DataFrame, dtype, name: str, stable: bool = False) -> None:
    want = want.to_numpy().T
    if name in DISPERSION:
        got, want = got[:4], want[:4]
    assert np.array_equal(got != got, want != want), f"{name}: NaN positions differ"
    if name in DISPERSION and dtype == np.float32 and not stable:
        return
    # The plain one-pass sums of the third and fourth powers (and the residual, a difference of
    # levels) lose digits that the accurate sums keep.
    loose = not stable and name in ("skewness", "kurtosis", "regresi", "resi")
    if dtype == np.float64:
        rtol = 1e-2 if loose else 1e-9
    else:
        rtol = 2e-2 if name in ("skewness", "kurtosis") else 1e-3 if name == "regresi" else 1e-4
    ok = want == want
    # Relative to the value, or to a thousandth of the instrument's scale where the value is
    # near 0 (a covariance, a z-score; sumif's window falls to 0 where the condition turns false,
    # the running sum keeping a few of its float32 ulps: a hundredth there).
    scale = np.nanmax(np.abs(want), axis=1, keepdims=True) * np.ones_like(want)
    floor = 1e-2 if name == "sumif" else 1e-3
    bound = rtol * np.maximum(np.abs(want[ok]), floor * scale[ok])
    worst = np.abs(got[ok].astype(np.float64) - want[ok]) - bound
    assert (worst <= 0).all(), f"{name}: off by up to {worst.max():.3g} beyond {rtol:g} relative"


# Every function in its plain arithmetic, and those with accurate sums with them too.
# (slope, intercept, corr, rsquare, resi and lwma take min_periods in the plain sums only.)
ACCURATE = (DISPERSION | {"ma", "sum"}) - {"slope", "intercept", "corr", "rsquare", "resi"}
SINGLE_CASES = [(*case, False) for case in SINGLE] + [(*c, True) for c in SINGLE if c[0] in ACCURATE]


@pytest.mark.parametrize("k", [1, 3, D])
@pytest.mark.parametrize(
    "name, params, reference, stable", SINGLE_CASES, ids=[c[0] + ("-stable" if c[3] else "") for c in SINGLE_CASES]
)
def test_single_series_equals_pandas(name, params, reference, stable, k, dtype):
    f = getattr(veva, name)
    x = panel(dtype)
    got = f(x, D, *params, min_periods=k, **({"stable": True} if stable else {}))
    assert got.dtype == dtype
    want = reference(frame(x).rolling(D, min_periods=k), frame(x))
    if name in ("zscore", "skewness", "kurtosis"):
        # A window without spread: veva gives 0 (documented), pandas NaN.
        flat = frame(x).rolling(D, min_periods=k).var().to_numpy() == 0
        got = np.where(flat.T, np.nan, got)
        want = want.mask(flat)
    if name == "product" and dtype == np.float32:
        got, want = got[:5], want.iloc[:, :5]  # 1e6 ** 7 before the leaving value divides out
    assert_matches(got, want, dtype, name, stable)


LANES = [c for c in SINGLE if c[0] in ("ma", "sum", "var", "stddev", "zscore", "skewness", "kurtosis")]


@pytest.mark.parametrize("stable", [False, True], ids=["plain", "stable"])
@pytest.mark.parametrize("k", [1, 3, D])
@pytest.mark.parametrize("name, params, reference", LANES, ids=[c[0] for c in LANES])
def test_lane_blocks_equal_pandas_and_each_series_alone(name, params, reference, k, stable, dtype):
    """A panel wide enough for blocks of series in lockstep and leftovers (the panel's rows shifted
    in time, with an infinity in one): pandas' values, and each series' bits alone."""
    base = panel(dtype)
    x = np.vstack([base] + [np.roll(base, 7 * s, axis=1) for s in range(1, 6)] + [base[:3]])
    x[9, 50] = np.inf
    f = getattr(veva, name)
    got = f(x, D, *params, min_periods=k, stable=stable)
    alone = np.array([f(row, D, *params, min_periods=k, stable=stable) for row in x])
    assert np.array_equal(got, alone, equal_nan=True)
    want = reference(frame(x).rolling(D, min_periods=k), frame(x))
    if name in ("zscore", "skewness", "kurtosis"):  # a window without spread: veva 0, pandas NaN
        flat = frame(x).rolling(D, min_periods=k).var().to_numpy() == 0
        got, want = np.where(flat.T, np.nan, got), want.mask(flat)
    assert_matches(got[:9], want.iloc[:, :9], dtype, name, stable)


@pytest.mark.parametrize("k", [1, 3, D])
@pytest.mark.parametrize("name, params, reference", IN_TYPE, ids=[c[0] for c in IN_TYPE])
def test_window_functions_in_the_input_type(name, params, reference, k, dtype):
    x = panel(dtype)
    got = getattr(veva, name)(x, D, *params, min_periods=k)
    want = frame(x).rolling(D, min_periods=k).apply(lambda w: reference(w.astype(dtype)), raw=True)
    assert_matches(got, want, dtype, name)


@pytest.mark.parametrize("k", [1, 3, D])
@pytest.mark.parametrize("name, reference", CONDITIONED, ids=[c[0] for c in CONDITIONED])
def test_conditioned_counts_equal_pandas(name, reference, k, dtype):
    x = panel(dtype)
    c = x > 100
    got = veva.count(c, D, min_periods=k) if name == "count" else veva.sumif(x, c, D, min_periods=k)
    assert got.dtype == (np.float64 if name == "count" else dtype)
    assert_matches(got, reference(x, c, k), dtype, name)


@pytest.mark.parametrize("stable", [False, True], ids=["plain", "stable"])
@pytest.mark.parametrize("k", [1, 2, D])
@pytest.mark.parametrize("name, reference", PAIRS, ids=[p[0] for p in PAIRS])
def test_pairs_equal_pandas(name, reference, k, stable, dtype):
    x = panel(dtype)
    y = _other(x)
    y[0, 10:13] = np.nan  # NaN in one series only
    got = getattr(veva, name)(x, y, D, min_periods=k, stable=stable)
    want = reference(x, y, k)
    if name == "corr2":
        _, xs = _pairs(y, x)
        flat = xs.rolling(D, min_periods=k).var().to_numpy() == 0
        got, want = np.where(flat.T, np.nan, got), want.mask(flat)
    assert_matches(got, want, dtype, name, stable)


@pytest.mark.parametrize("name, params", [("ma", ()), ("stddev", ()), ("hhvbars", ()), ("quantile", (0.5,)), ("rank", ()),
                                          ("lwma", ()), ("weighted_delay", ()), ("entropy", (4,)), ("max_drawdown", ()),
                                          ("min_max_diff", ()), ("count_nans", ()), ("resi", ())])
@pytest.mark.parametrize("start, end", [(20, 0), (-7, 0), (5, -30)])
def test_start_reads_the_warm_up(name, params, start, end, dtype):
    """Positions before start are read as warm-up; the result equals the whole series' result
    inside the evaluated range and NaN outside."""
    x = panel(dtype)
    whole = getattr(veva, name)(x, D, *params, min_periods=2)
    got = getattr(veva, name)(x, D, *params, min_periods=2, start=start, end=end)
    inside = np.zeros(x.shape[1], bool)
    inside[slice(start, end or None)] = True
    assert np.array_equal(got[:, inside], whole[:, inside], equal_nan=True)
    assert (got[:, ~inside] != got[:, ~inside]).all()


def test_nan_at_the_current_position():
    """A window statistic is given at a NaN position (pandas' rule); a value about the current
    observation (z-score, rank, residual) is not."""
    x = np.array([1.0, 2.0, 4.0, np.nan, 8.0])
    assert veva.ma(x, 3, min_periods=2)[3] == 3.0
    assert veva.hhvbars(x, 3, min_periods=1)[3] == 1.0
    assert veva.lwma(x, 3, min_periods=2)[3] == (2.0 + 2 * 4.0) / 3
    for name in ("zscore", "rank", "resi"):
        assert np.isnan(getattr(veva, name)(x, 3, min_periods=1)[3])


def test_containers_and_out(dtype):
    x = panel(dtype)
    df = pd.DataFrame(x.T)
    got = veva.stddev(df, D, min_periods=2)
    assert isinstance(got, pd.DataFrame)
    want = veva.stddev(x, D, min_periods=2)
    assert np.array_equal(got.to_numpy().T, want, equal_nan=True)
    out = np.empty_like(x)
    assert veva.stddev(x, D, min_periods=2, out=out) is out
    assert np.array_equal(out, want, equal_nan=True)


@pytest.mark.parametrize("name", ["ma", "var", "hhv", "rank", "cov"])
def test_none_is_the_default_bit_for_bit(name, dtype):
    x = panel(dtype)
    args = (x, _other(x)) if name == "cov" else (x,)
    f = getattr(veva, name)
    for options in ({}, {"skip_nan": True}, {"strict": True}):
        assert np.array_equal(f(*args, D, min_periods=None, **options), f(*args, D, **options), equal_nan=True)


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda x: veva.ema(x, 5, min_periods=2), TypeError, "not to ema"),
        (lambda x: veva.ref(x, 5, min_periods=2), TypeError, "not to ref"),
        (lambda x: veva.cc_rank(x, min_periods=2), TypeError, "not to cc_rank"),
        (lambda x: veva.ma(x, 5, min_periods=6), ValueError, "at most periods (5), got 6"),
        (lambda x: veva.ma(x, 5, min_periods=0), ValueError, "at least 1, got 0"),
        (lambda x: veva.ma(x, 5, min_periods=-1), ValueError, "at least 1, got -1"),
        (lambda x: veva.ma(x, 5, min_periods=2.0), TypeError, "min_periods must be an int"),
        (lambda x: veva.ma(x, 5, min_periods=2, skip_nan=True), ValueError, "skip_nan=True"),
        (lambda x: veva.var(x, 5, min_periods=2, strict=True), ValueError, "strict=True"),
        (lambda x: veva.ma(x, 10**18, min_periods=10**18 + 1), ValueError, "at most periods"),
        (lambda x: veva.slope(x, 5, min_periods=2, stable=True), ValueError, "stable=True"),
        (lambda x: veva.resi(x, 5, min_periods=2, stable=True), ValueError, "stable=True"),
        (lambda x: veva.lwma(x, 5, min_periods=2, stable=True), ValueError, "stable=True"),
        (lambda x: veva.lwma(x, 5, min_periods=2, nans="zero"), ValueError, "cannot be combined"),
        (lambda x: veva.lwma(pd.DataFrame(x.T), 5, min_periods=2, nans="zero"), ValueError, "cannot be combined"),
        (lambda x: veva.count(x > 0, 0, min_periods=1), ValueError, "at most periods (0), got 1"),
    ],
)
def test_refusals(call, error, text):
    x = panel(np.float64)
    with pytest.raises(error, match=text.replace("(", r"\(").replace(")", r"\)")):
        call(x)


def test_huge_window():
    x = panel(np.float64)
    got = veva.ma(x, 10**18, min_periods=3)
    want = frame(x).expanding(min_periods=3).mean().to_numpy().T
    np.testing.assert_allclose(got, want, rtol=1e-12)


@pytest.mark.parametrize("name, within", [("ma", np.inf), ("stddev", np.nan), ("slope", np.nan), ("hhv", np.inf)])
def test_an_infinity_leaves_with_its_window(name, within, dtype):
    """A bad tick of +inf: windows holding it give the IEEE sum's value (NaN for dispersion and
    regression), later windows the values of the series without it."""
    x = panel(dtype)[:1].copy()
    x[0, 40] = np.inf
    got = getattr(veva, name)(x, D, min_periods=2)[0]
    clean = x.copy()
    clean[0, 40] = np.nan
    want = getattr(veva, name)(clean, D, min_periods=2)[0]
    held = got[40 : 40 + D]
    assert (held != held).all() if within != within else (held == within).all()
    rtol = 1e-9 if dtype == np.float64 else 1e-3
    np.testing.assert_allclose(got[40 + D :], want[40 + D :], rtol=rtol, atol=rtol * 100)


@pytest.mark.parametrize("name, method", [("var", "var"), ("stddev", "std")])
@pytest.mark.parametrize("k", [2, 3])
def test_ddof_counts_the_observed_window(name, method, k):
    """ddof's divisor n - ddof counts the valid observations of the last periods positions (from
    2 of them: a single value has no spread here, where pandas' ddof=0 gives 0)."""
    x = panel(np.float64)[:4]
    got = getattr(veva, name)(x, D, ddof=0, min_periods=k)
    want = getattr(frame(x).rolling(D, min_periods=k), method)(ddof=0).to_numpy().T
    assert np.array_equal(got != got, want != want)
    np.testing.assert_allclose(got[want == want], want[want == want], rtol=1e-9)
