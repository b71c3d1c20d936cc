"""The array face's `min_periods=k` (pandas' `rolling(p, min_periods=k)`, bottleneck's `min_count`)
on a 1,500 x 2,000 float64 panel with 5% NaN, against pandas and bottleneck on the same data;
and the TA-Lib indicators against TA-Lib called once per instrument.

    PYTHONPATH=build/dev:python python3 bench/bench_min_periods.py
"""

from __future__ import annotations

import numpy as np

from common import optional, report

import veva

pd = optional("pandas")
bn = optional("bottleneck")
talib = optional("talib")

STEPS, INSTRUMENTS, P, K = 1_500, 2_000, 20, 10

rng = np.random.default_rng(3)
x = 100 + rng.normal(0, 1, (INSTRUMENTS, STEPS)).cumsum(axis=1)
x[rng.random(x.shape) < 0.05] = np.nan
frame = pd.DataFrame(x.T) if pd else None


def pandas(method: str):
    return (lambda: getattr(frame.rolling(P, min_periods=K), method)()) if pd else None


for name, method, move in [("ma", "mean", "move_mean"), ("sum", "sum", "move_sum"), ("var", "var", "move_var"),
                           ("stddev", "std", "move_std"), ("zscore", None, None), ("hhv", "max", "move_max"),
                           ("skewness", "skew", None), ("kurtosis", "kurt", None), ("rank", "rank", "move_rank")]:
    peers = {f"veva {name}({P}), positional window": lambda n=name: getattr(veva, n)(x, P)}
    if method:
        peers[f"pandas rolling(min_periods).{method}"] = pandas(method)
    if move:
        ddof = {"ddof": 1} if move in ("move_std", "move_var") else {}
        peers[f"bottleneck {move}(min_count)"] = (lambda m=move, d=ddof: getattr(bn, m)(x, P, min_count=K, axis=1, **d)) if bn else None
    report(f"{name}({P}, min_periods={K}) on {INSTRUMENTS} x {STEPS}", lambda n=name: getattr(veva, n)(x, P, min_periods=K), peers)

close = 100 + rng.normal(0, 1, (INSTRUMENTS, STEPS)).cumsum(axis=1)
high, low = close + 0.5, close - 0.5
if talib:
    rows = range(INSTRUMENTS)
    report("rsi(close, 14)", lambda: veva.rsi(close), {"TA-Lib RSI per instrument": lambda: [talib.RSI(close[k]) for k in rows]})
    report("macd(close)", lambda: veva.macd(close), {"TA-Lib MACD per instrument": lambda: [talib.MACD(close[k]) for k in rows]})
    report("stoch(high, low, close)", lambda: veva.stoch(high, low, close),
           {"TA-Lib STOCH per instrument": lambda: [talib.STOCH(high[k], low[k], close[k]) for k in rows]})
