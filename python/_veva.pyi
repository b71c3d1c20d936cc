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
def cov(r: _Floats, x: _Floats, y: _Floats, periods: int) -> None:
    """Calculate Covariance over a moving window"""
def corr2(r: _Floats, x: _Floats, y: _Floats, periods: int) -> None:
    """Calculate two series correlation over a moving window"""
def regbeta(r: _Floats, y: _Floats, x: _Floats, periods: int) -> None:
    """Calculate Regression Coefficient (Beta) of Y on X over a moving window"""
def regresi(r: _Floats, y: _Floats, x: _Floats, periods: int) -> None:
    """Calculate Regression Residual of Y on X over a moving window"""
def slope(r: _Floats, input: _Floats, periods: int) -> None:
    """Linear Regression Slope"""
def intercept(r: _Floats, input: _Floats, periods: int) -> None:
    """Linear Regression Intercept"""
def corr(r: _Floats, input: _Floats, periods: int) -> None:
    """Time Series Correlation in moving window on self"""
def beta(r: _Floats, input: _Floats, benchmark: _Floats, periods: int) -> None:
    """Rolling Beta coefficient of asset returns against benchmark returns."""
def alpha(r: _Floats, input: _Floats, benchmark: _Floats, periods: int) -> None:
    """Rolling Jensen's Alpha of asset returns against benchmark returns."""
def sharpe(r: _Floats, input: _Floats, periods: int) -> None:
    """Rolling Sharpe Ratio of returns."""
def max_drawdown(r: _Floats, input: _Floats, periods: int) -> None:
    """Rolling Maximum Drawdown."""
