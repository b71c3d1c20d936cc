"""A bounded soak: eight Python threads call a random mix of every function, on their own and on
shared inputs, while another thread keeps changing the context. Every result must equal the
serial result under one of the contexts a snapshot can see; nothing may hang. The same runs in a
child after fork()."""

import os
import random
import threading
import time

import numpy as np
import pytest

import _veva
from catalogue import BY_NAME, SAMPLE_PARAMS, flat_result_dtype, names, sample_array
from reference import wait_for_child

pytestmark = pytest.mark.timeout(180)

N = 120  # divisible by every `groups` below, as the cross-sectional functions require
CONTEXTS = [
    dict(start=2, end=0, groups=4, flags=0),
    dict(start=0, end=-3, groups=6, flags=3),
    dict(start=0, end=0, groups=0, flags=0),  # what a snapshot sees while set_ctx writes
]
FUNCTIONS = names()


def shared_inputs():
    """One read-only input of each kind, shared by every call."""
    rng = np.random.default_rng(11)
    arrays = {kind: sample_array(kind, (N,), np.float64, rng) for kind in ("value", "condition", "mask", "category")}
    for a in arrays.values():
        a.flags.writeable = False
    return arrays


def call(name, inputs):
    f = BY_NAME[name]
    r = np.zeros(N, dtype=flat_result_dtype(f, np.float64))
    getattr(_veva, name)(r, *(inputs[p.kind] for p in f.arrays), *SAMPLE_PARAMS[name])
    return r


def expected_results(inputs):
    table = {}
    for ctx in CONTEXTS:
        _veva.set_ctx(**ctx)
        for name in FUNCTIONS:
            table.setdefault(name, []).append(call(name, inputs))
    _veva.set_ctx(0, 0, 0, 0)
    return table


def soak(seconds, threads=8):
    """Runs the soak; returns a list of failure descriptions."""
    inputs = shared_inputs()
    table = expected_results(inputs)
    _veva.set_ctx(**CONTEXTS[0])
    stop = threading.Event()
    failures = []

    def changer():
        k = 0
        while not stop.is_set():
            try:
                _veva.set_ctx(**CONTEXTS[k % 2])
            except ValueError as e:
                if str(e) != "failed to set context":
                    failures.append(f"set_ctx: {e!r}")
            k += 1

    def caller(seed):
        rng = random.Random(seed)
        while not stop.is_set():
            name = rng.choice(FUNCTIONS)
            try:
                r = call(name, inputs)
            except BaseException as e:  # noqa: BLE001
                failures.append(f"{name}: {e!r}")
                return
            if not any(np.array_equal(r, e, equal_nan=r.dtype != np.bool_) for e in table[name]):
                failures.append(f"{name}: result matches no context")
                return

    workers = [threading.Thread(target=caller, args=(k,)) for k in range(threads)]
    workers.append(threading.Thread(target=changer))
    for w in workers:
        w.start()
    time.sleep(seconds)
    stop.set()
    for w in workers:
        w.join(timeout=60)
        if w.is_alive():
            failures.append("a thread hung")
    _veva.set_ctx(0, 0, 0, 0)
    return failures


def test_soak_matches_serial_results():
    assert soak(3.0) == []


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork()")
def test_soak_in_a_child_after_fork():
    assert soak(0.5, threads=2) == []  # the parent's pool is busy-proven before the fork
    pid = os.fork()
    if pid == 0:
        try:
            os._exit(0 if soak(1.5) == [] else 1)
        finally:
            os._exit(3)
    assert wait_for_child(pid, 120) == 0, "the child failed or hung"
