"""Demo: a handful of indicators over a generated panel of 500 instruments x 2,000 steps.

    python -m veva                   prints each indicator's time and a few values
    python -m veva --plot chart.png  also draws a chart (needs matplotlib)
"""

from __future__ import annotations

import argparse
import time

import numpy as np

import veva

INSTRUMENTS = 500
STEPS = 2_000
SECTORS = ("energy", "finance", "health", "industry", "tech")


def generated_panel(rng: np.random.Generator) -> tuple[np.ndarray, np.ndarray]:
    """Prices (instruments x steps, time last) with a few missing quotes and late listings,
    and one sector label per instrument."""
    returns = rng.normal(0.0002, 0.015, size=(INSTRUMENTS, STEPS))
    prices = 100.0 * np.exp(np.cumsum(returns, axis=1))
    prices[rng.random(prices.shape) < 0.002] = np.nan
    listed_late = rng.choice(INSTRUMENTS, INSTRUMENTS // 20, replace=False)
    for i in listed_late:
        prices[i, : rng.integers(50, STEPS // 2)] = np.nan
    sectors = rng.choice(np.array(SECTORS), INSTRUMENTS)
    return prices, sectors


def timed(label: str, compute):
    began = time.perf_counter()
    result = compute()
    print(f"  {label:<44} {(time.perf_counter() - began) * 1e3:8.2f} ms")
    return result


def main(argv: list[str] | None = None) -> None:
    parser = argparse.ArgumentParser(prog="python -m veva", description=__doc__.splitlines()[0])
    parser.add_argument("--plot", metavar="FILE", help="draw a chart into FILE (PNG; needs matplotlib)")
    options = parser.parse_args(argv)

    close, sectors = generated_panel(np.random.default_rng(7))
    print(f"veva {veva.__version__}: {INSTRUMENTS} instruments x {STEPS} steps, float64")
    returns = close / veva.ref(close, 1) - 1.0
    momentum = timed("momentum: close / ref(close, 20) - 1", lambda: close / veva.ref(close, 20) - 1.0)
    volatility = timed("volatility: stddev(returns, 20, skip_nan)", lambda: veva.stddev(returns, 20, skip_nan=True))
    ranked = timed("cross-sectional rank of momentum", lambda: veva.cc_rank(momentum))
    neutral = timed("sector-neutral momentum", lambda: veva.neutralize(sectors, momentum))
    fast, slow = veva.ema(close, 5), veva.ema(close, 20)
    golden = timed("crossing signal: cross(ema 5, ema 20)", lambda: veva.cross(fast, slow))
    average = timed("ma(close, 20)", lambda: veva.ma(close, 20))
    bands = timed("bands: stddev(close, 20)", lambda: veva.stddev(close, 20))

    last = STEPS - 1
    print(f"last step, first 3 instruments: momentum {np.round(momentum[:3, last], 4)}, "
          f"volatility {np.round(volatility[:3, last], 4)}, rank {np.round(ranked[:3, last], 3)}, "
          f"neutral {np.round(neutral[:3, last], 4)}")
    print(f"crossings up over the panel: {int(golden.sum())}")
    live(close)

    if options.plot:
        draw(options.plot, close[0], average[0], bands[0], ranked[:5])
        print(f"chart written to {options.plot}")


def live(close: np.ndarray) -> None:
    """The last 100 steps again as a live feed: streams started from the steps before them,
    updated bar by bar, give the batch values bit for bit."""
    history, feed = close[:, :-100], close[:, -100:]
    c, = veva.stream.inputs("close")
    score = veva.stream.cc_rank.of(veva.stream.ma.of(c, 20) / veva.stream.stddev.of(c, 20))
    pipe, _ = veva.stream.Pipeline.from_history({"score": score, "high": veva.stream.hhv.of(c, 20)}, close=history)
    began = time.perf_counter()
    scores = np.stack([pipe.update(close=bar)["score"] for bar in feed.T], axis=1)
    per_bar = (time.perf_counter() - began) / feed.shape[1]
    batch = veva.cc_rank(veva.ma(close, 20) / veva.stddev(close, 20))[:, -100:]
    same = np.array_equal(scores, batch, equal_nan=True)
    print(f"  {'live: cc_rank(ma 20 / stddev 20), hhv 20 per bar':<44} {per_bar * 1e3:8.2f} ms "
          f"({'equal to' if same else 'DIFFERS from'} the batch values)")


def draw(path: str, close: np.ndarray, average: np.ndarray, spread: np.ndarray, ranked: np.ndarray) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, (top, bottom) = plt.subplots(2, 1, figsize=(10, 7), sharex=True)
    steps = np.arange(close.size)
    top.plot(steps, close, lw=0.8, label="close")
    top.plot(steps, average, lw=1.2, label="ma(20)")
    top.fill_between(steps, average - 2 * spread, average + 2 * spread, alpha=0.2, label="ma ± 2 stddev")
    top.set_title("instrument 0")
    top.legend(loc="upper left")
    for k, row in enumerate(ranked):
        bottom.plot(steps, row, lw=0.6, label=f"instrument {k}")
    bottom.set_title("cross-sectional rank of 20-step momentum")
    bottom.set_xlabel("step")
    bottom.legend(loc="upper left", ncol=5, fontsize="small")
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)


if __name__ == "__main__":
    main()
