"""rsi, atr, macd, bbands and stoch against TA-Lib (called as the reference, one series at a
time in float64), on market-like panels in both dtypes: equal after TA-Lib's warm-up, within
1e-12 relative in float64 (macd's lines, differences of averages that cross 0, within 1e-12 of
the price level), loosely in float32; NaN rules and containers."""

from __future__ import annotations

import doctest

import numpy as np
import pytest

import veva

pd = pytest.importorskip("pandas")
talib = pytest.importorskip("talib")


def bars(dtype, n=300, instruments=4, seed=5):
    """High, low, close of cent prices: one instrument near 1e4, one with a flat stretch."""
    rng = np.random.default_rng(seed)
    level = np.array([100.0, 20.0, 1e4, 50.0])[:instruments, None]
    close = np.round(level * np.exp(rng.normal(0, 0.01, (instruments, n)).cumsum(axis=1)), 2)
    if instruments > 3 and n > 130:
        close[3, 100:130] = close[3, 99]  # no moves: RSI's 0/0, a stochastic range of 0
    spread = np.round(np.abs(rng.normal(0, 0.005, (2, instruments, n))) * level, 2)
    return [a.astype(dtype) for a in (close + spread[0], close - spread[1], close)]


def per_series(fn, *arrays, **params):
    """TA-Lib on each instrument (float64), outputs stacked as a list of panels."""
    rows = [fn(*(a[k].astype(np.float64) for a in arrays), **params) for k in range(arrays[0].shape[0])]
    rows = [r if isinstance(r, tuple) else (r,) for r in rows]
    return [np.stack([row[j] for row in rows]) for j in range(len(rows[0]))]


CASES = [
    ("rsi", lambda h, lo, c: veva.rsi(c, 14), lambda h, lo, c: per_series(talib.RSI, c, timeperiod=14), False),
    ("rsi-5", lambda h, lo, c: veva.rsi(c, 5), lambda h, lo, c: per_series(talib.RSI, c, timeperiod=5), False),
    ("atr", lambda h, lo, c: veva.atr(h, lo, c), lambda h, lo, c: per_series(talib.ATR, h, lo, c, timeperiod=14), False),
    ("atr-1", lambda h, lo, c: veva.atr(h, lo, c, 1), lambda h, lo, c: per_series(talib.ATR, h, lo, c, timeperiod=1), False),
    ("macd", lambda h, lo, c: veva.macd(c), lambda h, lo, c: per_series(talib.MACD, c), True),
    ("macd-5-3-4", lambda h, lo, c: veva.macd(c, 5, 3, 4),
     lambda h, lo, c: per_series(talib.MACD, c, fastperiod=5, slowperiod=3, signalperiod=4), True),
    ("bbands", lambda h, lo, c: veva.bbands(c),
     lambda h, lo, c: per_series(talib.BBANDS, c, timeperiod=5, nbdevup=2.0, nbdevdn=2.0, matype=0), False),
    ("bbands-20", lambda h, lo, c: veva.bbands(c, 20, 2.5, 1.5),
     lambda h, lo, c: per_series(talib.BBANDS, c, timeperiod=20, nbdevup=2.5, nbdevdn=1.5), False),
    ("stoch", lambda h, lo, c: veva.stoch(h, lo, c), lambda h, lo, c: per_series(talib.STOCH, h, lo, c), False),
    ("stoch-14-3-5", lambda h, lo, c: veva.stoch(h, lo, c, 14, 3, 5),
     lambda h, lo, c: per_series(talib.STOCH, h, lo, c, fastk_period=14, slowk_period=3, slowd_period=5), False),
]


@pytest.mark.parametrize("name, ours, theirs, crosses_zero", CASES, ids=[c[0] for c in CASES])
def test_equals_talib_after_its_warm_up(name, ours, theirs, crosses_zero, dtype):
    h, lo, c = bars(dtype)
    got = ours(h, lo, c)
    got = list(got) if isinstance(got, tuple) else [got]
    want = theirs(h, lo, c)
    assert len(got) == len(want)
    for g, w in zip(got, want):
        assert g.dtype == dtype and g.shape == c.shape
        after = w == w
        assert (after.sum(axis=1) > 100).all()  # the comparison covers most of each series
        assert (g[after] == g[after]).all(), f"{name}: NaN where TA-Lib has a value"
        g, w = g[after].astype(np.float64), w[after]
        if dtype == np.float64:
            scale = np.broadcast_to(c[:, None, :].max(axis=-1), after.shape)[after] if crosses_zero else np.abs(w)
            assert (np.abs(g - w) <= 1e-12 * np.maximum(scale, np.abs(w))).all(), name
        else:
            scale = np.broadcast_to(c.max(axis=-1, keepdims=True), after.shape)[after] if crosses_zero else np.abs(w)
            assert (np.abs(g - w) <= 2e-3 * np.maximum(scale, np.abs(w)) + 1e-2).all(), name


def test_late_listing_and_a_gap():
    """An instrument listed late starts at its own first full window; a NaN after the seed of a
    smoother makes the rest NaN (TA-Lib's rule), while windows of plain averages recover."""
    h, lo, c = bars(np.float64, n=120, instruments=2)
    c[1, :30] = h[1, :30] = lo[1, :30] = np.nan
    late = veva.rsi(c, 14)[1]
    want = talib.RSI(c[1, 30:], 14)
    np.testing.assert_allclose(late[30:], want, rtol=1e-12)
    assert (late[:44] != late[:44]).all()
    c[0, 60] = np.nan
    assert (veva.rsi(c, 14)[0, 60:] != veva.rsi(c, 14)[0, 60:]).all()
    upper = veva.bbands(c, 5).upper[0]
    assert (upper[60:65] != upper[60:65]).all() and (upper[65:] == upper[65:]).all()


def test_containers_and_axis():
    h, lo, c = bars(np.float64, n=80, instruments=3)
    days = pd.bdate_range("2024-01-01", periods=80)
    frame = pd.DataFrame(c.T, index=days, columns=["A", "B", "C"])
    got = veva.macd(frame)
    assert type(got).__name__ == "MACD" and got._fields == ("macd", "signal", "hist")
    assert isinstance(got.signal, pd.DataFrame) and got.signal.index.equals(days)
    np.testing.assert_array_equal(got.signal.to_numpy().T, veva.macd(c).signal)
    series = veva.stoch(pd.Series(h[0], name="h"), pd.Series(lo[0]), pd.Series(c[0]))
    assert isinstance(series.slowd, pd.Series) and series.slowd.name == "h"
    np.testing.assert_array_equal(veva.rsi(c.T, axis=0), veva.rsi(c).T)


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda c: veva.rsi(c, 1), ValueError, "periods must be at least 2, got 1"),
        (lambda c: veva.atr(c, c, c, 0), ValueError, "periods must be at least 1, got 0"),
        (lambda c: veva.macd(c, 12.0), TypeError, "fast must be an int"),
        (lambda c: veva.bbands(c, 5, np.nan), ValueError, "up must be finite"),
        (lambda c: veva.stoch(c, c[:, :-1], c), ValueError, "low must have the shape of high"),
        (lambda c: veva.rsi(c, 10**20), ValueError, "below 2\\*\\*63"),
    ],
)
def test_refusals(call, error, text):
    with pytest.raises(error, match=text):
        call(bars(np.float64, n=40)[2])


def test_huge_periods_give_nan():
    c = bars(np.float64, n=40)[2]
    assert (veva.rsi(c, 10**18) != veva.rsi(c, 10**18)).all()
    assert (veva.macd(c, 2, 10**18).macd != veva.macd(c, 2, 10**18).macd).all()


@pytest.mark.parametrize("name", ["rsi", "atr", "macd", "bbands", "stoch"])
def test_docstring_examples(name):
    """Each docstring's example prints what it says (the outputs are TA-Lib's too)."""
    doc = getattr(veva, name).__doc__
    test = doctest.DocTestParser().get_doctest(doc, {"np": np, "veva": veva}, name, None, 0)
    report: list[str] = []
    results = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE).run(test, out=report.append)
    assert results.attempted > 0 and results.failed == 0, "".join(report)


def test_dask_and_xarray_equal_the_numpy_result():
    da = pytest.importorskip("dask.array")
    xr = pytest.importorskip("xarray")
    h, lo, c = bars(np.float64, n=120, instruments=4)
    lazy = veva.stoch(*(da.from_array(a, chunks=(2, 50)) for a in (h, lo, c)))
    assert isinstance(lazy.slowk, da.Array)
    for got, want in zip(lazy, veva.stoch(h, lo, c)):
        np.testing.assert_array_equal(got.compute(), want)
    labelled = xr.DataArray(c.T, dims=("time", "asset"), coords={"asset": list("ABCD")})
    got = veva.macd(labelled, axis=0)
    assert isinstance(got.hist, xr.DataArray) and got.hist.dims == ("time", "asset")
    np.testing.assert_array_equal(got.hist.values.T, veva.macd(c).hist)
