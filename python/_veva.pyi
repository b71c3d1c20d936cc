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
def bins(r: _Floats, input: _Floats, bins: int) -> None:
    """Discretize the input into n bins, the ctx.groups() is the number of groups"""
def cc_rank(r: _Floats, input: _Floats) -> None:
    """Calculate rank percentage cross group dimension, the ctx.groups() is the number of groups"""
def cc_zscore(r: _Floats, input: _Floats) -> None:
    """Calculate cross-sectional Z-Score across groups at each time step"""
def group_rank(r: _Floats, category: _Floats, input: _Floats) -> None:
    """Calculate rank percentage within each category group at each time step"""
def group_zscore(r: _Floats, category: _Floats, input: _Floats) -> None:
    """Calculate Z-Score within each category group at each time step"""
def neutralize(r: _Floats, category: _Floats, input: _Floats) -> None:
    """Neutralize the effect of a categorical variable on a numeric variable"""
