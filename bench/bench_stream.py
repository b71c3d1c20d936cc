"""Streaming: the time of one bar for N instruments (default 5,000) on one thread, per function and
per instrument, for a pipeline of 50 indicators, and TA-Lib's per-instrument stream calls for the
same bar beside it. Times are the process's CPU time (the machine may be shared), best of three.

    PYTHONPATH=build/dev:python python bench/bench_stream.py [--instruments 5000] [--bars 200]
"""

from __future__ import annotations

import argparse
import os
import time

import numpy as np

import veva

CASES = [
    ("ma", (20,), {}), ("ma", (20,), {"stable": False}), ("sum", (20,), {}), ("var", (20,), {}),
    ("stddev", (20,), {}), ("zscore", (20,), {}), ("skewness", (20,), {}), ("kurtosis", (20,), {}),
    ("corr2", (20,), {}), ("beta", (20,), {}), ("slope", (20,), {}), ("lwma", (20,), {}),
    ("hhv", (20,), {}), ("llv", (20,), {}), ("ref", (5,), {}), ("rank", (20,), {}), ("quantile", (20, 0.5), {}),
    ("cc_rank", (), {}), ("cc_zscore", (), {}),
    ("ema", (20,), {}), ("dma", (0.1,), {}), ("backfill", (), {}), ("sum", (0,), {}), ("max_drawdown", (20,), {}),
    ("weighted_delay", (20,), {}), ("moment", (20, 3), {}), ("corr2", (20,), {"stable": False}),
    ("slope", (20,), {"stable": False}), ("lwma", (20,), {"stable": False}),
]
TALIB = {"ma": "SMA", "stddev": "STDDEV", "var": "VAR", "hhv": "MAX", "llv": "MIN", "sum": "SUM", "corr2": "CORREL",
         "beta": "BETA", "slope": "LINEARREG_SLOPE", "lwma": "WMA", "ema": "EMA"}


def per_bar(step, bars: np.ndarray) -> float:
    """Best of three runs of the mean CPU time of one bar."""
    best = float("inf")
    for _ in range(3):
        began = time.thread_time()
        for row in bars:
            step(row)
        best = min(best, (time.thread_time() - began) / len(bars))
    return best


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--instruments", type=int, default=5000)
    parser.add_argument("--bars", type=int, default=100)
    args = parser.parse_args()
    n = args.instruments
    veva.set_num_threads(1)
    rng = np.random.default_rng(0)
    history = 100 + np.cumsum(rng.normal(0, 1, (n, 300)), axis=1)
    bars = history[:, -1][None, :] + np.cumsum(rng.normal(0, 1, (args.bars, n)), axis=0)
    try:
        import talib
        from talib import stream as talib_stream
    except ImportError:
        talib = None
    print(f"one bar of {n} instruments, one thread; load average {os.getloadavg()[0]:.1f}")
    print(f"{'function':24s} {'us per bar':>11s} {'ns per instrument':>18s} {'TA-Lib stream, ns per instrument':>33s}")
    for name, params, options in CASES:
        cls = getattr(veva.stream, name)
        inputs = len(cls.function.arrays)
        state, _ = cls.from_history(*([history] * inputs), *params, **options)
        t = per_bar(lambda row: state.update(*([row] * inputs)), bars)
        peer = ""
        if talib is not None and name in TALIB and not options and params and params[0]:
            fn = getattr(talib_stream, TALIB[name])
            window = history[:, -params[0] - 1:].copy()
            count = min(n, 500)  # TA-Lib's stream takes one instrument per call: time a share of them

            def talib_bar(row):
                for j in range(count):
                    fn(*([window[j]] * inputs), params[0])

            peer = f"{per_bar(talib_bar, bars[:10]) * 1e9 / count:33.1f}"
        label = f"{name}({', '.join(map(str, params))})" + "".join(f" {k}={v}" for k, v in options.items())
        print(f"{label:24s} {t * 1e6:11.1f} {t * 1e9 / n:18.1f} {peer}")

    # A pipeline of 50 indicators over two inputs, with arithmetic and cross-sectional steps.
    c, v = veva.stream.inputs("close", "volume")
    s = veva.stream
    outputs = {}
    for w in (5, 10, 20, 40, 60):
        outputs[f"ma{w}"] = s.ma.of(c, w)
        outputs[f"sd{w}"] = s.stddev.of(c, w)
        outputs[f"z{w}"] = s.zscore.of(c, w)
        outputs[f"hi{w}"] = s.hhv.of(c, w) - c
        outputs[f"lo{w}"] = c - s.llv.of(c, w)
        outputs[f"corr{w}"] = s.corr2.of(c, v, w)
        outputs[f"vma{w}"] = s.ma.of(v, w)
        outputs[f"sk{w}"] = s.skewness.of(c, w)
        outputs[f"rk{w}"] = s.cc_rank.of(s.ma.of(c, w) / s.stddev.of(c, w))
        outputs[f"sl{w}"] = s.slope.of(c, w)
    volume = np.abs(history) * 10
    pipe, _ = veva.stream.Pipeline.from_history(outputs, close=history, volume=volume)
    t = per_bar(lambda row: pipe.update(close=row, volume=row * 10), bars[:20])
    print(f"pipeline of {len(outputs)} indicators: {t * 1e3:.2f} ms per bar ({t * 1e9 / n / len(outputs):.1f} ns "
          "per instrument-indicator)")


if __name__ == "__main__":
    main()
