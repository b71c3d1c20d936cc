"""The indicators traders reach for first, named and ordered as TA-Lib's functions: thin
compositions of the face's kernels (moving average, exponential and Wilder smoothing, extremes,
central moment), so that no window rule is written twice.

Each series is computed as TA-Lib computes an array that starts at the series' first position:
the exponential and Wilder averages are seeded with the simple mean of their first full window
(a window that holds no NaN), so an instrument that lists late starts at its own first full
window. A NaN after the seed makes the rest of that series NaN (TA-Lib's rule); a NaN in the
window of a simple average or an extreme gives NaN there only. Positions before the warm-up
are NaN. Results keep the input's float type and container (several results come back as a
named tuple of them); xarray DataArrays and Dask arrays are computed lazily, whole series per
block, like every function of the face.
"""

from __future__ import annotations

import operator
from collections import namedtuple
from typing import Any, Callable

import numpy as np

from . import _face, _runtime

MACD = namedtuple("MACD", ["macd", "signal", "hist"])
BBands = namedtuple("BBands", ["upper", "middle", "lower"])
Stoch = namedtuple("Stoch", ["slowk", "slowd"])


def _native():
    return _runtime.native


def _period(name: str, fn: str, obj: object, low: int) -> int:
    if isinstance(obj, (bool, np.bool_)):
        raise TypeError(f"veva.{fn}: {name} must be an int, got bool")
    try:
        n = operator.index(obj)
    except TypeError:
        raise TypeError(f"veva.{fn}: {name} must be an int, got {type(obj).__name__}") from None
    if n < low:
        raise ValueError(f"veva.{fn}: {name} must be at least {low}, got {n}")
    if n >= 2**63:
        raise ValueError(f"veva.{fn}: {name} must be below 2**63, got {n}")
    return n


def _deviations(name: str, fn: str, obj: object) -> float:
    if isinstance(obj, (bool, np.bool_)) or not isinstance(obj, (int, float, np.integer, np.floating)):
        raise TypeError(f"veva.{fn}: {name} must be a real number, got {type(obj).__name__}")
    v = float(obj)
    if not np.isfinite(v):
        raise ValueError(f"veva.{fn}: {name} must be finite, got {obj!r}")
    return v


def _lazy_types() -> tuple:
    import sys

    return tuple(t for t in (getattr(sys.modules.get("dask.array"), "Array", None),
                             getattr(sys.modules.get("xarray"), "DataArray", None)) if t is not None)


def _compute(fn: str, names: tuple[str, ...], values: tuple, axis: int | None, compute: Callable, outputs: type | None):
    """Runs compute(arrays with time last) -> tuple of results on the inputs: NumPy-like data and
    pandas/polars containers in memory, xarray DataArrays and Dask arrays lazily (whole series per
    block). The results get the first input's container and layout; several results come back as
    the named tuple `outputs`."""
    lazy = _lazy_types()
    if lazy and any(isinstance(v, lazy) for v in values):
        results = _compute_lazy(fn, names, values, axis, compute, len(outputs._fields) if outputs else 1)
    else:
        arrays, finish, _ = _inputs(fn, names, values, axis)
        results = tuple(finish(r) for r in compute(*arrays))
    return outputs(*results) if outputs is not None else results[0]


def _compute_lazy(fn: str, names: tuple[str, ...], values: tuple, axis: int | None, compute: Callable,
                  n_out: int) -> tuple:
    import sys

    xr = sys.modules.get("xarray")
    lead = values[0]
    if xr is not None and isinstance(lead, xr.DataArray):
        values = tuple(v.data if isinstance(v, xr.DataArray) else v for v in values)
        inner = _compute_lazy(fn, names, values, axis, compute, n_out) if any(
            not isinstance(v, np.ndarray) for v in values) else _in_memory(fn, names, values, axis, compute)
        return tuple(xr.DataArray(r, dims=lead.dims, coords=lead.coords, name=lead.name, attrs=lead.attrs)
                     for r in inner)
    import dask.array as da

    arrays = [da.asarray(v) for v in values]
    if any(a.ndim == 0 for a in arrays):
        raise ValueError(f"veva.{fn}: inputs must have at least one dimension, got a scalar")
    ndim = arrays[0].ndim
    axis = -1 if axis is None else operator.index(axis)
    if not -ndim <= axis < ndim:
        raise ValueError(f"veva.{fn}: axis {axis} is out of bounds for inputs of {ndim} dimension(s)")
    axis %= ndim
    for name, a in zip(names, arrays):
        if a.shape != arrays[0].shape:
            raise ValueError(f"veva.{fn}: {name} must have the shape of {names[0]}, {arrays[0].shape}, got {a.shape}")
    lead_array = arrays[0].rechunk({axis: -1})
    arrays = [lead_array] + [a.rechunk(lead_array.chunks) for a in arrays[1:]]
    dtype = np.float32 if all(a.dtype == np.float32 for a in arrays) else np.float64
    # One task per block computes every result; they are stacked on a new first axis.

    def block(*blocks: np.ndarray) -> np.ndarray:
        return np.stack(_in_memory(fn, names, blocks, axis, compute))

    stacked = da.map_blocks(block, *arrays, dtype=dtype, new_axis=0, chunks=((n_out,),) + lead_array.chunks,
                            meta=np.empty((0,) * (ndim + 1), dtype), token=f"veva-{fn}")
    return tuple(stacked[j] for j in range(n_out))


def _in_memory(fn: str, names: tuple[str, ...], values: tuple, axis: int | None, compute: Callable) -> tuple:
    arrays, finish, _ = _inputs(fn, names, values, axis)
    return tuple(finish(r) for r in compute(*arrays))


def _numbers(v: object) -> object:
    """The numbers of a pandas or polars container (a nullable pandas column's NA as NaN)."""
    kind = _face._container_kind(v)
    if kind is None:
        return v
    a = v.to_numpy()
    if kind.startswith("pandas") and a.dtype == object:
        a = v.to_numpy(dtype=np.float64, na_value=np.nan)
    return a


def _inputs(fn: str, names: tuple[str, ...], values: tuple, axis: int | None):
    """The inputs as arrays of one float type and shape with time last, and the function that
    turns a result back into the first input's container and layout."""
    kind = _face._container_kind(values[0])
    wrap = _face._rewrap(values[0], kind)
    if axis is None:
        axis = 0 if kind is not None and kind.endswith("DataFrame") else -1
    arrays = []
    for name, v in zip(names, values):
        try:
            a = np.asarray(_numbers(v))
        except (TypeError, ValueError) as error:
            raise TypeError(f"veva.{fn}: {name} must be array-like ({error})") from None
        if a.ndim == 0:
            raise ValueError(f"veva.{fn}: {name} must have at least one dimension, got a scalar")
        if a.dtype.kind not in "biuf":
            raise TypeError(f"veva.{fn}: {name} must hold real numbers, got dtype {a.dtype}")
        arrays.append(a)
    dtype = np.float32 if all(a.dtype == np.float32 for a in arrays) else np.float64
    shape = arrays[0].shape
    for name, a in zip(names, arrays):
        if a.shape != shape:
            raise ValueError(f"veva.{fn}: {name} must have the shape of {names[0]}, {shape}, got {a.shape}")
    axis = operator.index(axis)
    if not -len(shape) <= axis < len(shape):
        raise ValueError(f"veva.{fn}: axis {axis} is out of bounds for inputs of {len(shape)} dimension(s)")
    axis %= len(shape)
    arrays = [np.ascontiguousarray(np.moveaxis(a.astype(dtype, copy=False), axis, -1)) for a in arrays]

    def finish(r: np.ndarray) -> Any:
        r = np.moveaxis(r, -1, axis)
        return wrap(r) if wrap is not None else r

    return arrays, finish, dtype


def _first_full(x: np.ndarray, periods: int) -> np.ndarray:
    """Per series, the last position of its first window of `periods` values without NaN (the
    series' length where there is none)."""
    full = _native().ma(x, periods, strict=True)
    full = full == full
    return np.where(full.any(axis=-1), full.argmax(axis=-1), x.shape[-1])


def _seeded(x: np.ndarray, periods: int, at: np.ndarray, smooth: Callable[[np.ndarray], np.ndarray]) -> np.ndarray:
    """A smoother seeded at position `at` (per series) with the mean of the `periods` values
    ending there: the face's smoothers start at a series' first valid value, so the input is that
    mean at `at`, NaN before it and the values themselves after it."""
    t = np.arange(x.shape[-1])
    at = np.asarray(at)[..., None]
    mean = _native().ma(x, periods, strict=True)
    y = np.where(t > at, x, np.nan).astype(x.dtype)
    np.copyto(y, mean, where=t == at)
    return smooth(y)


def _ema(x: np.ndarray, periods: int, at: np.ndarray | None = None) -> np.ndarray:
    at = _first_full(x, periods) if at is None else at
    return _seeded(x, periods, at, lambda y: _native().ema(y, periods))


def _wilder(x: np.ndarray, periods: int) -> np.ndarray:
    """Wilder's average: weight 1 / periods, seeded with the mean of the first full window."""
    return _seeded(x, periods, _first_full(x, periods), lambda y: _native().sma(y, periods, 1))


def _change(x: np.ndarray) -> np.ndarray:
    d = np.empty_like(x)
    d[..., 0] = np.nan
    np.subtract(x[..., 1:], x[..., :-1], out=d[..., 1:])
    return d


def rsi(close, periods=14, *, axis=None):
    """Relative strength index (Wilder), as TA-Lib's RSI.

    d[t] = close[t] - close[t-1];  G, L: Wilder averages (weight 1/periods) of max(d, 0) and
    max(-d, 0), seeded with the mean of the first periods changes
    r[t] = 100 * G[t] / (G[t] + L[t])   (0 where both are 0)

    First value at position periods of each series (its first full window of changes). A NaN
    close makes the rest of the series NaN, as in TA-Lib. periods: >= 2.
    TA-Lib: RSI(close, timeperiod=periods).

    >>> veva.rsi(np.array([1.0, 2.0, 1.5, 2.5, 3.0]), 2)
    array([        nan,         nan, 66.66666667, 85.71428571, 90.90909091])
    """
    periods = _period("periods", "rsi", periods, 2)

    def compute(c):
        d = _change(c)
        gain = _wilder(np.maximum(d, 0), periods)
        loss = _wilder(np.maximum(-d, 0), periods)
        total = gain + loss
        with np.errstate(invalid="ignore", divide="ignore"):
            r = np.where(total != 0, 100 * (gain / total), 0).astype(c.dtype)
        r[total != total] = np.nan
        return (r,)

    return _compute("rsi", ("close",), (close,), axis, compute, None)


def atr(high, low, close, periods=14, *, axis=None):
    """Average true range (Wilder), as TA-Lib's ATR.

    tr[t] = max(high[t] - low[t], |high[t] - close[t-1]|, |low[t] - close[t-1]|)
    r: Wilder average (weight 1/periods) of tr, seeded with the mean of the first periods ranges

    First value at position periods of each series. A NaN makes the rest of the series NaN, as
    in TA-Lib. periods: >= 1 (1: the true range itself). TA-Lib: ATR(high, low, close, periods).

    >>> veva.atr(np.array([3.0, 4.0, 5.0, 4.5]), np.array([1.0, 2.0, 3.5, 2.0]), np.array([2.0, 3.0, 4.0, 3.0]), 2)
    array([ nan,  nan, 2.  , 2.25])
    """
    periods = _period("periods", "atr", periods, 1)

    def compute(h, lo, c):
        prev = np.empty_like(c)
        prev[..., 0] = np.nan
        prev[..., 1:] = c[..., :-1]
        tr = np.maximum(np.maximum(h - lo, np.abs(h - prev)), np.abs(lo - prev))
        return (tr if periods == 1 else _wilder(tr, periods),)

    return _compute("atr", ("high", "low", "close"), (high, low, close), axis, compute, None)


def macd(close, fast=12, slow=26, signal=9, *, axis=None):
    """Moving average convergence/divergence, as TA-Lib's MACD: (macd, signal, hist).

    macd = EMA(close, fast) - EMA(close, slow);  signal = EMA(macd, signal);  hist = macd - signal
    EMA(x, n): alpha = 2 / (n + 1), seeded with the mean of n values

    Both averages of the close are seeded where the slow one's first full window ends (the fast
    one with the mean of its last fast values there, as TA-Lib does), the signal line at the
    first full window of the macd line; all three are given from there on (TA-Lib gives the macd
    line from the signal's first value only). A slow period below the fast one is swapped with
    it, as in TA-Lib. A NaN makes the rest of the series NaN. fast, slow: >= 2; signal: >= 1.
    TA-Lib: MACD(close, fastperiod, slowperiod, signalperiod).

    >>> veva.macd(np.array([1.0, 2.0, 3.0, 5.0, 4.0, 6.0]), 2, 3, 2).hist
    array([        nan,         nan,         nan,  0.08333333, -0.09259259,
            0.02623457])
    """
    fast = _period("fast", "macd", fast, 2)
    slow = _period("slow", "macd", slow, 2)
    signal = _period("signal", "macd", signal, 1)
    if slow < fast:
        fast, slow = slow, fast

    def compute(c):
        at = _first_full(c, slow)
        line = _ema(c, fast, at) - _ema(c, slow, at)
        sig = _ema(line, signal)
        return line, sig, line - sig

    return _compute("macd", ("close",), (close,), axis, compute, MACD)


def bbands(close, periods=5, up=2.0, down=2.0, *, axis=None):
    """Bollinger bands, as TA-Lib's BBANDS with its simple moving average: (upper, middle, lower).

    middle = MA(close, periods);  sd: the population standard deviation of the same window
    upper = middle + up * sd;  lower = middle - down * sd

    From position periods-1 on; a NaN in the window gives NaN there. periods: >= 2; up, down:
    finite. TA-Lib: BBANDS(close, timeperiod=periods, nbdevup=up, nbdevdn=down, matype=0).

    >>> veva.bbands(np.array([1.0, 2.0, 3.0, 4.0]), 2, 1.0, 1.0).upper
    array([nan,  2.,  3.,  4.])
    """
    periods = _period("periods", "bbands", periods, 2)
    up = _deviations("up", "bbands", up)
    down = _deviations("down", "bbands", down)

    def compute(c):
        v = _native()
        middle = v.ma(c, periods, strict=True)
        sd = np.sqrt(v.moment(c, periods, 2))
        dt = c.dtype.type
        return middle + dt(up) * sd, middle, middle - dt(down) * sd

    return _compute("bbands", ("close",), (close,), axis, compute, BBands)


def stoch(high, low, close, fastk=5, slowk=3, slowd=3, *, axis=None):
    """Stochastic oscillator, as TA-Lib's STOCH with simple moving averages: (slowk, slowd).

    fast_k = 100 * (close - LLV(low, fastk)) / (HHV(high, fastk) - LLV(low, fastk))   (0 where
    the range is 0);  slowk = MA(fast_k, slowk);  slowd = MA(slowk, slowd)

    slowk from position fastk+slowk-2 on, slowd from fastk+slowk+slowd-3 on (TA-Lib gives both
    from the latter); a NaN in a window gives NaN there. fastk, slowk, slowd: >= 1.
    TA-Lib: STOCH(high, low, close, fastk, slowk, 0, slowd, 0).

    >>> veva.stoch(np.array([2.0, 3.0, 4.0, 4.0]), np.array([1.0, 1.0, 2.0, 3.0]), np.array([1.5, 2.0, 4.0, 3.5]), 2, 1, 2).slowd
    array([ nan,  nan, 75. , 87.5])
    """
    fastk = _period("fastk", "stoch", fastk, 1)
    slowk = _period("slowk", "stoch", slowk, 1)
    slowd = _period("slowd", "stoch", slowd, 1)

    def compute(h, lo, c):
        v = _native()
        highest = v.hhv(h, fastk, strict=True)
        lowest = v.llv(lo, fastk, strict=True)
        span = highest - lowest
        with np.errstate(invalid="ignore", divide="ignore"):
            k = np.where(span != 0, (c - lowest) / (span / 100), 0).astype(c.dtype)
        k[(span != span) | (c != c)] = np.nan
        sk = v.ma(k, slowk, strict=True)
        return sk, v.ma(sk, slowd, strict=True)

    return _compute("stoch", ("high", "low", "close"), (high, low, close), axis, compute, Stoch)


INDICATORS = {"rsi": rsi, "atr": atr, "macd": macd, "bbands": bbands, "stoch": stoch}
