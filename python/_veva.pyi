# Type stubs of the native module `_veva`. Every computing function writes into `r` and
# returns None; a list of arrays in place of every array argument computes each list position
# as an independent call (where the function has a list form).
from typing import Sequence, TypeAlias

import numpy as np
import numpy.typing as npt

_Float: TypeAlias = npt.NDArray[np.float64] | npt.NDArray[np.float32]
_Bool: TypeAlias = npt.NDArray[np.bool_]
_Floats: TypeAlias = _Float | list[npt.NDArray[np.float64]] | list[npt.NDArray[np.float32]]
_Bools: TypeAlias = _Bool | list[_Bool]

def set_ctx(start: int | None = None, end: int | None = None, groups: int | None = None, flags: int | None = None) -> None: ...
def ma(r: _Floats, input: _Floats, periods: int) -> None:
    """Simple Moving Average, also known as arithmetic moving average"""
def ema(r: _Floats, input: _Floats, periods: int) -> None:
    """Exponential Moving Average (variant of EMA)

    alpha = 2 / (n + 1)

    https://en.wikipedia.org/wiki/Moving_average#Exponential_moving_average
    """
def sma(r: _Floats, input: _Floats, n: int, m: int) -> None:
    """Exponential Moving Average (variant of well-known EMA) weight = m / n"""
def dma(r: _Floats, input: _Floats, weight: float) -> None:
    """Exponential Moving Average"""
def lwma(r: _Floats, input: _Floats, periods: int) -> None:
    """Linear Weighted Moving Average"""
def weighted_delay(r: _Floats, input: _Floats, periods: int) -> None:
    """Calculate weighted delay (exponentially weighted lag)"""
def sum(r: _Floats, input: _Floats, periods: int) -> None:
    """Calculate sum of values in preceding `periods` window"""
def product(r: _Floats, input: _Floats, periods: int) -> None:
    """Calculate product of values in preceding `periods` window"""
def var(r: _Floats, input: _Floats, periods: int) -> None:
    """Calculate Variance over a moving window"""
def stddev(r: _Floats, input: _Floats, periods: int) -> None:
    """Calculate Standard Deviation over a moving window"""
def zscore(r: _Floats, input: _Floats, periods: int) -> None:
    """Calculate rolling Z-Score over a moving window"""
def skewness(r: _Floats, input: _Floats, periods: int) -> None:
    """Calculate rolling sample Skewness over a moving window"""
def kurtosis(r: _Floats, input: _Floats, periods: int) -> None:
    """Calculate rolling sample excess Kurtosis over a moving window"""
def moment(r: _Floats, input: _Floats, periods: int, k: int) -> None:
    """Calculate rolling k-th central moment over a moving window"""
