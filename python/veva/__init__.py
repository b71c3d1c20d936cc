"""veva: technical-analysis and quantitative-factor indicators over NumPy arrays.

Every function returns its result (or writes it into `out=`): `veva.ma(close, 20)`. `axis` is
the time axis (default the last; a DataFrame's index), every other axis indexes instruments;
`skip_nan`, `strict`, `start` and `end` are a per-call context. pandas and polars Series and
DataFrames come back as the same type. The flat, in-place functions of the native module are in
`_veva` (with its process-wide `set_ctx`).
"""

from importlib import machinery as _machinery
from importlib import metadata as _metadata
from importlib import util as _util

import _veva

from ._face import normalize as _normalize
from ._functions import COMPUTING as _COMPUTING


def _load_native():
    # The array face lives in the same shared library as `_veva` (one worker pool, one borrow
    # registry), under a module init function of its own.
    loader = _machinery.ExtensionFileLoader("veva._native", _veva.__file__)
    found = _util.spec_from_file_location("veva._native", _veva.__file__, loader=loader)
    module = _util.module_from_spec(found)
    loader.exec_module(module)
    return module


_native = _load_native()
_native._set_normalizer(_normalize)

InternalFault = _native.InternalFault
"""A violated internal precondition (derives from BaseException); the module stays usable."""

FLAG_SKIP_NAN = 1
"""`_veva.set_ctx(flags=...)`: rolling windows hold the last `periods` valid observations."""
FLAG_STRICT = 2
"""`_veva.set_ctx(flags=...)`: results only where the window is complete."""

globals().update({f.name: getattr(_native, f.name) for f in _COMPUTING})

_threads_set_by_user = False


def set_num_threads(n: int) -> None:
    """Runs every later call's work on `n` threads (1 to 4096): the calling thread and n - 1
    pool workers. The default comes from the CPUs this process may use (affinity mask, cgroup
    quota) or the environment variable VEVA_NUM_THREADS."""
    global _threads_set_by_user
    _native.set_num_threads(n)
    _threads_set_by_user = True


get_num_threads = _native.get_num_threads

__all__ = [f.name for f in _COMPUTING] + [
    "InternalFault", "FLAG_SKIP_NAN", "FLAG_STRICT", "set_num_threads", "get_num_threads",
]

try:
    __version__ = _metadata.version("veva")
except _metadata.PackageNotFoundError:  # running from a source tree
    __version__ = "0.0.0+unknown"
