"""Plain-Python references of the series frame, shared by the kernel tests.

The kernels' references compute in the element type with NumPy scalars (np.float64 /
np.float32), in the same order of operations as the kernels, so results compare exactly.
"""

from __future__ import annotations

import numpy as np

SKIP_NAN = 1
STRICT = 2


def is_valid(v) -> bool:
    return v == v


def series_bounds(length: int, groups: int) -> list[tuple[int, int]]:
    """(offset, size) of every series of a flat array of `length` elements."""
    g = groups or 1
    size = length // g
    assert size > 0
    return [(off, min(size, length - off)) for off in range(0, length, size)]


def eval_range(start: int, end: int, n: int) -> tuple[int, int]:
    if n == 0:
        return 0, 0
    s = min(start, n - 1) if start >= 0 else max(0, start + n)
    e = n if end == 0 else (min(end, n) if end > 0 else max(0, end + n))
    return s, e


def run_frame(series_fn, r: np.ndarray, *inputs: np.ndarray, start=0, end=0, groups=0, prefill=True):
    """Applies series_fn(r_series, s, e, *input_series) to every series, as the kernels' frame does."""
    for off, n in series_bounds(len(r), groups):
        rs = r[off : off + n]
        if prefill:
            rs[:] = np.nan
        s, e = eval_range(start, end, n)
        series_fn(rs, s, e, *(x[off : off + n] for x in inputs))
    return r


class ValidWindow:
    """The valid-value window: the last `periods` valid observations of s .. i."""

    def __init__(self, periods: int, s: int):
        self.periods, self.head, self.valid_count = periods, s, 0

    def advance(self, x, i: int) -> range:
        old = self.head
        if is_valid(x[i]):
            self.valid_count += 1
        while self.valid_count > self.periods:
            if is_valid(x[self.head]):
                self.valid_count -= 1
            self.head += 1
        while self.head <= i and not is_valid(x[self.head]):
            self.head += 1
        return range(old, self.head)

    def is_full(self, i: int) -> bool:
        return self.valid_count == self.periods and i + 1 - self.head == self.periods


class Held:
    """The infinities of a window, counted apart (+inf and -inf). They enter the sums as the
    neutral entry (0, or 1 for a product), so that the sums run as over the series with that value
    in their place; a window holding one gives the rule's value: "nan" (most statistics), "sum"
    (the window's value plus the infinities held: sums and means with positive weights) or
    "product" (the window's product times theirs)."""

    def __init__(self, rule: str = "nan"):
        self.rule, self.positive, self.negative = rule, 0, 0

    def _neutral(self, v):
        return type(v)(1 if self.rule == "product" else 0)

    def enter(self, v):
        if v in (np.inf, -np.inf):
            if v > 0:
                self.positive += 1
            else:
                self.negative += 1
            return self._neutral(v)
        return v

    def leave(self, v):
        if v in (np.inf, -np.inf):
            if v > 0:
                self.positive -= 1
            else:
                self.negative -= 1
            return self._neutral(v)
        return v

    def any(self) -> bool:
        return self.positive + self.negative > 0

    def result(self, value):
        """The window's result from its value with the infinities as neutral entries."""
        if not self.any():
            return value
        t = type(value)
        if self.rule == "sum":
            return value + t(np.inf if self.positive else 0) + t(-np.inf if self.negative else 0)
        if self.rule == "product":
            return value * t(-np.inf if self.negative % 2 else np.inf)
        return t(np.nan)


def rolling_reference(acc_factory, r, x, periods, flags=0, start=0, end=0, groups=0):
    """Reference of the rolling driver for an accumulator with enter/leave/value(n); its
    `infinities` attribute (default "nan") is the rule of a window holding an infinity (Held)."""
    strict = bool(flags & STRICT)
    rule = getattr(acc_factory(), "infinities", "nan")

    def positional(rs, s, e, xs):
        acc, nans, held = acc_factory(), 0, Held(rule)
        for j in range(max(0, s - periods), s):
            if is_valid(xs[j]):
                acc.enter(held.enter(xs[j]))
            else:
                nans += 1
        for i in range(s, e):
            if is_valid(xs[i]):
                acc.enter(held.enter(xs[i]))
            else:
                nans += 1
            if i >= periods:
                y = xs[i - periods]
                if is_valid(y):
                    acc.leave(held.leave(y))
                else:
                    nans -= 1
            if nans == 0 and is_valid(xs[i]) and (not strict or i + 1 >= periods):
                rs[i] = held.result(acc.value(periods if strict else min(i + 1, periods)))

    def valid(rs, s, e, xs):
        acc, w, held = acc_factory(), ValidWindow(periods, s), Held(rule)
        for i in range(s, e):
            departed = w.advance(xs, i)
            if is_valid(xs[i]):
                acc.enter(held.enter(xs[i]))
            for j in departed:
                if is_valid(xs[j]):
                    acc.leave(held.leave(xs[j]))
            if is_valid(xs[i]) and (not strict or w.is_full(i)):
                rs[i] = held.result(acc.value(periods if strict else w.valid_count))

    body = valid if flags & SKIP_NAN else positional
    return run_frame(body, r, x, start=start, end=end, groups=groups)


def assert_same(actual: np.ndarray, expected, dtype=None) -> None:
    """Exact comparison, NaN equal to NaN, dtype checked; shows the first differing position."""
    expected = np.asarray(expected, dtype=dtype or actual.dtype)
    assert actual.dtype == expected.dtype
    assert actual.shape == expected.shape
    same = (actual == expected) | ((actual != actual) & (expected != expected))
    if not same.all():
        i = int(np.flatnonzero(~same)[0])
        raise AssertionError(f"first difference at {i}: got {actual[i]!r}, expected {expected[i]!r}\n"
                             f"actual   {actual!r}\nexpected {expected!r}")


def random_series(rng: np.random.Generator, n: int, dtype, nan_share=0.2, inf_share=0.0, ties=False) -> np.ndarray:
    """Small random data with NaNs (and optionally infinities and ties) for randomized comparisons."""
    x = rng.integers(-5, 6, size=n).astype(dtype) if ties else rng.normal(0, 10, size=n).astype(dtype)
    x[rng.random(n) < nan_share] = np.nan
    if inf_share:
        mask = rng.random(n) < inf_share
        x[mask] = np.where(rng.random(mask.sum()) < 0.5, np.inf, -np.inf)
    return x


def wait_for_child(pid: int, seconds: float) -> int:
    """Waits for a forked child, killing it if it hangs; returns its exit code (-1 when it hung or died)."""
    import os
    import time

    deadline = time.monotonic() + seconds
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.WEXITSTATUS(status) if os.WIFEXITED(status) else -1
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            return -1
        time.sleep(0.01)
