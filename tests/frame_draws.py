"""Random frames for the randomized comparisons: a length, a series split and a range that
evaluates most of each series most of the time, so that the compared results are rarely empty."""

from __future__ import annotations

import numpy as np


def random_frame(rng: np.random.Generator, n_max: int = 60, whole_series: bool = False) -> tuple[int, dict]:
    """(length, context) with groups 0..4; start 0 or in -4..4, end 0 or in -6..11, each half of the time.

    whole_series: the length is a multiple of groups (no trailing short series)."""
    groups = int(rng.integers(0, 5))
    g = groups or 1
    n = g * int(rng.integers(1, n_max // g + 1)) if whole_series else int(rng.integers(g, n_max))
    end = 0 if rng.random() < 0.5 else int(rng.integers(-6, 12))
    start = 0 if rng.random() < 0.5 else int(rng.integers(-4, 5))
    return n, {"start": start, "end": end, "groups": groups}
