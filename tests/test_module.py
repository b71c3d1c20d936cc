"""What the module is when imported: its functions, their order, signatures and docstrings."""

import subprocess
import sys
import textwrap

import numpy as np

import _veva
import veva

TABLE_ORDER = [
    "ema", "set_ctx", "alpha", "backfill", "barslast", "barssince", "beta", "bins", "cc_rank", "cc_zscore", "corr",
    "corr2", "count", "count_nans", "cov", "cross", "dma", "entropy", "fret", "group_rank", "group_zscore", "hhv",
    "hhvbars", "intercept", "kurtosis", "llv", "llvbars", "longcross", "lwma", "ma", "max_drawdown", "min_max_diff",
    "moment", "neutralize", "product", "quantile", "rank", "rcross", "ref", "regbeta", "regresi", "rlongcross",
    "scan_add", "scan_mul", "sharpe", "skewness", "slope", "sma", "stddev", "sum", "sumbars", "sumif", "var",
    "weighted_delay", "zscore",
]  # fmt: skip


def exported():
    return [name for name in vars(_veva) if not name.startswith("__")]


def test_only_table_functions_in_table_order():
    names = exported()
    assert names == TABLE_ORDER
    assert all(type(getattr(_veva, n)).__name__ == "builtin_function_or_method" for n in names)


def test_module_docstring_is_empty():
    assert _veva.__doc__ == ""


def test_signatures_and_docstrings():
    assert _veva.ma.__text_signature__ == "(r, input, periods)"
    assert _veva.ma.__doc__ == "Simple Moving Average, also known as arithmetic moving average"
    assert _veva.set_ctx.__text_signature__ == "(start=None, end=None, groups=None, flags=None)"
    assert not _veva.set_ctx.__doc__


def test_package_exports_the_array_face():
    assert veva.ma is not _veva.ma and not hasattr(veva, "set_ctx")
    assert (veva.FLAG_SKIP_NAN, veva.FLAG_STRICT) == (1, 2)
    assert issubclass(veva.InternalFault, BaseException) and not issubclass(veva.InternalFault, Exception)
    assert isinstance(veva.__version__, str) and veva.__version__


def run_python(code: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120)


def test_importing_again_gives_a_second_working_module():
    """Running the exec step again succeeds: the logging bridge is installed once per process."""
    done = run_python(
        """
        import importlib, sys
        import numpy as np
        first = importlib.import_module("_veva")
        del sys.modules["_veva"]
        second = importlib.import_module("_veva")
        assert first is not second
        for module in (first, second):
            r = np.empty(3)
            module.ma(r, np.arange(3.0), 2)
            assert list(r) == [0.0, 0.5, 1.5], r
        print("ok")
        """
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "ok"


def test_nothing_but_the_functions_is_created_at_import():
    """Import creates no threads: the pool starts with the first call that needs it."""
    done = run_python(
        """
        import os
        import numpy as np
        before = len(os.listdir("/proc/self/task"))
        import _veva
        after_import = len(os.listdir("/proc/self/task"))
        _veva.ma(np.empty(8), np.ones(8), 2)  # one series: runs on the calling thread
        after_small_call = len(os.listdir("/proc/self/task"))
        print(after_import - before, after_small_call - before)
        """
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["0", "0"]


def test_demo_runs():
    done = subprocess.run([sys.executable, "-m", "veva"], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert "ma(close, 20)" in done.stdout and "crossings up" in done.stdout

