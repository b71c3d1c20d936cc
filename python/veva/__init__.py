"""veva: technical-analysis and quantitative-factor indicators over NumPy arrays.

Every function writes its result into the array passed first and returns None. The arrays hold
`groups` equal-length series back to back; `set_ctx` sets `groups`, the evaluated range and
the window flags for every later call in the process.
"""

from importlib import metadata as _metadata

import _veva
from _veva import *  # noqa: F401,F403  (the computing functions and set_ctx)

FLAG_SKIP_NAN = 1
"""Rolling windows hold the last `periods` valid observations and skip NaNs."""
FLAG_STRICT = 2
"""Results only where the window is complete: no partial warm-up output."""

__all__ = [name for name in dir(_veva) if not name.startswith("_")] + ["FLAG_SKIP_NAN", "FLAG_STRICT"]

try:
    __version__ = _metadata.version("veva")
except _metadata.PackageNotFoundError:  # running from a source tree
    __version__ = "0.0.0+unknown"
