"""The accurate running sums (`stable=True` of the array face): accuracy against exact rational arithmetic on series where the plain one-pass sums
fail, and the same NaN, warm-up and flag rules as the plain kernels."""

import math

import numpy as np
import pytest

from exact_stats import STATS, TARGETS
from stable_stats import FLAG_SKIP_NAN, FLAG_STRICT, PAIRS, far_value_series, geometric_walk, relative_errors, run_stat

# weighted_delay rereads its window at every step: its plain arithmetic is already accurate
# (bench/bench_accuracy.py), so it has no accurate variant.
STABLE = [name for name in STATS if name != "weighted_delay"]
SLACK = 20  # the tests' bound: SLACK times the benchmark's target


def _inputs(name, n, level, rel, seed, gaps=0.0):
    x = geometric_walk(n, level, rel, seed, gaps)
    y = geometric_walk(n, level, rel, seed + 100, gaps) if name in PAIRS else None
    return x, y


def _worst(name, x, y, p, positions, flags=0, groups=1):
    """The worst error at the positions; with groups > 1, of the last of that many copies run
    together (the lockstep driver's lanes)."""
    xs, ys = np.tile(x, groups), None if y is None else np.tile(y, groups)
    out, _ = run_stat(name, xs, ys, p, stable=True, flags=flags, groups=groups)
    errors = relative_errors(name, out[-len(x) :], x, y, p, positions, skip_nan=bool(flags & FLAG_SKIP_NAN))
    assert errors, "no position counted"
    return max(errors.values())


@pytest.mark.parametrize("name", STABLE)
def test_accuracy_against_exact_arithmetic(name):
    # High levels with tiny relative moves (the plain sums lose every digit there), a lower level
    # with larger moves, and gapped series in both windows (positional ones in the lockstep
    # lanes, where NaN passes as a blank); the first full windows (whose sums began at anchor 0)
    # and late positions of long series.
    bound = SLACK * TARGETS[STATS[name][2]]
    n = 6000
    positions = [*range(0, 700, 11), *range(n - 400, n, 37)]
    cases = [(1e8, 1e-9, 0.0, 0, 1), (1e8, 1e-9, 0.0, 0, 8), (1e2, 1e-3, 0.0, 0, 1), (1e4, 1e-6, 0.01, FLAG_SKIP_NAN, 1),
             (1e6, 1e-8, 0.002, 0, 8)]
    for level, rel, gaps, flags, groups in cases:
        x, y = _inputs(name, n, level, rel, seed=7, gaps=gaps)
        for p in (5, 20, 250):
            worst = _worst(name, x, y, p, positions, flags, groups)
            assert worst <= bound, (level, rel, flags, groups, p, worst)


@pytest.mark.parametrize("name", ["var", "kurtosis", "cov", "alpha", "slope", "lwma"])
def test_accuracy_recovers_after_a_jump_in_level(name):
    # A split or a bad tick: 1e8 then 1e2. The old level's rounding must not stay in the sums.
    n, p = 3000, 20
    x, y = _inputs(name, n, 1e8, 1e-9, seed=3)
    x[n // 2 :] *= 1e-6
    if y is not None:
        y[n // 2 :] *= 1e-6
    positions = range(n // 2 + 2 * p + 40, n, 53)
    for groups in (1, 8):  # one series alone, or eight in lockstep
        assert _worst(name, x, y, p, positions, groups=groups) <= SLACK * TARGETS[STATS[name][2]], groups


@pytest.mark.parametrize("name", STABLE)
def test_lanes_whose_values_begin_late(name):
    # Series in lockstep whose leading NaN runs end at different positions, at a high level with
    # tiny moves: each lane's sums must be accurate from its first full window on, whatever the
    # other lanes did meanwhile.
    n, p, groups = 700, 20, 8
    x, y = _inputs(name, n, 1e8, 1e-9, seed=11)
    xs, ys = np.tile(x, groups), None if y is None else np.tile(y, groups)
    starts = [0, 3, 21, 50, 77, 130, 301, 455]
    for g, start in enumerate(starts):
        xs[g * n : g * n + start] = np.nan
    out, _ = run_stat(name, xs, ys, p, stable=True, groups=groups)
    for g, start in enumerate(starts):
        xg = xs[g * n : (g + 1) * n]
        errors = relative_errors(name, out[g * n : (g + 1) * n], xg, y, p, range(start + p - 1, min(n, start + p + 80)))
        assert errors and max(errors.values()) <= SLACK * TARGETS[STATS[name][2]], (start, max(errors.values()))


def _awkward_panel(dtype, series, length, seed):
    """Series around 1 with NaN gaps, leading NaNs and lone real zeros (never two in a row, so
    that no window is constant, where the plain sums leave a residue the accurate ones do not)."""
    rng = np.random.default_rng(seed)
    x = rng.normal(1.0, 0.5, (series, length))
    x[rng.random((series, length)) < 0.05] = np.nan
    x[:, ::3][rng.random((series, (length + 2) // 3)) < 0.1] = 0.0
    x[1, :40] = np.nan
    x[3, 100:140] = np.nan
    return x.astype(dtype).ravel()


@pytest.mark.parametrize("name", STABLE)
def test_windows_with_real_zeros(name):
    # A zero entering the lockstep driver looks like a NaN lane's blank: the accurate sums must
    # still count it, alone among high values, in runs, and in windows of zeros only. (A zero
    # that has left leaves a rounding residue of its own size until the next rebuild, as any
    # outlier does: those positions are not asked for.)
    n, spacing = 1500, 211
    x, y = _inputs(name, n, 1e4, 1e-4, seed=5)
    x[::spacing] = x[700:780] = 0.0
    if y is not None:  # zeros alone (x = 0 or y = 0) and in blank pairs (both 0)
        y[::2 * spacing] = y[100 :: 2 * spacing] = y[700:780] = 0.0
    zeros = (x == 0) if y is None else (x == 0) | (y == 0)
    for p in (5, 20):
        left_lately = np.convolve(zeros, np.ones(p + 40), mode="full")[: n + p] > 0  # a zero left within p + 40 steps
        positions = [i for i in range(p, n) if not left_lately[i - p]]
        for groups in (1, 8):  # one series alone, or eight in lockstep
            xs, ys = np.tile(x, groups), None if y is None else np.tile(y, groups)
            out, _ = run_stat(name, xs, ys, p, stable=True, groups=groups)
            errors = relative_errors(name, out[-n:], x, y, p, positions)
            assert len(errors) > 100 and max(errors.values()) <= SLACK * TARGETS[STATS[name][2]], (p, groups)


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("name", STABLE)
def test_same_rules_and_values_as_the_plain_sums(name, dtype):
    # On well-conditioned data the plain sums are accurate too: both modes must output at the
    # same positions (windows, warm-up, flags) and agree to the type's precision. Nine series:
    # blocks of the lockstep driver and single series both run; real zeros and NaNs mix.
    series, length = 9, 300
    x = _awkward_panel(dtype, series, length, 1)
    y = _awkward_panel(dtype, series, length, 2) if name in PAIRS else None
    # Tolerances of the plain sums' error here: a window of equal values leaves them a rounding
    # residue whose square root (a standard deviation) is near 1e-8 where the accurate one is 0.
    rtol = 1e-7 if dtype == np.float64 else 1e-2
    cases = [(flags, p, {}) for flags in (0, FLAG_SKIP_NAN, FLAG_STRICT, FLAG_SKIP_NAN | FLAG_STRICT) for p in (5, 30)]
    cases += [(flags, 30, {"start": 37, "end": -11}) for flags in (0, FLAG_STRICT)]  # warm-up before the range
    for flags, p, context in cases:
        plain, _ = run_stat(name, x, y, p, stable=False, flags=flags, groups=series, **context)
        stable, _ = run_stat(name, x, y, p, stable=True, flags=flags, groups=series, **context)
        np.testing.assert_array_equal(np.isnan(stable), np.isnan(plain), err_msg=f"flags {flags}, p {p}, {context}")
        if dtype == np.float32 and STATS[name][2] == "higher":
            continue  # the plain float32 sums have no digit left for the third and fourth moments
        scale = np.nanmax(np.abs(plain)) if np.isfinite(plain).any() else 1.0
        np.testing.assert_allclose(stable, plain, rtol=rtol, atol=rtol * scale, err_msg=f"flags {flags}, p {p}, {context}")


def test_exact_reference_is_exact():
    # The references themselves: a variance whose float one-pass form loses every digit.
    xs = [1e8 + 1, 1e8 + 2, 1e8 + 4]
    value, kappa = STATS["var"][0](xs)
    assert value == pytest.approx(7 / 3, rel=1e-15) and kappa == 1.0
    value, _ = STATS["kurtosis"][0]([1.0, 2.0, 3.0, 10.0])
    assert math.isclose(value, 3.228, rel_tol=1e-12)  # pandas agrees


def _market_row(n, seed, dtype):
    """A price series near 1e6 with cent moves, a NaN gap, a late start."""
    rng = np.random.default_rng(seed)
    x = 1e6 + np.cumsum(np.round(rng.normal(0, 3, n))) / 100
    x[:7] = np.nan
    x[90:94] = np.nan
    return x.astype(dtype)


def _neighbours(width, n, seed, dtype):
    """Series unlike the row: bad ticks, jumps in level, an inf, NaN runs, constant runs."""
    rng = np.random.default_rng(seed)
    x = 1e6 + np.cumsum(rng.normal(0, 0.05, (width, n)), axis=1)
    x[::2, 40] = 0.0  # a bad tick
    x[1::3, 120:] *= 1e-6  # a jump in level
    x[2::4, 60] = np.inf
    x[::5, 150:170] = np.nan
    x[3::4, 200:240] = 5.0  # a constant run
    x[1::2, 250] = 1e17
    return x.astype(dtype)


INDEPENDENCE_WIDTHS = (1, 3, 4, 5, 8, 9, 33)


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("name", STABLE)
def test_a_series_depends_on_its_own_values_only(name, dtype):
    # The same row alone and inside panels of many widths (lane blocks, leftovers), at every
    # place, whatever its neighbours hold: the same bits.
    n = 320
    row = _market_row(n, 1, dtype)
    other = _market_row(n, 2, dtype) if name in PAIRS else None
    for p, flags in [(5, 0), (20, 0), (20, FLAG_SKIP_NAN)]:
        alone, _ = run_stat(name, row, other, p, stable=True, flags=flags)
        for width in INDEPENDENCE_WIDTHS:
            panel = _neighbours(width, n, width, dtype)
            panel_b = None if other is None else _neighbours(width, n, width + 50, dtype)
            for place in sorted({0, width // 2, width - 1}):
                a = panel.copy()
                a[place] = row
                b = None
                if panel_b is not None:
                    b = panel_b.copy()
                    b[place] = other
                out, _ = run_stat(name, a, b, p, stable=True, flags=flags, groups=width)
                got = out.reshape(width, n)[place]
                np.testing.assert_array_equal(got, alone, err_msg=f"p {p}, flags {flags}, width {width}, place {place}")


def test_dask_chunks_of_instruments_give_the_numpy_bits():
    da = pytest.importorskip("dask.array")
    import veva

    n, width = 320, 9
    panel = _neighbours(width, n, 7, np.float64)
    panel[4] = _market_row(n, 1, np.float64)
    whole = veva.var(panel, 20, stable=True)
    for chunks in (1, 2, 4):
        lazy = veva.var(da.from_array(panel, chunks=(chunks, n)), 20, stable=True)
        np.testing.assert_array_equal(np.asarray(lazy.compute()), whole, err_msg=f"chunks {chunks}")


def _recovery_series(kind, n, seed, gaps):
    """Prices 1e6 ± cents with a bad tick (0.0) at n // 2, or a level 1e12 that drops to ~1 there;
    NaN gaps if asked. Returns the series and the position of the tick or jump."""
    t = n // 2
    x = far_value_series(kind, n, t, np.random.default_rng(seed))
    if gaps:
        x[t + 3 : t + 5] = np.nan
        x[t - 9] = np.nan
    return x, t




def _recovery_cases():
    for name in STABLE:
        for kind in ("tick", "jump"):
            for window_kind in ("positional", "positional with gaps", "valid values"):
                for p in (2, 5, 20):
                    if p == 2 and name in ("skewness", "kurtosis", "moment", "regresi"):
                        continue  # two values have no skew (a third moment of 0); two points lie on their line
                    yield pytest.param(name, kind, window_kind, p, id=f"{name}-{kind}-{window_kind}-{p}")


@pytest.mark.parametrize("name, kind, window_kind, p", list(_recovery_cases()))
def test_recovery_after_a_bad_tick_or_a_level_jump(name, kind, window_kind, p):
    # Once the far value has left the window (from t + p on), every value is within the target
    # of exact arithmetic: alone and in lanes beside other series, in both windows.
    n = 140
    x, t = _recovery_series(kind, n, 1, window_kind != "positional")
    y = _recovery_series("tick", n, 2, False)[0] if name in PAIRS else None
    flags = FLAG_SKIP_NAN if window_kind == "valid values" else 0
    for groups in (1, 5):
        worst = _worst(name, x, y, p, range(t + p, n), flags=flags, groups=groups)
        assert worst <= SLACK * TARGETS[STATS[name][2]], (groups, worst)


@pytest.mark.parametrize("name", sorted(PAIRS))
def test_recovery_when_the_second_input_ticks_as_the_first_tick_leaves(name):
    # x's bad tick leaves the valid-value window of 5 as y's enters, so the re-sum then takes in
    # y's tick, and the next anchor move may sit on it; when it leaves, deviating by 0 from that
    # anchor, the window must still be summed afresh (gaps decide where the windows fall).
    n, t = 800, 400
    rng = np.random.default_rng(5)
    x = far_value_series("tick", n, t, rng)
    x[rng.random(n) < 0.03] = np.nan
    rng = np.random.default_rng(6)
    y = far_value_series("tick", n, t + 7, rng)
    y[rng.random(n) < 0.03] = np.nan
    worst = _worst(name, x, y, 5, range(t + 12, t + 72), flags=FLAG_SKIP_NAN)
    assert worst <= SLACK * TARGETS[STATS[name][2]], worst


def test_recovery_cases_of_other_libraries():
    # Cases from the test suites of pandas, bottleneck and polars, in the default (accurate) mode.
    import veva

    var = veva.var(np.array([1e17, 1, 2, 2, 3, 1, 1]), 2)
    assert list(var[2:]) == [0.5, 0.0, 0.5, 2.0, 0.0]
    skew = veva.skewness(np.array([1e6, -1e6, 1, 2, 3, 4]), 4)
    assert skew[5] == 0.0
    assert (veva.skewness(np.full(15, 1.1), 10)[9:] == 0).all()
    assert veva.stddev(np.array([1e9 + 1, 1e9 + 2, 1e9 + 3]), 2)[2] == pytest.approx(math.sqrt(0.5), rel=1e-15)
    ma = veva.ma(np.array([0, 1, -9e33, 3, 4, 5, 6, 7, 8, 9.0]), 5)
    assert list(ma[7:]) == [5.0, 6.0, 7.0]


@pytest.mark.parametrize("power", [0, 200, 400, 505])
def test_corr2_of_huge_values_is_the_correlation_of_the_scaled_down_ones(power):
    # Scaling both inputs by a power of two scales every deviation, sum and spread exactly, so the
    # correlation keeps its bits while the spreads' product is finite; from 2**400 on (levels near
    # 1e126, spreads near 1e120) that product overflows and must not turn the correlation into 0:
    # its root is then taken as the product of the spreads' roots, one rounding apart.
    import veva

    rng = np.random.default_rng(8)
    x = 1e6 + np.cumsum(rng.normal(0, 0.01, (3, 300)), axis=1)
    y = 2e6 + np.cumsum(rng.normal(0, 0.01, (3, 300)), axis=1)
    scale = 2.0**power
    expected = veva.corr2(x, y, 10)
    got = veva.corr2(x * scale, y * scale, 10)
    assert np.isfinite(expected[:, 9:]).all()
    if power <= 200:
        np.testing.assert_array_equal(got, expected)
    else:
        np.testing.assert_allclose(got, expected, rtol=1e-15, atol=0)


@pytest.mark.parametrize("name", ["zscore", "skewness", "kurtosis"])
def test_a_small_spread_is_a_spread_and_a_constant_run_is_none(name):
    # float32 returns with a standard deviation of 3e-4 have a variance far below float32's
    # epsilon: the accurate sums still give their statistic (as float64 does on the same values);
    # a constant run after varying values gives exactly the vanishing-spread 0.
    import veva

    rng = np.random.default_rng(12)
    returns = rng.normal(0, 3e-4, (4, 400)).astype(np.float32)
    returns[:, 300:360] = np.float32(2e-4)  # a constant run
    got = getattr(veva, name)(returns, 20)
    want = getattr(veva, name)(returns.astype(np.float64), 20)
    varying = (slice(None), slice(19, 300))
    assert np.isfinite(got[varying]).all() and (got[varying] != 0).mean() > 0.99
    np.testing.assert_allclose(got[varying], want[varying], rtol=2e-2, atol=2e-3)
    constant = (slice(None), slice(319, 360))
    np.testing.assert_array_equal(got[constant], 0)
    np.testing.assert_array_equal(want[constant], 0)
