"""Per-position window definitions shared by the references of the extremum, counting and order
statistic tests, and the data and comparison those tests need beyond reference.py."""

from __future__ import annotations

import numpy as np

from reference import assert_same, is_valid

TIE_VALUES = [-2.0, -1.0, -0.0, 0.0, 1.0, 2.0]


def positional_window(i: int, periods: int) -> range:
    """The positions max(0, i - periods + 1) .. i (empty for periods 0)."""
    return range(max(0, i - periods + 1), i + 1)


def valid_window(xs, s: int, i: int, periods: int) -> list[int]:
    """The last `periods` valid positions of s .. i."""
    valid = [k for k in range(s, i + 1) if is_valid(xs[k])]
    return valid[max(0, len(valid) - periods) :] if periods else []


def valid_window_full(xs, s: int, i: int, periods: int) -> bool:
    """The last `periods` positions up to i are all valid and inside s .. i."""
    return periods > 0 and i - periods + 1 >= s and all(is_valid(xs[k]) for k in range(i - periods + 1, i + 1))


def tie_series(rng: np.random.Generator, n: int, dtype, nan_share=0.2, inf_share=0.05) -> np.ndarray:
    """Few distinct values (both zeros among them), NaNs and infinities: ties everywhere."""
    x = np.array(rng.choice(TIE_VALUES, size=n), dtype=dtype)
    x[rng.random(n) < nan_share] = np.nan
    mask = rng.random(n) < inf_share
    x[mask] = np.where(rng.random(int(mask.sum())) < 0.5, np.inf, -np.inf)
    return x


def assert_bits(actual: np.ndarray, expected) -> None:
    """assert_same, and zeros must carry the same sign (the order of equal values shows there)."""
    expected = np.asarray(expected, dtype=actual.dtype)
    assert_same(actual, expected)
    zeros = (actual == 0) & (expected == 0)
    differs = zeros & (np.signbit(actual) != np.signbit(expected))
    assert not differs.any(), f"sign of zero differs at {np.flatnonzero(differs).tolist()}: {actual!r} vs {expected!r}"


def random_context(rng: np.random.Generator, n_max: int = 40, groups_max: int = 4) -> tuple[int, dict]:
    """A series length and a random start/end/groups for it."""
    groups = int(rng.integers(0, groups_max + 1))
    n = int(rng.integers(groups or 1, n_max))
    return n, {"start": int(rng.integers(-6, 8)), "end": int(rng.integers(-6, 8)), "groups": groups}
