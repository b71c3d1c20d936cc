"""veva: technical-analysis and quantitative-factor indicators over NumPy arrays.

Every function returns its result (or writes it into `out=`): `veva.ma(close, 20)`. `axis` is
the time axis (default the last; a DataFrame's index), every other axis indexes instruments;
`skip_nan`, `strict`, `start` and `end` are a per-call context. pandas and polars Series and
DataFrames come back as the same type. The flat, in-place functions of the native module are in
`_veva` (with its process-wide `set_ctx`).
"""

from importlib import metadata as _metadata

from . import _runtime
from ._face import normalize as _normalize
from ._functions import COMPUTING as _COMPUTING

_native = _runtime.native
_native._set_normalizer(_normalize)

InternalFault = _native.InternalFault
"""A violated internal precondition (derives from BaseException); the module stays usable."""

FLAG_SKIP_NAN = 1
"""`_veva.set_ctx(flags=...)`: rolling windows hold the last `periods` valid observations."""
FLAG_STRICT = 2
"""`_veva.set_ctx(flags=...)`: results only where the window is complete."""

globals().update({f.name: getattr(_native, f.name) for f in _COMPUTING})

from ._indicators import INDICATORS as _INDICATORS  # noqa: E402 (composed of the functions above)

globals().update(_INDICATORS)

from . import stream  # noqa: E402 (streams call the functions above)


def set_num_threads(n: int) -> None:
    """Runs every later call's work on `n` threads (1 to 4096): the calling thread and n - 1
    pool workers. The default comes from the CPUs this process may use (affinity mask, cgroup
    quota) or the environment variable VEVA_NUM_THREADS."""
    _runtime.set_num_threads(n)


get_num_threads = _native.get_num_threads

__all__ = [f.name for f in _COMPUTING] + list(_INDICATORS) + [
    "InternalFault", "FLAG_SKIP_NAN", "FLAG_STRICT", "set_num_threads", "get_num_threads", "stream",
]

try:
    __version__ = _metadata.version("veva")
except _metadata.PackageNotFoundError:  # running from a source tree
    __version__ = "0.0.0+unknown"
