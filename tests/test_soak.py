"""A bounded soak: eight Python threads call a random mix of every function, on their own and on
shared inputs, while another thread keeps changing the context. Every result must equal the
serial result under one of the contexts a snapshot can see; nothing may hang. The same runs in a
child after fork()."""

import os
import random
import re
import threading
import time

import numpy as np
import pytest

import _veva
from reference import wait_for_child

pytestmark = pytest.mark.timeout(180)

N = 120  # divisible by every `groups` below, as the cross-sectional functions require
CONTEXTS = [
    dict(start=2, end=0, groups=4, flags=0),
    dict(start=0, end=-3, groups=6, flags=3),
    dict(start=0, end=0, groups=0, flags=0),  # what a snapshot sees while set_ctx writes
]
BOOL_INPUT = {"count", "barslast", "barssince"}
SIGNALS = {"cross", "rcross", "longcross", "rlongcross"}
SCALARS = {"periods": 5, "n": 3, "m": 1, "k": 2, "bins": 4, "q": 0.3, "weight": 0.4, "amount": 3.0, "delay": 1}
ARRAYS = {"input", "x", "y", "a", "b", "benchmark", "category", "open", "close", "is_calc", "condition"}
FUNCTIONS = sorted(n for n in vars(_veva) if not n.startswith("__") and n != "set_ctx")


def shared_inputs():
    rng = np.random.default_rng(11)
    values = rng.normal(1, 0.3, size=N)
    values[rng.random(N) < 0.1] = np.nan
    arrays = {"float": values, "bool": rng.random(N) < 0.4, "category": rng.integers(0, 3, N).astype(np.float64)}
    for a in arrays.values():
        a.flags.writeable = False
    return arrays


def arguments(name, inputs):
    """(result factory, argument tail) for one call of `name` on the shared inputs."""
    params = re.findall(r"(\w+)", getattr(_veva, name).__text_signature__)
    tail = []
    for p in params[1:]:
        if p in ARRAYS:
            if p == "condition" or (p == "input" and name in BOOL_INPUT):
                tail.append(inputs["bool"])
            elif p == "category":
                tail.append(inputs["category"])
            else:
                tail.append(inputs["float"])
        else:
            tail.append(SCALARS[p])
    dtype = np.bool_ if name in SIGNALS else np.float64
    return (lambda: np.zeros(N, dtype=dtype)), tail


def call(name, inputs):
    make_r, tail = arguments(name, inputs)
    r = make_r()
    getattr(_veva, name)(r, *tail)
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
