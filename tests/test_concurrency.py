"""Calls from many Python threads, a context changing under them, shared results, and fork()."""

import os
import sys
import threading
import time

import numpy as np
import pytest

import _veva
from threads import racing_set_ctx, run_threads
from reference import wait_for_child

pytestmark = pytest.mark.timeout(120)

SERIES, STEPS = 64, 500


def panel(seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=SERIES * STEPS)
    x[rng.random(x.size) < 0.05] = np.nan
    return x


def test_threads_on_their_own_arrays_match_serial_results():
    _veva.set_ctx(groups=SERIES)
    inputs = [panel(k) for k in range(8)]
    serial = []
    for x in inputs:
        r = np.empty_like(x)
        _veva.ma(r, x, 7)
        serial.append(r)

    results = [np.empty_like(x) for x in inputs]

    def work(k):
        for _ in range(20):
            _veva.ma(results[k], inputs[k], 7)
            np.testing.assert_array_equal(results[k], serial[k])

    assert run_threads([lambda k=k: work(k) for k in range(8)]) == []


def test_shared_inputs_are_read_by_many_threads_at_once():
    _veva.set_ctx(groups=SERIES)
    x = panel(1)
    expected = np.empty_like(x)
    _veva.ma(expected, x, 5)

    def work(k):
        r = np.empty_like(x)
        for _ in range(20):
            _veva.ma(r, x, 5)
            np.testing.assert_array_equal(r, expected)

    assert run_threads([lambda k=k: work(k) for k in range(6)]) == []


def test_set_ctx_racing_with_calls_never_fails_nor_hands_out_an_unset_context():
    """A snapshot that meets a writer waits for its few stores instead of using a context that
    nobody set, and readers never make set_ctx fail: only two writers at once can collide."""
    x = panel(2)
    with_groups = np.empty_like(x)
    _veva.set_ctx(groups=SERIES, flags=2)
    _veva.ma(with_groups, x, 9)
    def caller(k):
        r = np.empty_like(x)
        for _ in range(200):
            _veva.ma(r, x, 9)
            np.testing.assert_array_equal(r, with_groups)

    errors, set_failures = racing_set_ctx([lambda k=k: caller(k) for k in range(4)], groups=SERIES, flags=2)
    assert errors == []
    assert set_failures == []


def test_two_threads_writing_one_result():
    """One of them may be refused with the internal fault; the memory is never corrupted."""
    _veva.set_ctx(groups=SERIES)
    shared = np.empty(SERIES * STEPS)
    inputs = [panel(3), panel(4)]
    expected = []
    for x in inputs:
        r = np.empty_like(x)
        _veva.ma(r, x, 4)
        expected.append(r)
    faults = []

    def work(k):
        for _ in range(30):
            try:
                _veva.ma(shared, inputs[k], 4)
            except BaseException as e:  # noqa: BLE001
                assert "already borrowed" in str(e) and not isinstance(e, Exception)
                faults.append(e)

    assert run_threads([lambda k=k: work(k) for k in range(2)]) == []
    assert any(np.array_equal(shared, e, equal_nan=True) for e in expected)


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork()")
def test_calls_work_in_a_child_after_fork():
    _veva.set_ctx(groups=SERIES)
    x = panel(5)
    expected = np.empty_like(x)
    _veva.ma(expected, x, 6)  # the pool is running in the parent
    busy = threading.Event()
    stop = threading.Event()

    def keep_pool_busy():  # another parent thread is inside calls while we fork
        r = np.empty_like(x)
        while not stop.is_set():
            _veva.ma(r, x, 6)
            busy.set()

    worker = threading.Thread(target=keep_pool_busy)
    worker.start()
    busy.wait(30)
    try:
        pid = os.fork()
        if pid == 0:  # child: only this thread exists
            status = 1
            try:
                for groups in (SERIES, 0):
                    _veva.set_ctx(groups=SERIES)
                    r = np.empty_like(x)
                    _veva.ma(r, x, 6)
                    status = 0 if np.array_equal(r, expected, equal_nan=True) else 2
                    if status:
                        break
                _veva.ma([np.empty_like(x)] * 0, [], 6)
            finally:
                os._exit(status)
        assert wait_for_child(pid, 60) == 0, "the child failed or hung after fork()"
    finally:
        stop.set()
        worker.join(timeout=60)


@pytest.mark.skipif(getattr(sys, "_is_gil_enabled", lambda: True)() is False, reason="no GIL to release")
def test_other_python_threads_run_while_a_long_call_works():
    """The interpreter is released during the kernel, so a Python thread keeps running."""
    _veva.set_ctx(groups=1)
    x = np.random.default_rng(0).normal(size=20_000_000)
    r = np.empty_like(x)
    ticks = [0]
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks[0] += 1
            time.sleep(0)

    # No forced switches: the ticker can only run while this thread gives the interpreter away.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(30)
    t = threading.Thread(target=ticker)
    t.start()
    try:
        time.sleep(0.01)
        during = []
        for _ in range(3):
            before = ticks[0]
            _veva.ma(r, x, 50)  # one long series: one long kernel on this thread
            during.append(ticks[0] - before)
    finally:
        stop.set()
        t.join(timeout=30)
        sys.setswitchinterval(interval)
    assert min(during) > 0
