"""cov, corr2, regbeta, regresi: rolling statistics over the valid pairs of two series, and the
multi-input binding they share with beta and alpha."""

import numpy as np
import pytest

import _veva
from entry_reference import entry_rolling_reference, random_layout
from kernel_call import call
from reference import assert_same, random_series

nan = np.nan


def eps(dt):
    return dt(np.finfo(dt).eps)


class CrossSums:
    def __init__(self, dt):
        self.dt = dt
        self.sx = self.sy = self.sxy = self.sxx = self.syy = dt(0)

    def enter(self, x, y):
        self.sx, self.sy, self.sxy = self.sx + x, self.sy + y, self.sxy + x * y
        self.sxx, self.syy = self.sxx + x * x, self.syy + y * y

    def leave(self, x, y):
        self.sx, self.sy, self.sxy = self.sx - x, self.sy - y, self.sxy - x * y
        self.sxx, self.syy = self.sxx - x * x, self.syy - y * y

    def co_moment(self, n):
        return self.sxy - (self.sx * self.sy) / n


class Cov(CrossSums):
    def value(self, n, x, y):
        n = self.dt(n)
        return self.co_moment(n) / (n - self.dt(1)) if n >= 2 else nan


class Corr2(CrossSums):
    def value(self, n, x, y):
        dt, n = self.dt, self.dt(n)
        vx = max(self.sxx - (self.sx * self.sx) / n, dt(0))
        vy = max(self.syy - (self.sy * self.sy) / n, dt(0))
        d = np.sqrt(vx * vy)  # IEEE square root, correctly rounded like the C library's
        return self.co_moment(n) / d if d > eps(dt) and n > 1 else nan


class Regression(CrossSums):
    """Sums of y (first input) on the regressor x (second input)."""

    def enter(self, y, x):
        super().enter(x, y)

    def leave(self, y, x):
        super().leave(x, y)

    def slope(self, n):
        dxx = self.sxx - (self.sx * self.sx) / n
        return self.co_moment(n) / dxx if abs(dxx) > eps(self.dt) else nan


class RegBeta(Regression):
    def value(self, n, y, x):
        return self.slope(self.dt(n)) if n >= 2 else nan


class RegResi(Regression):
    def value(self, n, y, x):
        n = self.dt(n)
        if n < 2:
            return nan
        b = self.slope(n)
        return (y - self.sy / n) - b * (x - self.sx / n) if b == b else nan


ACCUMULATORS = {"cov": Cov, "corr2": Corr2, "regbeta": RegBeta, "regresi": RegResi}


def reference(name, a, b, periods, dtype, flags=0, start=0, end=0, groups=0):
    r = np.empty(len(a), dtype=dtype)
    if periods < 2:
        r[:] = nan
        return r
    return entry_rolling_reference(lambda: ACCUMULATORS[name](dtype), r, [a, b], periods, flags, start, end, groups,
                                   partial=False)


def assert_near(actual, expected):
    """NaN exactly where expected; values within a few units of the dtype's precision (for table
    values written in decimal)."""
    expected = np.asarray(expected, dtype=actual.dtype)
    assert np.array_equal(np.isnan(actual), np.isnan(expected)), (actual, expected)
    np.testing.assert_allclose(actual, expected, rtol=8 * np.finfo(actual.dtype).eps, atol=0, equal_nan=True)


X4, Y4 = [1, 2, 3, 4], [2, 4, 6, 8]
XN, YN = [1, 2, nan, 4, 5, 7], [1, 3, 2, nan, 6, 8]


@pytest.mark.parametrize("flags", [0, 1, 2, 3])
@pytest.mark.parametrize(
    "name, a, b, expected",
    [
        ("cov", X4, Y4, [nan, 1, 1, 1]),
        ("corr2", X4, Y4, [nan, 1, 1, 1]),
        ("regbeta", Y4, X4, [nan, 2, 2, 2]),  # y on x: the dependent series comes first
        ("regresi", Y4, X4, [nan, 0, 0, 0]),
        ("regbeta", X4, Y4, [nan, 0.5, 0.5, 0.5]),
    ],
)
def test_perfect_line(name, a, b, expected, flags, dtype):
    assert_same(call(name, a, b, 2, dtype=dtype, flags=flags), expected)


@pytest.mark.parametrize(
    "name, a, b, periods, ctx, expected",
    [
        # Every full window of three positions holds an invalid pair (one NaN is enough).
        ("cov", XN, YN, 3, {"flags": 0}, [nan] * 6),
        ("cov", XN, YN, 3, {"flags": 2}, [nan] * 6),
        ("cov", XN, YN, 3, {"flags": 3}, [nan] * 6),
        # The valid-pair window skips both half-NaN pairs: position 4 holds pairs 0, 1, 4.
        ("cov", XN, YN, 3, {"flags": 1}, [nan, 1, nan, nan, 31 / 6, 19 / 3]),
        ("regbeta", YN, XN, 3, {"flags": 1}, [nan, 2, nan, nan, 31 / 26, 1]),
        # Position 2 uses position 1 as warm-up; the valid-pair window starts at s.
        ("cov", [1, 2, 3, 4], [1, 3, 2, 5], 2, {"start": 2}, [nan, nan, -0.5, 1.5]),
        ("cov", [1, 2, 3, 4], [1, 3, 2, 5], 2, {"start": 2, "flags": 1}, [nan, nan, nan, 1.5]),
        ("cov", [1, 2, 3, 4], [1, 3, 2, 5], 2, {"end": 3}, [nan, 1, -0.5, nan]),
        ("cov", [1, 2, 3, 4], [1, 3, 2, 5], 2, {"end": 3, "flags": 1}, [nan, 1, -0.5, nan]),
        # A constant regressor: no line, no correlation; the covariance is 0.
        ("cov", [5, 5, 5], [1, 2, 3], 3, {}, [nan, nan, 0]),
        ("corr2", [5, 5, 5], [1, 2, 3], 3, {}, [nan, nan, nan]),
        ("corr2", [1, 2, 3], [5, 5, 5], 3, {}, [nan, nan, nan]),
        ("regbeta", [1, 2, 3], [5, 5, 5], 3, {}, [nan, nan, nan]),
        ("regresi", [1, 2, 3], [5, 5, 5], 3, {}, [nan, nan, nan]),
        ("regbeta", [5, 5, 5], [1, 2, 3], 3, {}, [nan, nan, 0]),  # a constant dependent series is fine
        # Longer than the series: only the valid-pair window yields partial windows.
        ("cov", X4, Y4, 9, {"flags": 0}, [nan] * 4),
        ("cov", X4, Y4, 9, {"flags": 2}, [nan] * 4),
        ("cov", X4, Y4, 9, {"flags": 3}, [nan] * 4),
        ("cov", X4, Y4, 9, {"flags": 1}, [nan, 1, 2, 10 / 3]),
        ("cov", X4, Y4, 10**18, {"flags": 1}, [nan, 1, 2, 10 / 3]),  # huge periods allocate nothing
        ("cov", X4, Y4, 10**18, {"flags": 0}, [nan] * 4),
        # Series split: two series of three, each with its own window.
        ("cov", [1, 2, 3, 1, 2, 4], [1, 2, 3, 3, 2, 1], 2, {"groups": 2}, [nan, 0.5, 0.5, nan, -0.5, -1]),
    ],
)
def test_cases(name, a, b, periods, ctx, expected, dtype):
    assert_near(call(name, a, b, periods, dtype=dtype, **ctx), expected)


@pytest.mark.parametrize("name", ACCUMULATORS)
@pytest.mark.parametrize("periods", [0, 1])
@pytest.mark.parametrize("flags", [0, 1, 2, 3])
def test_fewer_than_two_periods_is_all_nan(name, periods, flags, dtype):
    assert_same(call(name, X4, Y4, periods, dtype=dtype, flags=flags), [nan] * 4)


@pytest.mark.parametrize("name", ACCUMULATORS)
def test_strict_alone_is_the_positional_window(name, dtype):
    rng = np.random.default_rng(11)
    a, b = random_series(rng, 60, dtype, 0.1), random_series(rng, 60, dtype, 0.1)
    assert_same(call(name, a, b, 4, dtype=dtype, flags=2), call(name, a, b, 4, dtype=dtype, flags=0))


@pytest.mark.parametrize("flags", [0, 1, 2, 3])
@pytest.mark.parametrize("name", ACCUMULATORS)
@pytest.mark.parametrize("seed", range(8))
def test_random_against_reference(name, flags, seed, dtype):
    rng = np.random.default_rng(seed)
    n, ctx = random_layout(rng, flags)
    a = random_series(rng, n, dtype, nan_share=0.15, inf_share=0.03 if seed == 4 else 0, ties=seed == 3)
    b = random_series(rng, n, dtype, nan_share=0.15, ties=seed == 3)
    periods = int(rng.integers(2, 7))
    assert_same(call(name, a, b, periods, dtype=dtype, **ctx), reference(name, a, b, periods, dtype, **ctx))


@pytest.mark.parametrize("flags", [0, 2])
@pytest.mark.parametrize("name", ACCUMULATORS)
@pytest.mark.parametrize("groups, n", [(16, 16 * 12), (19, 19 * 11 + 7), (40, 40 * 3 + 2)])
def test_many_series_against_reference(name, groups, n, flags, dtype):
    """Enough series that they run in lockstep blocks, plus leftovers and a shorter last series:
    pairs with one NaN, infinities, constant windows."""
    rng = np.random.default_rng(groups + n)
    a = random_series(rng, n, dtype, nan_share=0.1, inf_share=0.02)
    b = random_series(rng, n, dtype, nan_share=0.1, ties=True)
    for periods, start, end in [(3, 0, 0), (5, 4, -2), (2, -5, 0), (0, 0, 0), (20, 1, 0)]:
        got = call(name, a, b, periods, dtype=dtype, start=start, end=end, groups=groups, flags=flags)
        assert_same(got, reference(name, a, b, periods, dtype, flags, start, end, groups))


@pytest.mark.parametrize("name", ["cov", "corr2", "regbeta"])
def test_long_positional_run_matches_numpy(name):
    """The running sums give the textbook statistics (an oracle of the formulas, not of the order
    of operations, hence the tolerance)."""
    rng = np.random.default_rng(5)
    a, b = rng.normal(size=300), rng.normal(size=300)
    got = call(name, a, b, 20)
    for i in range(19, 300, 37):
        wa, wb = a[i - 19 : i + 1], b[i - 19 : i + 1]
        want = {"cov": lambda: np.cov(wa, wb)[0, 1], "corr2": lambda: np.corrcoef(wa, wb)[0, 1],
                "regbeta": lambda: np.polyfit(wb, wa, 1)[0]}[name]()
        assert got[i] == pytest.approx(want, rel=1e-9, abs=1e-12)


def test_regresi_is_the_residual_about_the_fitted_line():
    rng = np.random.default_rng(6)
    y, x = rng.normal(size=50), rng.normal(size=50)
    got = call("regresi", y, x, 8)
    for i in range(7, 50, 9):
        slope, icpt = np.polyfit(x[i - 7 : i + 1], y[i - 7 : i + 1], 1)
        assert got[i] == pytest.approx(y[i] - (icpt + slope * x[i]), rel=1e-9, abs=1e-12)


@pytest.mark.parametrize(
    "lengths, reported",
    [((5, 5, 4), (5, 4)), ((5, 4, 5), (5, 4)), ((5, 6, 4), (5, 6)), ((4, 5, 5), (4, 5))],
)
def test_three_array_length_rule(lengths, reported):
    r, a, b = (np.full(k, 7.0) for k in lengths)
    with pytest.raises(ValueError, match=rf"^result length \({reported[0]}\) should be the same as as input "
                                         rf"length \({reported[1]}\)$"):
        _veva.cov(r, a, b, 2)
    assert (r == 7).all()


@pytest.mark.parametrize("name", ACCUMULATORS)
def test_series_of_no_element_is_an_internal_fault(name):
    _veva.set_ctx(groups=5)
    r, a, b = np.full(3, 7.0), np.ones(3), np.ones(3)
    with pytest.raises(BaseException, match="^chunk_size must not be zero$") as caught:
        getattr(_veva, name)(r, a, b, 1)  # periods below 2 still splits the arrays first
    assert not isinstance(caught.value, Exception)
    assert (r == 7).all()


def test_panel_matches_series_one_by_one(dtype):
    rng = np.random.default_rng(8)
    a, b = random_series(rng, 200 * 131, dtype, 0.05), random_series(rng, 200 * 131, dtype, 0.05)
    panel = call("corr2", a, b, 9, dtype=dtype, groups=200, flags=1, start=3)
    for k in range(0, 200, 23):
        part = slice(k * 131, (k + 1) * 131)
        assert_same(panel[part], call("corr2", a[part], b[part], 9, dtype=dtype, groups=1, flags=1, start=3))


# ---- the multi-input binding ----------------------------------------------------------------


def test_keywords_bind_like_positions():
    a, b = np.array([1.0, 2, 4, 3]), np.array([2.0, 1, 5, 7])
    r = np.empty(4)
    _veva.regbeta(periods=3, x=b, y=a, r=r)
    assert_same(r, call("regbeta", a, b, 3))


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: (np.empty(8)[::2], np.ones(4), np.ones(4)), "failed to get mutable slice"),
        (lambda: (np.empty(4), np.ones(8)[::2], np.ones(4)), "failed to get slice"),
        (lambda: (np.empty(4), np.ones(4), np.ones(4)[::-1]), "failed to get slice"),
        (lambda: (np.empty(8, np.float32)[::2], np.ones(4, np.float32), np.ones(4, np.float32)),
         "failed to get mutable slice"),
        (lambda: (np.empty(4, np.float32), np.ones(8, np.float32)[::2], np.ones(4, np.float32)),
         "failed to get slice"),
        (lambda: (np.empty(4), np.ones(4, np.float32), np.ones(4)), "invalid input"),
        (lambda: (np.empty(4), np.ones(4), [np.ones(4)]), "invalid input"),
        (lambda: (np.empty((2, 2)), np.ones((2, 2)), np.ones((2, 2))), "invalid input"),
        (lambda: (np.empty(4), np.ones(4, np.int64), np.ones(4)), "invalid input"),
        (lambda: ([np.empty(4)], [np.ones(4)], np.ones(4)), "invalid input"),
        (lambda: ([np.empty(4)], [np.ones(4), np.ones(4)], [np.ones(4)]), "length mismatch"),
        (lambda: ([np.empty(4), np.empty(4)], [np.ones(4), np.ones(4, np.float32)], [np.ones(4)] * 2),
         "invalid input list"),
        (lambda: ([np.empty(4)], [[1.0, 2.0]], [np.ones(4)]), "invalid input list"),
        (lambda: ([np.empty(8)[::2]], [np.ones(4)], [np.ones(4)]), "failed to get mutable slice"),
        (lambda: ([np.empty(4, np.float32)], [np.ones(4, np.float32)], [np.ones(8, np.float32)[::2]]),
         "failed to get slice"),
    ],
    ids=["strided r", "strided x", "reversed y", "strided r f32", "strided x f32", "mixed dtypes",
         "one list", "2-d", "integers", "two lists", "list lengths", "mixed list", "list of lists",
         "batch strided r", "batch strided y f32"],
)
def test_binding_messages(make, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        _veva.cov(*make(), 2)


def test_arrays_of_one_element_pass_the_layout_check():
    r = np.full(2, 7.0)[::2]  # strided, but a single element
    _veva.cov(r, np.ones(1), np.ones(1), 2)
    assert r[0] != r[0]


@pytest.mark.parametrize("periods, error", [(-1, OverflowError), (2**64, OverflowError), (2.5, TypeError)])
def test_periods_conversion(periods, error):
    with pytest.raises(error) as caught:
        _veva.cov(np.empty(3), np.ones(3), np.ones(3), periods)
    if error is TypeError:
        assert str(caught.value).startswith("argument 'periods': ")


def test_same_array_for_both_inputs():
    x = np.array([1.0, 3, 2, 5])
    r = np.empty(4)
    _veva.corr2(r, x, x, 3)
    assert_near(r, [nan, nan, 1, 1])


@pytest.mark.parametrize("clash", ["r is x", "read-only r"])
def test_borrow_refusals_are_internal_faults(clash):
    x, y = np.ones(4), np.ones(4)
    r = x if clash == "r is x" else np.full(4, 7.0)
    r.flags.writeable = clash != "read-only r"
    with pytest.raises(BaseException) as caught:
        _veva.cov(r, x, y, 2)
    assert not isinstance(caught.value, Exception)


def test_batch_raises_the_lowest_failure_and_keeps_other_results():
    r = [np.full(4, 7.0), np.full(4, 7.0), np.full(3, 7.0)]
    a = [np.ones(4), np.ones(5), np.ones(2)]
    b = [np.arange(4.0), np.ones(4), np.ones(3)]
    with pytest.raises(ValueError, match=r"^result length \(4\) should be the same as as input length \(5\)$"):
        _veva.beta(r, a, b, 3)
    assert_same(r[0], [nan, 0, 0, 0])  # computed, although the call raised
