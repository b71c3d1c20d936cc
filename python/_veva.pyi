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
