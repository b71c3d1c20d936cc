"""The usual definitions of the formula operators (delta, scale, demean, ts_rank, decay_linear,
...) written with pandas on panels of instruments x time (time last), as a researcher writes
them: the references of the array face's own functions and options."""

from __future__ import annotations

import numpy as np
import pandas as pd


def frame(x: np.ndarray) -> pd.DataFrame:
    """A panel as pandas holds it: time down the index, one column per instrument."""
    return pd.DataFrame(np.atleast_2d(x).T)


def back(df: pd.DataFrame, like: np.ndarray) -> np.ndarray:
    return df.to_numpy().T.reshape(like.shape).astype(like.dtype)


def delta(x: np.ndarray, periods: int) -> np.ndarray:
    return back(frame(x).diff(periods), x)


def scale(x: np.ndarray, a: float = 1.0) -> np.ndarray:
    df = frame(x)
    return back(df.mul(a).div(df.abs().sum(axis=1), axis=0), x)


def demean(category: np.ndarray, x: np.ndarray) -> np.ndarray:
    x2, c2 = np.atleast_2d(x), np.broadcast_to(np.atleast_2d(category), np.atleast_2d(x).shape)
    out = np.empty(x2.shape, np.float64)
    for t in range(x2.shape[1]):
        s = pd.Series(x2[:, t].astype(np.float64))
        out[:, t] = s - s.groupby(c2[:, t]).transform("mean")
    return out.reshape(x.shape).astype(x.dtype)


def _rolling_apply(x: np.ndarray, periods: int, fn) -> np.ndarray:
    with np.errstate(all="ignore"):
        return back(frame(x).astype(np.float64).rolling(periods).apply(fn, raw=True), x)


def rsquare(x: np.ndarray, periods: int) -> np.ndarray:
    t = np.arange(periods)
    return _rolling_apply(x, periods, lambda w: np.corrcoef(t, w)[0, 1] ** 2)


def resi(x: np.ndarray, periods: int) -> np.ndarray:
    t = np.arange(periods)
    return _rolling_apply(x, periods, lambda w: w[-1] - np.polyval(np.polyfit(t, w, 1), periods - 1))


def ts_rank(x: np.ndarray, periods: int, ties: str, norm: str) -> np.ndarray:
    """The rolling rank as pandas gives it on the window of the last `periods` positions
    (shorter at the start), NaN where x is NaN."""
    df = frame(x).astype(np.float64)
    method = "max" if ties == "first" else ties  # x[t] is the window's newest value
    if norm == "none":  # the window's NaNs rank below every value
        r = df.rolling(periods, min_periods=1).rank(method=method) + df.isna().rolling(periods, min_periods=1).sum()
    elif norm == "pct":
        r = df.rolling(periods, min_periods=1).rank(method=method, pct=True)
    else:
        rolling = df.rolling(periods, min_periods=1)
        r = (rolling.rank(method=method) - 1) / (rolling.count() - 1)
    return back(r.where(df.notna()), x)


def cc_rank(x: np.ndarray, ties: str, norm: str) -> np.ndarray:
    df = frame(x).astype(np.float64)
    r = df.rank(axis=1, method=ties)
    if norm == "pct":
        r = r.div(df.count(axis=1), axis=0)
    elif norm == "unit":
        r = r.sub(1).div(df.count(axis=1).sub(1), axis=0)
    return back(r, x)


def decay_linear(x: np.ndarray, periods: int) -> np.ndarray:
    """decay_linear with a NaN counted as 0, NaN where the window has no value."""
    df = frame(x).astype(np.float64)
    w = np.arange(1, periods + 1, dtype=np.float64)
    r = df.fillna(0).rolling(periods, min_periods=1).apply(lambda v: v @ w[periods - len(v):] / w.sum(), raw=True)
    r = r.where(df.rolling(periods, min_periods=1).count() > 0)
    r.iloc[: periods - 1] = np.nan
    return back(r, x)


def ts_argbars(x: np.ndarray, periods: int, highest: bool) -> np.ndarray:
    """Bars since the window's extreme, a tie counted from its oldest position (np.argmax)."""
    arg = np.argmax if highest else np.argmin
    return _rolling_apply(x, periods, lambda w: periods - 1 - arg(w))


def dispersion(name: str, x: np.ndarray, periods: int, ddof: int, y: np.ndarray | None = None,
               skip_nan: bool = False) -> np.ndarray:
    """var, stddev, cov or zscore with the divisor n - ddof: pandas' rolling(p) (full windows), or
    with skip_nan the same over the valid values alone (from 2 of them on)."""
    x2 = np.atleast_2d(x).astype(np.float64)
    y2 = None if y is None else np.atleast_2d(y).astype(np.float64)
    out = np.full(x2.shape, np.nan)
    for k in range(x2.shape[0]):
        s = pd.Series(x2[k])
        other = None if y2 is None else pd.Series(y2[k])
        keep = s.notna() if other is None else s.notna() & other.notna()
        if skip_nan:
            s, other = s[keep], (None if other is None else other[keep])
        rolling = s.rolling(periods, min_periods=2 if skip_nan else periods)
        if name == "var":
            r = rolling.var(ddof=ddof)
        elif name == "stddev":
            r = rolling.std(ddof=ddof)
        elif name == "cov":
            r = rolling.cov(other, ddof=ddof)
        else:
            r = (s - rolling.mean()) / rolling.std(ddof=ddof)
        out[k, r.index.to_numpy()] = r.to_numpy()
        out[k, ~keep.to_numpy()] = np.nan
    return out.reshape(np.shape(x)).astype(np.asarray(x).dtype)
