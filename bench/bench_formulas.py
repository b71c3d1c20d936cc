"""A dozen published-style formulaic alphas on a 2,000-step x 1,500-instrument panel, written once
with the array face's operators and once in straightforward pandas (rank(axis=1, pct=True),
rolling().rank(pct=True), rolling().corr(), groupby().transform("mean"), diff, shift): time of
each, the pandas/veva ratio per formula and in total, and the share of positions where both
agree (to 1e-6 relative, NaN with NaN).

veva holds the panel as instruments x time (time last, the layout its rolling functions read
without a copy); pandas as a frame with time down the index. Prices are cent-rounded random
walks, so that ranks have ties; volumes are integers.
"""

from __future__ import annotations

import time

import numpy as np
import pandas as pd

import veva

STEPS, INSTRUMENTS = 2_000, 1_500
INDUSTRIES = 30


def market(seed=5):
    rng = np.random.default_rng(seed)
    close = np.round(30.0 * np.exp(np.cumsum(rng.normal(0, 0.015, (INSTRUMENTS, STEPS)), axis=1)), 2)
    spread = np.abs(rng.normal(0, 0.01, (INSTRUMENTS, STEPS))) * close
    high = np.round(close + spread, 2)
    low = np.round(close - spread, 2)
    open_ = np.round(close * (1 + rng.normal(0, 0.005, (INSTRUMENTS, STEPS))), 2)
    volume = np.round(rng.lognormal(12, 0.5, (INSTRUMENTS, STEPS)))
    vwap = (high + low + close) / 3
    returns = np.empty_like(close)
    returns[:, 0] = np.nan
    returns[:, 1:] = close[:, 1:] / close[:, :-1] - 1
    industry = rng.integers(0, INDUSTRIES, INSTRUMENTS).astype(np.float64)
    return dict(open=open_, high=high, low=low, close=close, volume=volume, vwap=vwap, returns=returns,
                industry=industry)


# ---- veva (instruments x time) ----------------------------------------------------------------

def v_ts_rank(x, d):
    return veva.rank(x, d, ties="average", norm="pct", strict=True)


V = {
    "#4  -ts_rank(rank(low), 9)": lambda m: -v_ts_rank(veva.cc_rank(m["low"]), 9),
    "#6  -correlation(open, volume, 10)": lambda m: -veva.corr2(m["open"], m["volume"], 10),
    "#12 sign(delta(volume,1))*-delta(close,1)": lambda m: np.sign(veva.delta(m["volume"], 1)) * -veva.delta(m["close"], 1),
    "#13 -rank(cov(rank(close), rank(volume), 5))": lambda m: -veva.cc_rank(veva.cov(veva.cc_rank(m["close"]), veva.cc_rank(m["volume"]), 5)),
    "#14 -rank(delta(returns,3))*corr(open,volume,10)": lambda m: -veva.cc_rank(veva.delta(m["returns"], 3)) * veva.corr2(m["open"], m["volume"], 10),
    "#33 rank(-(1 - open/close))": lambda m: veva.cc_rank(-(1 - m["open"] / m["close"])),
    "#40 -rank(stddev(high,10))*corr(high,volume,10)": lambda m: -veva.cc_rank(veva.stddev(m["high"], 10)) * veva.corr2(m["high"], m["volume"], 10),
    "#43 ts_rank(volume/adv20,20)*ts_rank(-delta(close,7),8)": lambda m: v_ts_rank(m["volume"] / veva.ma(m["volume"], 20), 20) * v_ts_rank(-veva.delta(m["close"], 7), 8),
    "#53 -delta(((c-l)-(h-c))/(c-l), 9)": lambda m: -veva.delta(((m["close"] - m["low"]) - (m["high"] - m["close"])) / (m["close"] - m["low"]), 9),
    "#1  rank(ts_argmax(signedpower(returns,2),5))-.5": lambda m: veva.cc_rank(4.0 - veva.hhvbars(np.sign(m["returns"]) * m["returns"] ** 2, 5, ties="oldest", strict=True)) - 0.5,
    "decay rank(decay_linear(delta(vwap,4),7))": lambda m: veva.cc_rank(veva.lwma(veva.delta(m["vwap"], 4), 7, nans="zero")),
    "ind  rank(indneutralize(delta(close,3), ind))": lambda m: veva.cc_rank(veva.demean(m["industry"], veva.delta(m["close"], 3))),
    "scale scale(rank(corr(vwap,volume,6)))": lambda m: veva.scale(veva.cc_rank(veva.corr2(m["vwap"], m["volume"], 6))),
}


# ---- pandas (time x instruments) ---------------------------------------------------------------

def p_rank(df):
    return df.rank(axis=1, pct=True)


def p_ts_rank(df, d):
    return df.rolling(d).rank(pct=True)


def p_decay_linear(df, d):
    w = np.arange(d, 0, -1, dtype=np.float64)  # weight d on the newest
    filled = df.fillna(0)
    total = sum(filled.shift(k) * w[k] for k in range(d))
    return (total / w.sum()).where(df.rolling(d, min_periods=1).count() > 0)


def p_indneutralize(df, industry):
    return df - df.T.groupby(industry).transform("mean").T


def p_ts_argmax(df, d):
    """np.argmax over sliding windows (pandas' rolling(d).apply(np.argmax) calls Python per window)."""
    windows = np.lib.stride_tricks.sliding_window_view(df.to_numpy(), d, axis=0)
    out = np.full(df.shape, np.nan)
    out[d - 1:] = np.argmax(windows, axis=-1)
    out[d - 1:][np.isnan(windows).any(axis=-1)] = np.nan
    return pd.DataFrame(out, index=df.index, columns=df.columns)


def p_scale(df, a=1.0):
    return df.mul(a).div(df.abs().sum(axis=1), axis=0)


P = {
    "#4  -ts_rank(rank(low), 9)": lambda m: -p_ts_rank(p_rank(m["low"]), 9),
    "#6  -correlation(open, volume, 10)": lambda m: -m["open"].rolling(10).corr(m["volume"]),
    "#12 sign(delta(volume,1))*-delta(close,1)": lambda m: np.sign(m["volume"].diff(1)) * -m["close"].diff(1),
    "#13 -rank(cov(rank(close), rank(volume), 5))": lambda m: -p_rank(p_rank(m["close"]).rolling(5).cov(p_rank(m["volume"]))),
    "#14 -rank(delta(returns,3))*corr(open,volume,10)": lambda m: -p_rank(m["returns"].diff(3)) * m["open"].rolling(10).corr(m["volume"]),
    "#33 rank(-(1 - open/close))": lambda m: p_rank(-(1 - m["open"] / m["close"])),
    "#40 -rank(stddev(high,10))*corr(high,volume,10)": lambda m: -p_rank(m["high"].rolling(10).std()) * m["high"].rolling(10).corr(m["volume"]),
    "#43 ts_rank(volume/adv20,20)*ts_rank(-delta(close,7),8)": lambda m: p_ts_rank(m["volume"] / m["volume"].rolling(20).mean(), 20) * p_ts_rank(-m["close"].diff(7), 8),
    "#53 -delta(((c-l)-(h-c))/(c-l), 9)": lambda m: -(((m["close"] - m["low"]) - (m["high"] - m["close"])) / (m["close"] - m["low"])).diff(9),
    "#1  rank(ts_argmax(signedpower(returns,2),5))-.5": lambda m: p_rank(p_ts_argmax(np.sign(m["returns"]) * m["returns"] ** 2, 5)) - 0.5,
    "decay rank(decay_linear(delta(vwap,4),7))": lambda m: p_rank(p_decay_linear(m["vwap"].diff(4), 7)),
    "ind  rank(indneutralize(delta(close,3), ind))": lambda m: p_rank(p_indneutralize(m["close"].diff(3), m["industry"])),
    "scale scale(rank(corr(vwap,volume,6)))": lambda m: p_scale(p_rank(m["vwap"].rolling(6).corr(m["volume"]))),
}


def timed(fn, repeat):
    best, result = float("inf"), None
    for _ in range(repeat):
        began = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - began)
    return best, result


def agreement(a: np.ndarray, b: np.ndarray) -> float:
    both_nan = (a != a) & (b != b)
    close = np.isclose(a, b, rtol=1e-6, atol=1e-9)
    return float(np.mean(both_nan | close))


def main(repeat=3):
    m = market()
    frames = {k: (pd.Series(v) if v.ndim == 1 else pd.DataFrame(v.T)) for k, v in m.items()}
    print(f"{STEPS} steps x {INSTRUMENTS} instruments, float64, best of {repeat}; "
          f"veva on {veva.get_num_threads()} threads")
    print(f"{'formula':<58} {'veva ms':>9} {'pandas ms':>10} {'ratio':>7} {'agree':>7}")
    total_v = total_p = 0.0
    for name in V:
        tv, rv = timed(lambda: V[name](m), repeat)
        tp, rp = timed(lambda: P[name](frames), repeat)
        total_v += tv
        total_p += tp
        share = agreement(np.asarray(rv), rp.to_numpy().T)
        print(f"{name:<58} {tv * 1e3:9.1f} {tp * 1e3:10.1f} {tp / tv:7.1f} {share:7.2%}")
    print(f"{'total':<58} {total_v * 1e3:9.1f} {total_p * 1e3:10.1f} {total_p / total_v:7.1f}")


if __name__ == "__main__":
    main()
