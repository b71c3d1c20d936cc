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
def backfill(r: _Floats, input: _Floats) -> None:
    """Forward-fill NaN values with the last valid observation"""
def barslast(r: _Floats, input: _Bools) -> None:
    """Calculate number of bars since last condition true"""
def barssince(r: _Floats, input: _Bools) -> None:
    """Calculate number of bars since first condition true"""
def cross(r: _Bool, a: npt.NDArray[np.float64], b: npt.NDArray[np.float64]) -> None:
    """For 2 arrays A and B, return true if A[i-1] < B[i-1] and A[i] >= B[i]"""
def fret(r: _Float, open: _Float, close: _Float, is_calc: _Float, delay: int, periods: int) -> None:
    """Future Return"""
def longcross(r: _Bool, a: npt.NDArray[np.float64], b: npt.NDArray[np.float64], n: int) -> None:
    """For 2 arrays A and B, return true if previous N periods A < B, Current A >= B"""
def rcross(r: _Bool, a: npt.NDArray[np.float64], b: npt.NDArray[np.float64]) -> None:
    """For 2 arrays A and B, return true if A[i-1] > B[i-1] and A[i] <= B[i]"""
def ref(r: _Floats, input: _Floats, periods: int) -> None:
    """Right shift input array by `periods`, r[i] = input[i - periods]"""
def rlongcross(r: _Bool, a: npt.NDArray[np.float64], b: npt.NDArray[np.float64], n: int) -> None:
    """For 2 arrays A and B, return true if previous N periods A > B, Current A <= B"""
def scan_add(r: _Float, input: _Float, condition: _Bool) -> None:
    """Conditional cumulative add: r[t] = r[t-1] + (cond[t] ? input[t] : 0)"""
def scan_mul(r: _Float, input: _Float, condition: _Bool) -> None:
    """Conditional cumulative multiply: r[t] = r[t-1] * (cond[t] ? input[t] : 1)"""
