# Type stubs of the native module `_veva`. Every computing function writes into `r` and
# returns None; a list of arrays in place of every array argument computes each list position
# as an independent call (where the function has a list form).
from typing import TypeAlias

import numpy as np
import numpy.typing as npt

_Float: TypeAlias = npt.NDArray[np.float64] | npt.NDArray[np.float32]
_Bool: TypeAlias = npt.NDArray[np.bool_]
_Floats: TypeAlias = _Float | list[npt.NDArray[np.float64]] | list[npt.NDArray[np.float32]]
_Bools: TypeAlias = _Bool | list[_Bool]

def ema(r: _Floats, input: _Floats, periods: int) -> None:
    """Exponential Moving Average (variant of EMA)\n\nalpha = 2 / (n + 1)\n\nhttps://en.wikipedia.org/wiki/Moving_average#Exponential_moving_average\n"""
def set_ctx(start: int | None = None, end: int | None = None, groups: int | None = None, flags: int | None = None) -> None: ...
def alpha(r: _Floats, input: _Floats, benchmark: _Floats, periods: int) -> None:
    """Rolling Jensen's Alpha of asset returns against benchmark returns."""
def backfill(r: _Floats, input: _Floats) -> None:
    """Forward-fill NaN values with the last valid observation"""
def barslast(r: _Floats, input: _Bools) -> None:
    """Calculate number of bars since last condition true"""
def barssince(r: _Floats, input: _Bools) -> None:
    """Calculate number of bars since first condition true"""
def beta(r: _Floats, input: _Floats, benchmark: _Floats, periods: int) -> None:
    """Rolling Beta coefficient of asset returns against benchmark returns."""
def bins(r: _Floats, input: _Floats, bins: int) -> None:
    """Discretize the input into n bins, the ctx.groups() is the number of groups"""
def cc_rank(r: _Floats, input: _Floats) -> None:
    """Calculate rank percentage cross group dimension, the ctx.groups() is the number of groups"""
def cc_zscore(r: _Floats, input: _Floats) -> None:
    """Calculate cross-sectional Z-Score across groups at each time step"""
def corr(r: _Floats, input: _Floats, periods: int) -> None:
    """Time Series Correlation in moving window on self"""
def corr2(r: _Floats, x: _Floats, y: _Floats, periods: int) -> None:
    """Calculate two series correlation over a moving window"""
def count(r: _Floats, input: _Bools, periods: int) -> None:
    """Calculate number of periods where condition is true in passed `periods` window"""
def count_nans(r: _Floats, input: _Floats, periods: int) -> None:
    """Count number of NaN values in a rolling window"""
def cov(r: _Floats, x: _Floats, y: _Floats, periods: int) -> None:
    """Calculate Covariance over a moving window"""
def cross(r: _Bool, a: npt.NDArray[np.float64], b: npt.NDArray[np.float64]) -> None:
    """For 2 arrays A and B, return true if A[i-1] < B[i-1] and A[i] >= B[i]"""
def dma(r: _Floats, input: _Floats, weight: float) -> None:
    """Exponential Moving Average"""
def entropy(r: _Floats, input: _Floats, periods: int, bins: int) -> None:
    """Calculate rolling Shannon entropy over a moving window"""
def fret(r: _Float, open: _Float, close: _Float, is_calc: _Float, delay: int, periods: int) -> None:
    """Future Return"""
def group_rank(r: _Floats, category: _Floats, input: _Floats) -> None:
    """Calculate rank percentage within each category group at each time step"""
def group_zscore(r: _Floats, category: _Floats, input: _Floats) -> None:
    """Calculate Z-Score within each category group at each time step"""
def hhv(r: _Floats, input: _Floats, periods: int) -> None:
    """Find highest value in a preceding `periods` window"""
def hhvbars(r: _Floats, input: _Floats, periods: int) -> None:
    """The number of periods that have passed since the array reached its `periods` period high"""
def intercept(r: _Floats, input: _Floats, periods: int) -> None:
    """Linear Regression Intercept"""
def kurtosis(r: _Floats, input: _Floats, periods: int) -> None:
    """Calculate rolling sample excess Kurtosis over a moving window"""
def llv(r: _Floats, input: _Floats, periods: int) -> None:
    """Find lowest value in a preceding `periods` window"""
def llvbars(r: _Floats, input: _Floats, periods: int) -> None:
    """The number of periods that have passed since the array reached its periods period low"""
def longcross(r: _Bool, a: npt.NDArray[np.float64], b: npt.NDArray[np.float64], n: int) -> None:
    """For 2 arrays A and B, return true if previous N periods A < B, Current A >= B"""
def lwma(r: _Floats, input: _Floats, periods: int) -> None:
    """Linear Weighted Moving Average"""
def ma(r: _Floats, input: _Floats, periods: int) -> None:
    """Simple Moving Average, also known as arithmetic moving average"""
def max_drawdown(r: _Floats, input: _Floats, periods: int) -> None:
    """Rolling Maximum Drawdown."""
def min_max_diff(r: _Floats, input: _Floats, periods: int) -> None:
    """Calculate rolling min-max difference (range) over a moving window"""
def moment(r: _Floats, input: _Floats, periods: int, k: int) -> None:
    """Calculate rolling k-th central moment over a moving window"""
def neutralize(r: _Floats, category: _Floats, input: _Floats) -> None:
    """Neutralize the effect of a categorical variable on a numeric variable"""
def product(r: _Floats, input: _Floats, periods: int) -> None:
    """Calculate product of values in preceding `periods` window"""
def quantile(r: _Floats, input: _Floats, periods: int, q: float) -> None:
    """Calculate rolling quantile over a moving window"""
def rank(r: _Floats, input: _Floats, periods: int) -> None:
    """Calculate rank in a sliding window with size `periods`"""
def rcross(r: _Bool, a: npt.NDArray[np.float64], b: npt.NDArray[np.float64]) -> None:
    """For 2 arrays A and B, return true if A[i-1] > B[i-1] and A[i] <= B[i]"""
def ref(r: _Floats, input: _Floats, periods: int) -> None:
    """Right shift input array by `periods`, r[i] = input[i - periods]"""
def regbeta(r: _Floats, y: _Floats, x: _Floats, periods: int) -> None:
    """Calculate Regression Coefficient (Beta) of Y on X over a moving window"""
def regresi(r: _Floats, y: _Floats, x: _Floats, periods: int) -> None:
    """Calculate Regression Residual of Y on X over a moving window"""
def rlongcross(r: _Bool, a: npt.NDArray[np.float64], b: npt.NDArray[np.float64], n: int) -> None:
    """For 2 arrays A and B, return true if previous N periods A > B, Current A <= B"""
def scan_add(r: _Float, input: _Float, condition: _Bool) -> None:
    """Conditional cumulative add: r[t] = r[t-1] + (cond[t] ? input[t] : 0)"""
def scan_mul(r: _Float, input: _Float, condition: _Bool) -> None:
    """Conditional cumulative multiply: r[t] = r[t-1] * (cond[t] ? input[t] : 1)"""
def sharpe(r: _Floats, input: _Floats, periods: int) -> None:
    """Rolling Sharpe Ratio of returns."""
def skewness(r: _Floats, input: _Floats, periods: int) -> None:
    """Calculate rolling sample Skewness over a moving window"""
def slope(r: _Floats, input: _Floats, periods: int) -> None:
    """Linear Regression Slope"""
def sma(r: _Floats, input: _Floats, n: int, m: int) -> None:
    """Exponential Moving Average (variant of well-known EMA) weight = m / n"""
def stddev(r: _Floats, input: _Floats, periods: int) -> None:
    """Calculate Standard Deviation over a moving window"""
def sum(r: _Floats, input: _Floats, periods: int) -> None:
    """Calculate sum of values in preceding `periods` window"""
def sumbars(r: _Floats, input: _Floats, amount: float) -> None:
    """Calculate number of periods (bars) backwards until the sum of values is greater than or equal to `amount`"""
def sumif(r: _Float, input: _Float, condition: _Bool, periods: int) -> None:
    """Calculate sum of values in preceding `periods` window where `condition` is true"""
def var(r: _Floats, input: _Floats, periods: int) -> None:
    """Calculate Variance over a moving window"""
def weighted_delay(r: _Floats, input: _Floats, periods: int) -> None:
    """Calculate weighted delay (exponentially weighted lag)"""
def zscore(r: _Floats, input: _Floats, periods: int) -> None:
    """Calculate rolling Z-Score over a moving window"""
