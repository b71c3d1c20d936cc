"""The four-step factor pipeline of the Dask benchmark and example: a moving average, a rolling
standard deviation, the cross-sectional rank of their ratio and a forward return. Works on NumPy
arrays and, lazily, on Dask arrays (instruments x time, time last)."""

from __future__ import annotations

from typing import Any

import veva

PERIODS = 20


def factor_pipeline(close: Any, periods: int = PERIODS) -> dict[str, Any]:
    """The pipeline's outputs by name; lazy when `close` is a Dask array."""
    trend = veva.ma(close, periods)
    spread = veva.stddev(close, periods)
    score = veva.cc_rank(trend / spread)
    forward = veva.fret(close, close, close == close, 1, 5)
    return {"ma": trend, "stddev": spread, "rank": score, "fret": forward}
