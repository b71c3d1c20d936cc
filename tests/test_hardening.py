"""The native edge under stress: racing set_ctx, refused calls beside valid ones, arrays the
kernels cannot take, memory exhaustion, exceptions raised by logging code, and batch calls over
very many arrays."""

import logging
import os
import shutil
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import _veva
from threads import racing_set_ctx, run_threads
from veva import InternalFault

pytestmark = pytest.mark.timeout(120)

SERIES, STEPS = 64, 200


def run_python(code, env=None, timeout=120):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=timeout, env=env)


# ---- many threads, one context ----------------------------------------------------------------------


def test_stress_many_threads_on_shared_inputs_with_set_ctx_racing():
    """Many threads call functions of every pattern, single and batch, on shared inputs while
    one thread keeps storing the same context: every result equals the serial one."""
    rng = np.random.default_rng(7)
    x, y = rng.normal(size=SERIES * STEPS), rng.normal(size=SERIES * STEPS)
    category = rng.integers(0, 5, size=SERIES * STEPS).astype(np.float64)
    calls = {
        "ma": lambda r: _veva.ma(r, x, 7),
        "cov": lambda r: _veva.cov(r, x, y, 11),
        "hhv": lambda r: _veva.hhv(r, y, 5),
        "cc_rank": lambda r: _veva.cc_rank(r, x),
        "neutralize": lambda r: _veva.neutralize(r, category, y),
        "ma batch": lambda r: _veva.ma([r[:STEPS], r[STEPS:]], [x[:STEPS], x[STEPS:]], 4),
    }
    _veva.set_ctx(groups=SERIES)
    serial = {}
    for name, call in calls.items():
        serial[name] = np.empty_like(x)
        call(serial[name])
    def caller(seed):
        order = list(calls.items())
        r = np.empty_like(x)
        for k in range(40):
            name, call = order[(seed + k) % len(order)]
            call(r)
            np.testing.assert_array_equal(r, serial[name], err_msg=name)

    errors, set_failures = racing_set_ctx([lambda seed=seed: caller(seed) for seed in range(8)], groups=SERIES)
    assert errors == []
    assert set_failures == []


# ---- borrows: all or nothing, after the layout ------------------------------------------------------


def test_a_refused_call_never_makes_valid_readers_of_its_arrays_fault():
    """ma(x, x, 5) is refused without ever holding x, so calls that read x keep succeeding, and
    a call of the wrong length gets its ValueError, under any interleaving."""
    fault = InternalFault
    x = np.random.default_rng(1).normal(size=1000)
    expected = np.empty_like(x)
    _veva.ma(expected, x, 5)
    stop = threading.Event()
    refusals = []

    def refused():
        while not stop.is_set():
            try:
                _veva.ma(x, x, 5)
            except fault as e:
                refusals.append(str(e))

    def reader():
        r = np.empty_like(x)
        for _ in range(2000):
            _veva.ma(r, x, 5)
        np.testing.assert_array_equal(r, expected)

    def wrong_length():
        r = np.empty(999)
        for _ in range(2000):
            with pytest.raises(ValueError, match=r"^result length \(999\) should be the same as as input length"):
                _veva.ma(r, x, 5)

    refuser = threading.Thread(target=refused)
    refuser.start()
    try:
        errors = run_threads([reader, reader, wrong_length])
    finally:
        stop.set()
        refuser.join(timeout=100)
    assert errors == []
    assert refusals and all("already borrowed" in text for text in refusals)


def misaligned(n, dtype=np.float64, fill=1.0):
    """A contiguous array whose address is one byte past a multiple of its element size."""
    itemsize = np.dtype(dtype).itemsize
    raw = np.zeros(n * itemsize + itemsize, dtype=np.uint8)
    start = (-raw.ctypes.data) % itemsize + 1
    a = np.ndarray(shape=(n,), dtype=dtype, buffer=raw, offset=start)
    a[:] = fill
    assert a.ctypes.data % itemsize != 0
    return a


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: _veva.ma(misaligned(5), np.ones(5), 2), "failed to get mutable slice"),
        (lambda: _veva.ma(np.ones(5), misaligned(5), 2), "failed to get slice"),
        (lambda: _veva.ma(misaligned(1), np.ones(1), 1), "failed to get mutable slice"),  # one element too
        (lambda: _veva.ma(misaligned(5, np.float32), np.ones(5, np.float32), 2), "invalid input"),
        (lambda: _veva.cov(np.ones(5), misaligned(5), np.ones(5), 2), "failed to get slice"),
        (lambda: _veva.cross(np.zeros(5, bool), misaligned(5), np.ones(5)), "failed to get slice"),
        (lambda: _veva.sumif(misaligned(5), np.ones(5), np.ones(5, bool), 2), "failed to get mutable slice"),
    ],
)
def test_misaligned_arrays_get_the_layout_error(call, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        call()


def test_a_misaligned_view_gets_its_layout_error_even_when_it_overlaps_another_array():
    x = misaligned(6)
    r = x[1:]  # overlaps x, and just as misaligned
    with pytest.raises(ValueError, match="^failed to get mutable slice$"):
        _veva.ma(r, x[:5], 2)


def test_a_batch_position_with_a_misaligned_array_fails_alone():
    good = [np.full(4, np.nan) for _ in range(3)]
    inputs = [np.arange(4.0), misaligned(4), np.arange(4.0)]
    with pytest.raises(ValueError, match="^invalid input$"):
        _veva.ma(good, inputs, 2)
    np.testing.assert_array_equal(good[0], [0, 0.5, 1.5, 2.5])
    np.testing.assert_array_equal(good[2], [0, 0.5, 1.5, 2.5])
    assert np.isnan(good[1]).all()


@pytest.mark.timeout(20)  # a hang guard: each call takes well under a second
def test_batches_over_many_arrays_borrow_all_at_once():
    """Many list positions are borrowed and released in one step (this took minutes when each
    borrow searched every other); an overlap between the first and the last result is found, and
    then nothing is written."""
    count = 100_000
    fault = InternalFault
    buffer = np.full(2 * count, np.nan)
    results = [buffer[2 * k:2 * k + 2] for k in range(count)]
    x = np.array([1.0, 3.0])
    _veva.ma(results, [x] * count, 2)
    np.testing.assert_array_equal(buffer.reshape(count, 2), np.tile([1.0, 2.0], (count, 1)))

    buffer[:] = np.nan
    results[-1] = buffer[1:3]  # overlaps the first result
    with pytest.raises(fault, match="already borrowed"):
        _veva.ma(results, [x] * count, 2)
    assert np.isnan(buffer).all()
    r = np.empty(2)
    _veva.ma(r, buffer[:2], 1)  # nothing stays borrowed
    _veva.ma(buffer[:2], x, 1)


# ---- memory exhaustion ------------------------------------------------------------------------------

EXHAUSTION = """
    import resource
    import numpy as np
    import _veva

    def address_space():
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024

    def works():
        r = np.empty(3)
        _veva.ma(r, np.arange(3.0), 2)
        assert list(r) == [0.0, 0.5, 1.5], r

    def limited(margin, call):
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, (address_space() + margin, hard))
        try:
            call()
            return "done"
        except MemoryError:
            return "MemoryError"
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))

    _veva.set_ctx(groups=1)
    works()  # the pool exists
"""


# A sanitizer's allocator reserves its own address space and aborts where malloc would fail.
unsanitized = pytest.mark.skipif(bool(os.environ.get("VEVA_SANITIZED")), reason="needs the plain allocator")


@unsanitized
def test_a_batch_that_runs_out_of_memory_raises_memory_error():
    done = run_python(textwrap.dedent(EXHAUSTION) + textwrap.dedent("""
        count = 2_000_000
        empty = np.empty(0)
        results, inputs = [empty] * count, [empty] * count
        print(limited(48 << 20, lambda: _veva.ma(results, inputs, 3)))
        works()
        print("ok")
    """))
    assert done.returncode == 0, done.stderr[-3000:]
    assert done.stdout.split() == ["MemoryError", "ok"]


@unsanitized
def test_running_out_of_memory_anywhere_in_a_batch_leaves_nothing_borrowed():
    """Whichever allocation of the call's bookkeeping fails, the call raises MemoryError and the
    same arrays can be used right after."""
    done = run_python(textwrap.dedent(EXHAUSTION) + textwrap.dedent("""
        count = 30_000
        buffer = np.empty(count)
        results = [buffer[k:k + 1] for k in range(count)]
        inputs = [np.ones(1)] * count
        seen = set()
        for margin in range(0, 12 << 20, 1 << 19):
            seen.add(limited(margin, lambda: _veva.ma(results, inputs, 1)))
            buffer[:] = 0
            _veva.ma(results, inputs, 1)
            assert (buffer == 1).all()
            works()
        print(*sorted(seen))
    """))
    assert done.returncode == 0, done.stderr[-3000:]
    assert "MemoryError" in done.stdout.split()


@unsanitized
@pytest.mark.parametrize("skip_nan", [False, True])
def test_accurate_sums_need_no_memory_for_their_window(skip_nan):
    """The accurate sums reread a window from the input when they sum it afresh, in the positional
    and the valid-value window alike: a window of millions of entries needs no memory of its own,
    and everything works after."""
    outcome = "done"
    done = run_python(textwrap.dedent(EXHAUSTION) + textwrap.dedent(f"""
        import veva
        n = 4_000_000
        x = np.linspace(1.0, 2.0, n)
        out = np.empty(n)
        veva.var(x[:100], 50, stable=True)
        print(limited(8 << 20, lambda: veva.var(x, n, stable=True, skip_nan={skip_nan}, out=out)))
        works()
        small = veva.var(x[:100], 50, stable=True)
        assert np.isfinite(small[49:]).all()
        print("ok")
    """))
    assert done.returncode == 0, done.stderr[-3000:]
    assert done.stdout.split() == [outcome, "ok"]


# ---- exceptions raised by the logging code ------------------------------------------------------------


class Interrupt(KeyboardInterrupt):
    pass


def raising_level_check(exception):
    def is_enabled_for(*args):  # as the logger's own attribute or as a method of its class
        raise exception

    return {"isEnabledFor": is_enabled_for}


class RaisingHandler(logging.Handler):
    def __init__(self, exception):
        super().__init__(logging.DEBUG)
        self.exception = exception

    def emit(self, record):
        raise self.exception


@pytest.fixture
def veva_logger():
    logger = logging.getLogger("zarnik.veva_impl")
    level, method = logger.level, logging.Logger.isEnabledFor
    yield logger
    logging.Logger.isEnabledFor = method
    logger.__dict__.pop("isEnabledFor", None)
    for handler in list(logger.handlers):
        if isinstance(handler, RaisingHandler):
            logger.removeHandler(handler)
    logger.setLevel(level)


def in_level_check(logger, exception):
    logger.isEnabledFor = raising_level_check(exception)["isEnabledFor"]


def in_logger_class(logger, exception):
    logging.Logger.isEnabledFor = raising_level_check(exception)["isEnabledFor"]


def in_handler(logger, exception):
    logger.setLevel(logging.DEBUG)
    logger.addHandler(RaisingHandler(exception))


@pytest.mark.parametrize("where", [in_level_check, in_logger_class, in_handler])
def test_an_interrupt_raised_while_logging_reaches_the_caller_before_the_kernel_runs(veva_logger, where):
    """A KeyboardInterrupt (what a signal handler raises on Ctrl-C) is never swallowed."""
    where(veva_logger, Interrupt())
    r = np.full(4, 7.0)
    with pytest.raises(Interrupt):
        _veva.ma(r, np.arange(4.0), 2)
    assert (r == 7).all()
    with pytest.raises(Interrupt):
        _veva.cov([np.empty(3)], [np.ones(3)], [np.ones(3)], 2)


@pytest.mark.parametrize("where", [in_level_check, in_logger_class, in_handler])
def test_an_error_raised_while_logging_never_fails_the_call(veva_logger, where):
    where(veva_logger, RuntimeError("broken logging"))
    r = np.full(4, 7.0)
    assert _veva.ma(r, np.arange(4.0), 2) is None
    np.testing.assert_array_equal(r, [0, 0.5, 1.5, 2.5])


@pytest.mark.parametrize(
    "switch_off, switch_on",
    [
        (lambda logger: logger.setLevel(logging.INFO), lambda logger: logger.setLevel(logging.DEBUG)),
        (lambda logger: logging.disable(logging.DEBUG), lambda logger: logging.disable(logging.NOTSET)),
        (lambda logger: setattr(logger, "disabled", True), lambda logger: setattr(logger, "disabled", False)),
    ],
)
def test_the_level_check_follows_every_change_of_the_logging_configuration(veva_logger, switch_off, switch_on):
    records = []
    handler = logging.Handler(logging.DEBUG)
    handler.emit = records.append
    veva_logger.addHandler(handler)
    r = np.empty(3)
    try:
        veva_logger.setLevel(logging.DEBUG)
        for expected in (1, 0, 1):
            if expected:
                switch_on(veva_logger)
            else:
                switch_off(veva_logger)
            records.clear()
            for _ in range(3):  # later calls may take another path than the first one
                _veva.ma(r, np.ones(3), 2)
            assert len(records) == 3 * expected
    finally:
        veva_logger.removeHandler(handler)
        switch_on(veva_logger)


def test_two_threads_executing_the_module_at_once_do_not_deadlock():
    """Installing the logging bridge imports `logging` while other threads may run."""
    for _ in range(3):
        done = run_python("""
            import importlib.util, sys, threading
            import numpy
            assert "logging" not in sys.modules
            sys.setswitchinterval(1e-6)
            found = importlib.util.find_spec("_veva")
            barrier = threading.Barrier(2)
            modules = []

            def load():
                module = importlib.util.module_from_spec(found)
                barrier.wait()
                found.loader.exec_module(module)
                modules.append(module)

            threads = [threading.Thread(target=load) for _ in range(2)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            r = numpy.empty(3)
            for module in modules:
                module.ma(r, numpy.arange(3.0), 2)
            print(len(modules))
        """, timeout=60)
        assert done.returncode == 0, done.stderr[-3000:]
        assert done.stdout.strip() == "2"


# ---- neutralize -------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "category, values, expected",
    [
        ([1, 2], [3, -np.inf], [0.5, 0.5]),
        ([1, 2], [np.inf, -np.inf], [0.5, 0.5]),
        ([1, 1, 2], [1, 3, np.inf], [0, 1, 0.5]),  # residuals -1, 1 and 0
        ([1, 1, 2], [1, np.inf, 4], [0.5, 0, 1]),  # residuals -inf, NaN (ranked first) and 0
    ],
)
def test_neutralize_gives_a_one_member_category_the_residual_zero(category, values, expected, dtype):
    _veva.set_ctx(groups=len(values))
    r = np.empty(len(values), dtype)
    _veva.neutralize(r, np.array(category, dtype), np.array(values, dtype))
    np.testing.assert_array_equal(r, np.array(expected, dtype))


# ---- the worker pool's size ---------------------------------------------------------------------------

POOL_THREADS = """
    import os
    import numpy as np
    import _veva

    before = len(os.listdir("/proc/self/task"))
    _veva.set_ctx(groups=64)
    x = np.random.default_rng(0).normal(size=64 * 2000)
    r = np.empty_like(x)
    _veva.ma(r, x, 5)
    expected = np.empty_like(x)
    for k in range(64):
        _veva.set_ctx(groups=1)
        _veva.ma(expected[k * 2000:(k + 1) * 2000], x[k * 2000:(k + 1) * 2000], 5)
    assert np.array_equal(r, expected, equal_nan=True)
    print(len(os.listdir("/proc/self/task")) - before)
"""


@pytest.mark.parametrize(
    "cpus, setting, workers",
    [
        (None, "3", 2),
        (None, "1", 0),  # everything on the calling thread
        ("0", None, 0),
        ("0", "3", 2),  # the setting wins over the affinity mask
        ("0", "zero", 0),  # not a count: ignored
    ],
)
def test_the_pool_follows_the_affinity_mask_and_veva_num_threads(cpus, setting, workers):
    if cpus is not None and (shutil.which("taskset") is None or len(os.sched_getaffinity(0)) < 2):
        pytest.skip("needs taskset and at least two CPUs to choose from")
    env = {key: value for key, value in os.environ.items() if key != "VEVA_NUM_THREADS"}
    if setting is not None:
        env["VEVA_NUM_THREADS"] = setting
    command = [sys.executable, "-c", textwrap.dedent(POOL_THREADS)]
    if cpus is not None:
        command = ["taskset", "-c", cpus, *command]
    done = subprocess.run(command, capture_output=True, text=True, timeout=60, env=env)
    assert done.returncode == 0, done.stderr[-3000:]
    assert int(done.stdout) == workers
