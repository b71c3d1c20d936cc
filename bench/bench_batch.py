"""Batch calls over many small arrays against as many single calls, and what a small call in
another thread waits meanwhile (the borrow registry's cost); and the cost of the log level check
in a small call."""

import logging
import threading
import time

import numpy as np

import _veva
from common import best_time

SIZE = 8  # elements per array
PERIODS = 3
COUNTS = (2_000, 8_000, 32_000, 128_000)


def arrays(count):
    buffer = np.empty(count * SIZE)
    results = [buffer[k * SIZE:(k + 1) * SIZE] for k in range(count)]
    inputs = [np.random.default_rng(k).normal(size=SIZE) for k in range(count)]
    return results, inputs


def singles(results, inputs):
    ma = _veva.ma
    for r, x in zip(results, inputs):
        ma(r, x, PERIODS)


def small_call_wait_during(batch):
    """Median time of a small call made in a second thread while `batch` runs."""
    r, x = np.empty(SIZE), np.ones(SIZE)
    done = threading.Event()
    waits = []

    def caller():
        while not done.is_set():
            began = time.perf_counter()
            _veva.ma(r, x, PERIODS)
            waits.append(time.perf_counter() - began)

    thread = threading.Thread(target=caller)
    thread.start()
    for _ in range(3):
        batch()
    done.set()
    thread.join()
    return float(np.median(waits)) if waits else float("nan")


def level_check_cost():
    """A small call with the level check answered from the logger's cache, and with the same
    check forced through a Python call of isEnabledFor (an attribute of the logger's own)."""
    r, x = np.empty(SIZE), np.ones(SIZE)
    logger = logging.getLogger("zarnik.veva_impl")
    cached = best_time(lambda: _veva.ma(r, x, PERIODS))
    logger.isEnabledFor = logging.Logger.isEnabledFor.__get__(logger)
    try:
        called = best_time(lambda: _veva.ma(r, x, PERIODS))
    finally:
        del logger.isEnabledFor
    print(f"\nsmall call ma(r, x, {PERIODS}) on {SIZE} elements: {cached * 1e9:.0f} ns with the level check from the "
          f"logger's cache, {called * 1e9:.0f} ns through isEnabledFor")


def main() -> None:
    _veva.set_ctx(0, 0, 0, 0)
    print(f"ma({PERIODS}) over K arrays of {SIZE} float64: one batch call vs K single calls")
    print(f"  {'K':>8} {'batch ms':>10} {'singles ms':>11} {'singles/batch':>14} {'small call in other thread us':>31}")
    for count in COUNTS:
        results, inputs = arrays(count)
        batch = best_time(lambda: _veva.ma(results, inputs, PERIODS), repeat=7)
        single = best_time(lambda: singles(results, inputs), repeat=7)
        wait = small_call_wait_during(lambda: _veva.ma(results, inputs, PERIODS))
        print(f"  {count:>8} {batch * 1e3:10.2f} {single * 1e3:11.2f} {single / batch:14.2f} {wait * 1e6:31.2f}")
    level_check_cost()


if __name__ == "__main__":
    main()
