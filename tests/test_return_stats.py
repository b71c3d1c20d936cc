"""beta, alpha, sharpe, max_drawdown: rolling return statistics with their period checks and
their NaN-skipping modes (a backward scan, or NaNs ignored inside the positional span)."""

import numpy as np
import pytest

import _veva
from entry_reference import entry_rolling_reference, random_layout, scan_back_reference
from kernel_call import call
from reference import SKIP_NAN, STRICT, assert_same, is_valid, random_series, run_frame

nan = np.nan


class BenchmarkSums:
    def __init__(self, dt):
        self.dt = dt
        self.sa = self.sb = self.sbb = self.sab = dt(0)

    def enter(self, a, b):
        self.sa, self.sb, self.sbb, self.sab = self.sa + a, self.sb + b, self.sbb + b * b, self.sab + a * b

    def leave(self, a, b):
        self.sa, self.sb, self.sbb, self.sab = self.sa - a, self.sb - b, self.sbb - b * b, self.sab - a * b

    def beta(self, n):
        d = self.sbb * n - self.sb * self.sb
        return (self.sab * n - self.sb * self.sa) / d if d != 0 else nan


class Beta(BenchmarkSums):
    def value(self, n, a, b):
        return self.beta(self.dt(n)) if n >= 2 else nan


class Alpha(BenchmarkSums):
    def value(self, n, a, b):
        n = self.dt(n)
        return (self.sa - self.sb * self.beta(n)) / n if n >= 2 else nan


class Sharpe:
    def __init__(self, dt):
        self.dt, self.s, self.q = dt, dt(0), dt(0)

    def enter(self, v):
        self.s, self.q = self.s + v, self.q + v * v

    def leave(self, v):
        self.s, self.q = self.s - v, self.q - v * v

    def value(self, n, v):
        if n < 2:
            return nan
        n = self.dt(n)
        m = self.s / n
        var = self.q / n - m * m
        return nan if var <= 0 else m / np.sqrt(var)  # IEEE square root: exact match


ACCUMULATORS = {"beta": Beta, "alpha": Alpha, "sharpe": Sharpe}
PAIRED = {"beta", "alpha"}


def reference(name, inputs, periods, dt, flags=0, start=0, end=0, groups=0):
    r = np.empty(len(inputs[0]), dtype=dt)
    args = (lambda: ACCUMULATORS[name](dt), r, inputs, periods, flags, start, end, groups)
    return scan_back_reference(*args) if flags & SKIP_NAN else entry_rolling_reference(*args)


def drawdown_reference(x, periods, dt, flags=0, start=0, end=0, groups=0):
    """The walk over the window max(0, i - p + 1) .. i, as defined."""
    strict, skip = bool(flags & STRICT), bool(flags & SKIP_NAN)

    def series(rs, s, e, xs):
        for i in range(s, e):
            window = list(xs[max(0, i - periods + 1) : i + 1])
            if (strict and i - s + 1 < periods) or not is_valid(xs[i]):
                continue
            if not skip and not all(is_valid(v) for v in window):
                continue
            values = [v for v in window if is_valid(v)]
            peak, result = values[0], dt(0)
            for v in values:
                peak = max(peak, v)
                d = (v - peak) / peak
                if d < result:
                    result = d
            rs[i] = result

    with np.errstate(all="ignore"):
        return run_frame(series, np.empty(len(x), dtype=dt), x, start=start, end=end, groups=groups)


def assert_near(actual, expected):
    expected = np.asarray(expected, dtype=actual.dtype)
    assert np.array_equal(np.isnan(actual), np.isnan(expected)), (actual, expected)
    np.testing.assert_allclose(actual, expected, rtol=8 * np.finfo(actual.dtype).eps, atol=0, equal_nan=True)


ASSET, BENCH = [3, 5, 7, 9], [1, 2, 3, 4]
PRICES = [100, 110, 99, 105, 120, 90]
SHARPE_123 = 2 / np.sqrt(2 / 3)


@pytest.mark.parametrize(
    "name, inputs, periods, ctx, expected",
    [
        ("beta", [ASSET, BENCH], 3, {"flags": 0}, [nan, 2, 2, 2]),  # position 1: the two-pair window
        ("alpha", [ASSET, BENCH], 3, {"flags": 0}, [nan, 1, 1, 1]),
        ("beta", [ASSET, BENCH], 3, {"flags": 2}, [nan, nan, 2, 2]),
        ("alpha", [ASSET, BENCH], 3, {"flags": 2}, [nan, nan, 1, 1]),
        ("beta", [ASSET, BENCH], 3, {"flags": 1}, [nan, 2, 2, 2]),
        ("alpha", [ASSET, BENCH], 3, {"flags": 3}, [nan, nan, 1, 1]),
        ("beta", [ASSET, [2, 2, 2, 2]], 3, {}, [nan] * 4),  # constant benchmark
        ("alpha", [ASSET, [2, 2, 2, 2]], 3, {"flags": 1}, [nan] * 4),
        # The scan reaches back over positions 1 and 2, before the range; the positional window warms up.
        ("beta", [[1, 2, 3, 5], BENCH], 3, {"start": 3, "flags": 1}, [nan, nan, nan, 1.5]),
        ("beta", [[1, 2, 3, 5], BENCH], 3, {"start": 3, "flags": 0}, [nan, nan, nan, 1.5]),
        ("beta", [[1, 2, 3, 5], BENCH], 3, {"start": 3, "flags": 3}, [nan, nan, nan, 1.5]),
        # One NaN invalidates the pair: the scan passes over it, the positional window is blocked.
        ("beta", [[1, nan, 3, 5, 7], [1, 2, 3, 4, 5]], 3, {"flags": 1}, [nan, nan, 1, 9 / 7, 2]),
        ("beta", [[1, nan, 3, 5, 7], [1, 2, 3, 4, 5]], 3, {"flags": 3}, [nan, nan, nan, nan, 2]),
        ("beta", [[1, nan, 3, 5, 7], [1, 2, 3, 4, 5]], 3, {"flags": 0}, [nan, nan, nan, nan, 2]),
        ("sharpe", [[1, 2, 3]], 3, {}, [nan, 3, SHARPE_123]),
        ("sharpe", [[1, nan, 2, 3]], 3, {"flags": 1}, [nan, nan, 3, SHARPE_123]),
        ("sharpe", [[1, nan, 2, 3]], 3, {"flags": 3}, [nan] * 4),
        ("sharpe", [[1, nan, 2, 3]], 3, {"flags": 0}, [nan] * 4),
        ("sharpe", [[1, nan, 2, 3]], 2, {"flags": 0}, [nan, nan, nan, 5]),
        ("sharpe", [[4, 4, 4]], 3, {}, [nan] * 3),  # constant returns
        ("sharpe", [[1, 2, 3, 4]], 2, {"end": 3}, [nan, 3, 5, nan]),
        ("sharpe", [[1, 2, 3, 1, 2, 4]], 2, {"groups": 2}, [nan, 3, 5, nan, 3, 3]),
        # Longer than the series: partial windows from position 1 on, none when strict.
        ("beta", [ASSET, BENCH], 10**18, {"flags": 0}, [nan, 2, 2, 2]),
        ("beta", [ASSET, BENCH], 10**18, {"flags": 1}, [nan, 2, 2, 2]),
        ("beta", [ASSET, BENCH], 10**18, {"flags": 2}, [nan] * 4),
        ("sharpe", [[1, 2, 3]], 10**18, {"flags": 3}, [nan] * 3),
    ],
)
def test_cases(name, inputs, periods, ctx, expected, dtype):
    assert_near(call(name, *inputs, periods, dtype=dtype, **ctx), expected)


@pytest.mark.parametrize(
    "x, periods, ctx, expected",
    [
        (PRICES, 3, {}, [0, 0, -0.1, -0.1, 0, -0.25]),
        (PRICES, 3, {"flags": 2}, [nan, nan, -0.1, -0.1, 0, -0.25]),
        (PRICES, 3, {"flags": 2, "start": 2}, [nan, nan, nan, nan, 0, -0.25]),  # counted from s
        (PRICES, 3, {"start": 3}, [nan, nan, nan, -0.1, 0, -0.25]),  # the window reaches before s
        ([100, nan, 80, 90], 3, {"flags": 0}, [0, nan, nan, nan]),
        ([100, nan, 80, 90], 3, {"flags": 1}, [0, nan, -0.2, 0]),
        ([100, nan, 80, 90], 3, {"flags": 3}, [nan, nan, -0.2, 0]),
        (PRICES, 1, {}, [0] * 6),
        (PRICES, 10**18, {}, [0, 0, -0.1, -0.1, -0.1, -0.25]),
        (PRICES, 10**18, {"flags": 2}, [nan] * 6),
        ([0, 0, -1], 3, {}, [0, 0, -np.inf]),  # a zero peak: 0/0 changes nothing, -1/0 is -inf
        ([-0.0, 0, -1], 3, {}, [0, 0, 0]),  # max(-0, 0) keeps -0: -1/-0 is +inf, not a fall
        ([np.inf, 5, 1], 3, {}, [0, 0, 0]),  # below an infinite peak every fraction is NaN
        ([1, 5, -np.inf], 3, {}, [0, 0, -np.inf]),
        ([-2, -1, -4], 3, {}, [0, 0, 0]),  # a fall divided by a negative peak is positive: never the deepest
        (PRICES, 3, {"groups": 2}, [0, 0, -0.1, 0, 0, -0.25]),
    ],
)
def test_max_drawdown_cases(x, periods, ctx, expected, dtype):
    assert_near(call("max_drawdown", x, periods, dtype=dtype, **ctx), expected)


@pytest.mark.parametrize(
    "name, arrays, least",
    [("beta", 3, 2), ("alpha", 3, 2), ("sharpe", 2, 2), ("max_drawdown", 2, 1)],
)
def test_period_checks(name, arrays, least):
    for periods in range(least):
        r = np.full(4, 7.0)
        with pytest.raises(ValueError, match=rf"^invalid period: {name} requires periods >= {least}, got {periods}$"):
            getattr(_veva, name)(r, *[np.ones(4)] * (arrays - 1), periods)
        assert (r == 7).all()
        with pytest.raises(ValueError, match="^invalid period: "):  # before the series split
            getattr(_veva, name)(np.empty(0), *[np.empty(0)] * (arrays - 1), periods)


@pytest.mark.parametrize("name, arrays", [("beta", 3), ("alpha", 3), ("sharpe", 2), ("max_drawdown", 2)])
def test_lengths_are_checked_before_periods(name, arrays):
    with pytest.raises(ValueError, match=r"^result length \(4\) should be the same as as input length \(5\)$"):
        getattr(_veva, name)(np.empty(4), *[np.ones(5)] * (arrays - 1), 0)


@pytest.mark.parametrize("lengths, reported", [((5, 5, 4), (5, 4)), ((5, 3, 4), (5, 3))])
def test_benchmark_length(lengths, reported):
    r, a, b = (np.ones(k) for k in lengths)
    with pytest.raises(ValueError, match=rf"^result length \({reported[0]}\) should be the same as as input "
                                         rf"length \({reported[1]}\)$"):
        _veva.alpha(r, a, b, 2)


@pytest.mark.parametrize("name, arrays", [("beta", 3), ("sharpe", 2), ("max_drawdown", 2)])
def test_series_of_no_element_is_an_internal_fault(name, arrays):
    _veva.set_ctx(groups=4)
    with pytest.raises(BaseException, match="^chunk_size must not be zero$") as caught:
        getattr(_veva, name)(np.empty(3), *[np.ones(3)] * (arrays - 1), 2)
    assert not isinstance(caught.value, Exception)


@pytest.mark.parametrize("flags", [0, 1, 2, 3])
@pytest.mark.parametrize("name", ACCUMULATORS)
@pytest.mark.parametrize("seed", range(8))
def test_random_against_reference(name, flags, seed, dtype):
    rng = np.random.default_rng(seed)
    n, ctx = random_layout(rng, flags)
    inputs = [random_series(rng, n, dtype, nan_share=0.2, inf_share=0.03 if seed == 4 else 0, ties=seed == 3)
              for _ in range(2 if name in PAIRED else 1)]
    periods = int(rng.integers(2, 8))
    assert_same(call(name, *inputs, periods, dtype=dtype, **ctx), reference(name, inputs, periods, dtype, **ctx))


@pytest.mark.parametrize("flags", [0, 2])
@pytest.mark.parametrize("name", ACCUMULATORS)
@pytest.mark.parametrize("groups, n", [(16, 16 * 12), (19, 19 * 11 + 7), (40, 40 * 3 + 2)])
def test_many_series_against_reference(name, groups, n, flags, dtype):
    """Enough series that they run in lockstep blocks, plus leftovers and a shorter last series:
    partial windows, pairs with one NaN, infinities, constant windows."""
    rng = np.random.default_rng(groups + n)
    inputs = [random_series(rng, n, dtype, nan_share=0.1, inf_share=0.02 * (k == 0), ties=k == 1)
              for k in range(2 if name in PAIRED else 1)]
    for periods, start, end in [(3, 0, 0), (5, 4, -2), (2, -5, 0), (20, 1, 0)]:
        got = call(name, *inputs, periods, dtype=dtype, start=start, end=end, groups=groups, flags=flags)
        assert_same(got, reference(name, inputs, periods, dtype, flags, start, end, groups))


@pytest.mark.parametrize("flags", [0, 1, 2, 3])
@pytest.mark.parametrize("seed", range(8))
def test_max_drawdown_random_against_reference(flags, seed, dtype):
    rng = np.random.default_rng(seed)
    n, ctx = random_layout(rng, flags)
    if seed < 3:  # price-like levels
        x = (100 + np.cumsum(rng.normal(0, 5, n))).astype(dtype)
        x[rng.random(n) < 0.15] = nan
    else:  # small integers: zero and negative peaks, ties
        x = random_series(rng, n, dtype, nan_share=0.15, inf_share=0.05 if seed == 5 else 0, ties=True)
    periods = int(rng.integers(1, 9))
    assert_same(call("max_drawdown", x, periods, dtype=dtype, **ctx), drawdown_reference(x, periods, dtype, **ctx))


def test_long_window_matches_textbook_statistics():
    """An oracle of the formulas (not of the order of operations, hence the tolerance)."""
    rng = np.random.default_rng(7)
    a, b = rng.normal(size=300), rng.normal(size=300)
    got = {name: call(name, *([a, b] if name in PAIRED else [a]), 25) for name in ACCUMULATORS}
    for i in range(24, 300, 31):
        wa, wb = a[i - 24 : i + 1], b[i - 24 : i + 1]
        slope, icpt = np.polyfit(wb, wa, 1)
        assert got["beta"][i] == pytest.approx(slope, rel=1e-9)
        assert got["alpha"][i] == pytest.approx(icpt, rel=1e-9, abs=1e-12)
        assert got["sharpe"][i] == pytest.approx(wa.mean() / wa.std(), rel=1e-9)
