"""Streams against the batch call: after `from_history(x[:, :t])` and updates with the bars of
t..u, every value equals the batch call's at those positions, bit for bit, through peeks,
copies, saves and restores, in single bars and in runs of bars."""

from __future__ import annotations

import pickle
import subprocess
import sys

import numpy as np
import pytest

import veva
from veva._functions import BY_NAME

T = 90


def market_panel(kind: str, n: int, dtype, seed: int) -> np.ndarray:
    """Instruments by time: cent prices with a late listing, a gap, a bad tick, an inf, a constant
    run and a level near 1e6 with tiny moves; conditions and masks of the same shape."""
    rng = np.random.default_rng(seed)
    if kind == "condition":
        return rng.random((n, T)) < 0.4
    if kind == "mask":
        return rng.choice(np.array([0.0, 1.0, np.nan]), (n, T)).astype(dtype)
    if kind == "category":
        labels = rng.integers(0, 3, (n, T)).astype(dtype)
        labels[rng.random((n, T)) < 0.05] = np.nan
        return labels
    x = np.round(20 + np.cumsum(rng.normal(0, 0.3, (n, T)), axis=1), 2)
    x[0, :17] = np.nan  # listed late
    x[rng.random((n, T)) < 0.05] = np.nan  # gaps
    if n > 1:
        x[1, 40] = 0.0  # a bad tick
        x[1, 55:70] = x[1, 55]  # a constant run
    if n > 2:
        x[2] = 1e6 + np.round(rng.normal(0, 0.01, T), 2)
        x[2, 30] = np.inf
    return x.astype(dtype)


def panels_of(name: str, n: int, dtype, seed: int = 0) -> list[np.ndarray]:
    return [market_panel(p.kind, n, dtype, seed + 7 * k) for k, p in enumerate(BY_NAME[name].arrays)]


def same_bits(a: np.ndarray, b: np.ndarray) -> None:
    a, b = np.asarray(a), np.asarray(b)
    assert a.shape == b.shape and a.dtype == b.dtype
    if a.dtype.kind == "f":
        assert np.array_equal(a != a, b != b)
        ints = np.dtype(f"u{a.dtype.itemsize}")
        assert np.array_equal(np.where(a != a, 0, a).view(ints), np.where(b != b, 0, b).view(ints))
    else:
        assert np.array_equal(a, b)


# (function, parameters, options): every streamed function, with the options that change its rule.
CASES = [
    ("hhv", (5,), {}), ("llv", (5,), {"strict": True}), ("hhvbars", (6,), {"ties": "oldest"}),
    ("llvbars", (6,), {}), ("min_max_diff", (4,), {}), ("rank", (7,), {"ties": "average", "norm": "unit"}),
    ("rank", (5,), {"min_periods": 2}), ("quantile", (8, 0.3), {}), ("quantile", (6, 1.0), {"strict": True}),
    ("count", (4,), {}), ("count_nans", (5,), {}), ("ref", (3,), {}), ("delta", (2,), {}),
    ("cross", (), {}), ("rcross", (), {}), ("longcross", (3,), {}), ("rlongcross", (2,), {}),
    ("hhv", (3,), {"min_periods": 1}), ("entropy", (8, 4), {}), ("entropy", (6, 3), {"skip_nan": True}),
    ("rank", (6,), {"skip_nan": True, "strict": True}), ("quantile", (7, 0.8), {"skip_nan": True}),
    ("rank", (4,), {"ties": "max", "norm": "pct"}), ("rank", (40,), {}),
    ("fret", (1, 3), {}), ("fret", (0, 1), {}),
    # running sums: the kernels' own driver continues each instrument's state
    ("ma", (4,), {}), ("ma", (5,), {"stable": False}), ("sum", (6,), {"strict": True}), ("sum", (3,), {"stable": False}),
    ("var", (6,), {}), ("var", (5,), {"ddof": 0, "stable": False}), ("stddev", (20,), {}),
    ("ma", (70,), {}), ("stddev", (66,), {"strict": True}),  # rings that grow with the history
    ("ma", (1,), {}),  # a copy, made without the driver
    ("stddev", (6,), {"min_periods": 3}), ("zscore", (7,), {"strict": True}), ("skewness", (6,), {}),
    ("kurtosis", (9,), {}), ("kurtosis", (6,), {"stable": False}), ("sharpe", (6,), {}),
    ("product", (3,), {}), ("cov", (6,), {}), ("corr2", (5,), {}), ("corr2", (40,), {"strict": True}),
    ("regbeta", (6,), {}), ("regresi", (6,), {}), ("beta", (6,), {}), ("alpha", (6,), {}), ("slope", (6,), {}),
    ("intercept", (5,), {}), ("corr", (6,), {}), ("rsquare", (7,), {}), ("resi", (6,), {}), ("lwma", (4,), {}),
    # recurrences: the smoothers (seeded at the first valid value), fills, scans, distances from events
    ("ema", (4,), {}), ("ema", (5,), {"strict": True}), ("ema", (3,), {"skip_nan": True}),
    ("ema", (6,), {"skip_nan": True, "strict": True}), ("sma", (5, 2), {}), ("dma", (0.25,), {"skip_nan": True}),
    ("backfill", (), {}), ("barslast", (), {}), ("barssince", (), {}), ("scan_add", (), {}), ("scan_mul", (), {}),
    ("weighted_delay", (4,), {}), ("weighted_delay", (1,), {}), ("max_drawdown", (5,), {}),
    ("max_drawdown", (6,), {"strict": True}), ("max_drawdown", (4,), {"skip_nan": True}),
    # the plain sums (stable=False) of the pair statistics, the time regressions and lwma; moment
    ("cov", (6,), {"stable": False}), ("cov", (5,), {"stable": False, "ddof": 0}), ("corr2", (5,), {"stable": False}),
    ("regbeta", (6,), {"stable": False}), ("regresi", (5,), {"stable": False}), ("beta", (6,), {"stable": False}),
    ("beta", (5,), {"stable": False, "strict": True}), ("alpha", (6,), {"stable": False}),
    ("slope", (6,), {"stable": False}), ("intercept", (5,), {"stable": False}), ("corr", (6,), {"stable": False}),
    ("rsquare", (7,), {"stable": False}), ("resi", (6,), {"stable": False}), ("lwma", (4,), {"stable": False}),
    ("lwma", (1,), {}), ("moment", (6, 3), {}), ("moment", (5, 4), {"stable": False}),
    ("sumif", (5,), {}), ("sumif", (4,), {"strict": True}),
    # the observed window (min_periods) of the plain sums
    ("ma", (5,), {"min_periods": 2}), ("sum", (6,), {"min_periods": 3}), ("var", (5,), {"min_periods": 2}),
    ("stddev", (6,), {"min_periods": 3, "ddof": 0}), ("zscore", (5,), {"min_periods": 2}),
    ("skewness", (6,), {"min_periods": 3}), ("kurtosis", (7,), {"min_periods": 4}),
    ("product", (4,), {"min_periods": 2}), ("cov", (6,), {"stable": False, "min_periods": 3}),
    ("corr2", (5,), {"stable": False, "min_periods": 2}), ("regresi", (5,), {"stable": False, "min_periods": 3}),
    ("beta", (6,), {"stable": False, "min_periods": 3}), ("alpha", (5,), {"stable": False, "min_periods": 2}),
    ("slope", (6,), {"min_periods": 3}), ("rsquare", (6,), {"min_periods": 3}), ("resi", (5,), {"min_periods": 2}),
    # the cumulative modes (periods 0)
    ("sum", (0,), {}), ("product", (0,), {}), ("hhv", (0,), {}), ("llv", (0,), {"skip_nan": True}),
    ("hhvbars", (0,), {"ties": "oldest"}), ("llvbars", (0,), {}), ("count", (0,), {}), ("sumif", (0,), {}),
    ("cc_rank", (), {"ties": "min", "norm": "unit"}), ("cc_zscore", (), {}), ("bins", (4,), {}),
    ("group_rank", (), {}), ("group_zscore", (), {"ddof": 0}), ("neutralize", (), {}), ("scale", (2.0,), {}),
    ("demean", (), {}),
]


def case_id(case) -> str:
    name, params, options = case
    return "-".join([name, *map(str, params), *(f"{k}={v}" for k, v in options.items())])


def run_stream(name, params, options, panels, t, rng):
    """from_history over the first t positions, then the rest in runs of 1 to 4 bars, with a peek
    before some runs and a pickle round trip at one of them; the values of every position."""
    stream_class = getattr(veva.stream, name)
    state, first = stream_class.from_history(*(p[:, :t] for p in panels), *params, **options)
    got = [first]
    restore_at = rng.integers(t, T)
    u = t
    while u < T:
        k = int(rng.integers(1, 5))
        bars = [p[:, u:u + k] for p in panels]
        if rng.random() < 0.3:
            peeked = state.peek(*(b.T for b in bars))
            same_bits(peeked, state.copy().update(*(b.T for b in bars)))
        if u >= restore_at:
            state = pickle.loads(pickle.dumps(state))
            restore_at = T
        if bars[0].shape[1] == 1 and rng.random() < 0.5:
            got.append(state.update(*(b[:, 0] for b in bars))[:, None])
        else:
            got.append(state.update(*(b.T for b in bars)).T)
        u += bars[0].shape[1]
    assert state.position == T
    return np.concatenate(got, axis=1), state


def batch(name, params, options, panels):
    return getattr(veva, name)(*panels, *params, **options)


@pytest.mark.parametrize("case", CASES, ids=case_id)
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_a_stream_gives_the_batch_values(case, dtype):
    name, params, options = case
    panels = panels_of(name, 5, dtype)
    want = batch(name, params, options, panels)
    rng = np.random.default_rng(len(case_id(case)))
    for t in (0, 1, 23, 80):
        got, state = run_stream(name, params, options, panels, t, rng)
        if name == "fret":  # the bar of position u gives the value of position u - lag
            lag = state.lag
            emitted = np.full_like(want, np.nan)
            emitted[:, lag:] = want[:, :T - lag]
            want_now = np.concatenate([want[:, :t], emitted[:, t:]], axis=1)
            want_now[:, max(t - lag, 0):t] = np.nan  # not yet complete when the history ends
            same_bits(got, want_now)
            continue
        same_bits(got, want)


@pytest.mark.parametrize("width", [1, 3, 4, 5, 8, 9, 33])
@pytest.mark.parametrize("name, params, options", [
    ("rank", (6,), {}), ("hhv", (4,), {}), ("cc_zscore", (), {}), ("ema", (4,), {}), ("cov", (6,), {"stable": False}),
    ("slope", (5,), {"stable": False}), ("lwma", (4,), {"stable": False}), ("sumif", (5,), {}),
    ("ma", (5,), {"min_periods": 2}),
])
def test_a_stream_of_any_width_gives_the_batch_values(width, name, params, options):
    panels = panels_of(name, width, np.float64, seed=width)
    got, _ = run_stream(name, params, options, panels, 11, np.random.default_rng(width))
    same_bits(got, batch(name, params, options, panels))


def test_a_state_restores_in_a_fresh_process(tmp_path):
    panels = panels_of("quantile", 4, np.float32)
    state, _ = veva.stream.quantile.from_history(panels[0][:, :50], 9, 0.25)
    (tmp_path / "state").write_bytes(state.to_bytes())
    np.save(tmp_path / "bars.npy", panels[0][:, 50:])
    script = (
        "import sys, numpy as np, veva\n"
        f"s = veva.stream.from_bytes(open({str(tmp_path / 'state')!r}, 'rb').read())\n"
        f"bars = np.load({str(tmp_path / 'bars.npy')!r})\n"
        f"np.save({str(tmp_path / 'out.npy')!r}, s.update(bars.T).T)\n"
    )
    subprocess.run([sys.executable, "-c", script], check=True, timeout=120)
    same_bits(np.load(tmp_path / "out.npy"), veva.quantile(panels[0], 9, 0.25)[:, 50:])


def test_a_refused_bar_changes_nothing():
    panels = panels_of("cross", 4, np.float64)
    state, _ = veva.stream.cross.from_history(*(p[:, :30] for p in panels))
    before = state.to_bytes()
    bad_bars = [
        (panels[0][:3, 30], panels[1][:, 30]),  # too few instruments
        (panels[0][:, 30], panels[1][:, 30:32].T),  # a bar and two bars
        (panels[0][:, 30],),  # an input missing
        (panels[0][:, 30], np.array(["a"] * 4)),  # not numbers
    ]
    for bars in bad_bars:
        with pytest.raises((TypeError, ValueError)):
            state.update(*bars)
        assert state.to_bytes() == before
    same_bits(state.update(panels[0][:, 30], panels[1][:, 30]), veva.cross(*(p[:, :31] for p in panels))[:, 30])


def test_a_state_is_refused_where_it_does_not_fit():
    state, _ = veva.stream.hhv.from_history(panels_of("hhv", 3, np.float64)[0], 5)
    data = state.to_bytes()
    with pytest.raises(veva.stream.StreamError, match="veva.stream.hhv"):
        veva.stream.llv.from_bytes(data)
    with pytest.raises(veva.stream.StreamError, match="arithmetic version"):
        veva.stream.from_bytes(data.replace(b'"arithmetic": 1', b'"arithmetic": 0'))
    with pytest.raises(veva.stream.StreamError, match="cut short|size"):
        veva.stream.from_bytes(data[:-8])
    with pytest.raises(veva.stream.StreamError, match="not a veva stream"):
        veva.stream.from_bytes(b"pickle?" + data)
    assert veva.stream.hhv.from_bytes(data).to_bytes() == data


@pytest.mark.parametrize("make, error", [
    (lambda: veva.stream.moment(5, 3, instruments=3, skip_nan=True), NotImplementedError),
    (lambda: veva.stream.max_drawdown(5, instruments=3, min_periods=2), NotImplementedError),
    (lambda: veva.stream.hhv(5, instruments=3, skip_nan=True), NotImplementedError),
    (lambda: veva.stream.var(5, instruments=3, skip_nan=True), NotImplementedError),
    (lambda: veva.stream.cov(5, instruments=3, skip_nan=True, stable=False), NotImplementedError),
    (lambda: veva.stream.lwma(5, instruments=3, nans="zero"), NotImplementedError),
    (lambda: veva.stream.hhv(5, instruments=0), TypeError),
    (lambda: veva.stream.hhv(5, instruments=3, dtype=np.int64), TypeError),
    (lambda: veva.stream.hhv(5, instruments=3, axis=0), TypeError),
    (lambda: veva.stream.quantile(5, 1.5, instruments=3), ValueError),  # the batch call's own check
])
def test_streams_refuse_what_they_cannot_keep(make, error):
    with pytest.raises(error):
        make()


@pytest.mark.parametrize("name", ["hhv", "ma", "stddev"])
def test_huge_periods_keep_only_the_history(name):
    x = panels_of(name, 2, np.float64)[0][:, :40]
    state, _ = getattr(veva.stream, name).from_history(x[:, :10], 10**18)
    got = state.update(x[:, 10:].T).T
    same_bits(got, getattr(veva, name)(x, 10**18)[:, 10:])
    assert max(a.nbytes for a in state._engine.arrays) < 16384  # the history, not the window


def test_a_pipeline_gives_the_batch_composition():
    close, volume = (market_panel("value", 6, np.float64, seed) for seed in (3, 4))
    volume = np.abs(volume)
    c, v = veva.stream.inputs("close", "volume")
    s = veva.stream
    outputs = {
        "score": s.cc_rank.of(s.ma.of(c, 20) / s.stddev.of(c, 20)),
        "flow": s.corr2.of(c, v, 10) * 2 - s.zscore.of(v, 5, stable=False),
        "high": s.hhv.of(c - 1.0, 7),
    }
    want = {
        "score": veva.cc_rank(veva.ma(close, 20) / veva.stddev(close, 20)),
        "flow": veva.corr2(close, volume, 10) * 2 - veva.zscore(volume, 5, stable=False),
        "high": veva.hhv(close - 1.0, 7),
    }
    pipe, first = veva.stream.Pipeline.from_history(outputs, close=close[:, :40], volume=volume[:, :40])
    got = {k: [first[k]] for k in outputs}
    for u in range(40, T, 3):
        bars = {"close": close[:, u:u + 3].T, "volume": volume[:, u:u + 3].T}
        peeked = pipe.peek(**bars)
        if u == 52:
            pipe = pickle.loads(pickle.dumps(pipe))
        out = pipe.update(**bars)
        for k in outputs:
            same_bits(peeked[k], out[k])
            got[k].append(out[k].T)
    for k in outputs:
        same_bits(np.concatenate(got[k], axis=1), want[k])


def test_a_refused_pipeline_bar_moves_no_node():
    c, = veva.stream.inputs("close")
    pipe = veva.stream.Pipeline(veva.stream.ma.of(c, 3) + veva.stream.llv.of(c, 2), instruments=3)
    pipe.update(close=np.array([1.0, 2.0, 3.0]))
    before = pickle.dumps(pipe)
    for bad in ({"close": np.ones(4)}, {"open": np.ones(3)}, {"close": np.array(["x"] * 3)}):
        with pytest.raises((TypeError, ValueError)):
            pipe.update(**bad)
    assert pickle.dumps(pipe) == before
    same_bits(pipe.update(close=np.array([4.0, 5.0, 6.0])), np.array([2.5 + 1.0, 3.5 + 2.0, 4.5 + 3.0]))


def test_a_dataframe_history_has_an_instrument_per_column():
    pd = pytest.importorskip("pandas")
    x = market_panel("value", 4, np.float64, 9)
    frame = pd.DataFrame(x.T, columns=list("abcd"))
    state, past = veva.stream.stddev.from_history(frame.iloc[:60], 10)
    same_bits(past, veva.stddev(x[:, :60], 10))
    same_bits(state.update(frame.iloc[60].to_numpy()), veva.stddev(x[:, :61], 10)[:, 60])
    c, = veva.stream.inputs("close")
    pipe, first = veva.stream.Pipeline.from_history(veva.stream.ma.of(c, 5) - c, close=frame.iloc[:60])
    same_bits(first, veva.ma(x[:, :60], 5) - x[:, :60])
    same_bits(pipe.update(close=frame.iloc[60]), (veva.ma(x[:, :61], 5) - x[:, :61])[:, 60])


def test_streams_updated_from_many_threads_keep_their_own_states():
    from concurrent.futures import ThreadPoolExecutor

    names = [("stddev", (9,)), ("corr2", (7,)), ("ma", (5,)), ("kurtosis", (8,))] * 2

    def run(k):
        name, params = names[k]
        panels = panels_of(name, 9, np.float64, seed=k)
        state, first = getattr(veva.stream, name).from_history(*(p[:, :20] for p in panels), *params)
        got = [first] + [state.update(*(p[:, u] for p in panels))[:, None] for u in range(20, T)]
        return np.concatenate(got, axis=1), batch(name, params, {}, panels)

    with ThreadPoolExecutor(8) as pool:
        for got, want in pool.map(run, range(len(names))):
            same_bits(got, want)


def test_equal_pipeline_nodes_are_computed_once():
    c, v = veva.stream.inputs("close", "volume")
    s = veva.stream
    score = s.ma.of(c, 5) / s.stddev.of(c, 5)
    outputs = {"a": score, "b": s.ma.of(c, 5) / s.stddev.of(c, 5) + 0.5, "c": s.ma.of(c, 5, stable=False),
               "d": s.corr2.of(c, v, 4) - s.corr2.of(c, v, 4)}
    pipe = veva.stream.Pipeline(outputs, instruments=3)
    applied = [n for n in pipe._order if isinstance(n, veva.stream.Node) and hasattr(n, "stream_class")]
    assert sorted(repr(n) for n in applied) == [
        "corr2(close, volume, 4)", "ma(close, 5)", "ma(close, 5, stable=False)", "stddev(close, 5)"]
    x = market_panel("value", 3, np.float64, 5)
    y = np.abs(market_panel("value", 3, np.float64, 6))
    for t in range(30):
        out = pipe.update(close=x[:, t], volume=y[:, t])
    same_bits(out["b"], (veva.ma(x, 5) / veva.stddev(x, 5) + 0.5)[:, 29])
    same_bits(out["d"], (veva.corr2(x, y, 4) - veva.corr2(x, y, 4))[:, 29])


FORGED_STATES = r"""
import json, struct, sys, zlib
import numpy as np, veva

rng = np.random.default_rng(int(sys.argv[1]))
x = 100 + np.cumsum(rng.normal(0, 1, (4, 120)), axis=1)
x[1, 30:40] = np.nan
cases = [("var", (10,), {}), ("ma", (10,), {"min_periods": 3, "stable": False}),
         ("corr2", (10,), {"min_periods": 3, "stable": False}), ("product", (4,), {"min_periods": 2}),
         ("max_drawdown", (10,), {}), ("ema", (10,), {}), ("hhvbars", (0,), {}), ("slope", (10,), {"min_periods": 3})]
for name, params, options in cases:
    cls = getattr(veva.stream, name)
    inputs = [x] * len(cls.function.arrays)
    state, _ = cls.from_history(*(a[:, :80] for a in inputs), *params, **options)
    data = state.to_bytes()
    (length,) = struct.unpack("<I", data[10:14])
    header, body = json.loads(data[14:14 + length]), bytearray(data[14 + length:])
    for _ in range(60):
        forged = bytearray(body)
        for k in rng.integers(0, len(forged), rng.integers(1, 24)):
            forged[k] = rng.integers(0, 256)
        text = json.dumps({**header, "crc32": zlib.crc32(forged)}, sort_keys=True).encode()
        try:
            veva.stream.from_bytes(data[:10] + struct.pack("<I", len(text)) + text + bytes(forged)).update(
                *(a[:, 80:90].T for a in inputs))
        except (ValueError, RuntimeError):
            pass
print("survived")
"""


@pytest.mark.parametrize("seed", [0, 1])
def test_a_forged_state_never_takes_the_process_down(seed):
    """States whose arrays were changed (and their checksum made to match) give wrong values or a
    refusal: the driver never reads outside its rings."""
    done = subprocess.run([sys.executable, "-c", FORGED_STATES, str(seed)], capture_output=True, text=True,
                          timeout=240)
    assert done.returncode == 0 and "survived" in done.stdout, done.stderr[-2000:]


def test_a_damaged_state_is_refused():
    state, _ = veva.stream.var.from_history(panels_of("var", 3, np.float64)[0][:, :40], 6)
    data = bytearray(state.to_bytes())
    data[-5] ^= 0x40
    with pytest.raises(veva.stream.StreamError, match="checksum"):
        veva.stream.from_bytes(bytes(data))


@pytest.mark.parametrize("name, params", [("barslast", ()), ("barssince", ()), ("count", (4,)), ("count", (0,))])
def test_a_stream_of_conditions_gives_the_batch_dtype(name, params):
    x = market_panel("condition", 3, np.float32, 8)
    state = getattr(veva.stream, name)(*params, instruments=3, dtype=np.float32)
    got = np.stack([state.update(x[:, t]) for t in range(T)], axis=1)
    same_bits(got, getattr(veva, name)(x, *params))


@pytest.mark.parametrize("make", [
    lambda: veva.stream.ma(5, instruments=3), lambda: veva.stream.ema(5, instruments=3),
    lambda: veva.stream.corr2(4, instruments=3), lambda: veva.stream.hhv(3, instruments=3),
    lambda: veva.stream.cc_rank(instruments=3), lambda: veva.stream.fret(1, 2, instruments=3),
])
def test_a_fresh_state_saves_and_restores(make):
    state = make()
    restored = pickle.loads(pickle.dumps(state))
    x = market_panel("value", 3, np.float64, 2)[:, 20:30]
    inputs = [x if p.kind != "mask" else np.ones_like(x) for p in type(state).function.arrays]
    for t in range(10):
        same_bits(restored.update(*(a[:, t] for a in inputs)), state.update(*(a[:, t] for a in inputs)))


def test_pandas_rows_pair_with_the_history_by_label():
    pd = pytest.importorskip("pandas")
    x = market_panel("value", 5, np.float64, 12)
    frame = pd.DataFrame(x.T, columns=["e", "b", "a", "d", "c"])
    state, _ = veva.stream.stddev.from_history(frame.iloc[:60], 10)
    want = veva.stddev(x[:, :62], 10)[:, 60:62]
    shuffled = frame.iloc[60][["a", "b", "c", "d", "e"]]
    restored = pickle.loads(pickle.dumps(state))
    same_bits(state.update(shuffled), want[:, 0])
    same_bits(state.update(frame.iloc[61:62][["c", "e", "a", "b", "d"]]), want[:, 1:2].T)
    missing = frame.iloc[60][["a", "b", "c", "e"]]  # "d" is missing: NaN, which the window holds
    gap = x[:, :61].copy()
    gap[3, 60] = np.nan
    same_bits(restored.peek(missing), veva.stddev(gap, 10)[:, 60])
    with pytest.raises(ValueError, match="repeat"):
        state.update(pd.Series([1.0] * 5, index=["a", "a", "b", "c", "d"]))
    c, = veva.stream.inputs("close")
    pipe, _ = veva.stream.Pipeline.from_history(veva.stream.ma.of(c, 3), close=frame.iloc[:60])
    same_bits(pipe.update(close=shuffled), veva.ma(x[:, :61], 3)[:, 60])


@pytest.mark.parametrize("name, params", [("hhv", (3,)), ("llv", (3,)), ("rank", (3,)), ("sum", (2,))])
def test_a_stream_keeps_equal_zeros_apart(name, params):
    """Equal extremes go to the latest position, which decides the sign of a zero; the row after
    it is a negated copy, the last a lone instrument in the lanes' leftovers."""
    row = [0.0, -0.0, 1.0, -0.0, 0.0, -0.0, np.nan, 2.0, 2.0, -np.inf, 0.0, -0.0, -0.0, 0.0, 0.0]
    x = np.array([row, [-v for v in row], row[::-1], row, row])
    state = getattr(veva.stream, name)(*params, instruments=len(x))
    got = np.concatenate([state.update(x[:, t]) [:, None] for t in range(x.shape[1])], axis=1)
    same_bits(got, getattr(veva, name)(x, *params))
