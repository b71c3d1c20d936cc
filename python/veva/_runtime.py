"""The native side of the array face, loaded once, and the process's thread setting.

The array face lives in the same shared library as `_veva` (one worker pool, one borrow
registry), under a module init function of its own. The package's modules reach it here rather
than through the package, so that none of them imports `veva` itself.
"""

from __future__ import annotations

from importlib import machinery as _machinery
from importlib import util as _util

import _veva


def _load_native():
    loader = _machinery.ExtensionFileLoader("veva._native", _veva.__file__)
    found = _util.spec_from_file_location("veva._native", _veva.__file__, loader=loader)
    module = _util.module_from_spec(found)
    loader.exec_module(module)
    return module


native = _load_native()


class Threads:
    """Whether the caller chose the number of threads (`veva.set_num_threads`)."""

    set_by_user = False


def set_num_threads(n: int) -> None:
    native.set_num_threads(n)
    Threads.set_by_user = True
