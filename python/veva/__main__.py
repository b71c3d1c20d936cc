"""Demo: a few indicators over a generated panel of 500 instruments."""

import time

import numpy as np

import veva

INSTRUMENTS = 500
STEPS = 2_000


def generated_prices(rng: np.random.Generator) -> np.ndarray:
    returns = rng.normal(0.0002, 0.015, size=(INSTRUMENTS, STEPS))
    returns[rng.random(returns.shape) < 0.002] = np.nan  # a few missing quotes
    return (100.0 * np.exp(np.nancumsum(returns, axis=1))).ravel()


def main() -> None:
    rng = np.random.default_rng(7)
    close = generated_prices(rng)
    close[rng.random(close.size) < 0.002] = np.nan
    veva.set_ctx(start=0, end=0, groups=INSTRUMENTS, flags=0)
    print(f"veva {veva.__version__}: {INSTRUMENTS} instruments x {STEPS} steps, float64")

    indicators = {name: getattr(veva, name) for name in ("ma",) if hasattr(veva, name)}
    for name, function in indicators.items():
        for flags, label in ((0, "positional"), (veva.FLAG_SKIP_NAN, "skip NaN")):
            veva.set_ctx(flags=flags)
            r = np.empty_like(close)
            began = time.perf_counter()
            function(r, close, 20)
            elapsed = time.perf_counter() - began
            last = r.reshape(INSTRUMENTS, STEPS)[:3, -1]
            print(f"{name}(20) {label:>10}: {elapsed * 1e3:7.2f} ms   last values of 3 instruments: {np.round(last, 3)}")

    veva.set_ctx(flags=0)
    batch_r = [np.empty(STEPS) for _ in range(INSTRUMENTS)]
    batch_x = list(close.reshape(INSTRUMENTS, STEPS))
    began = time.perf_counter()
    veva.ma(batch_r, batch_x, 20)
    print(f"ma(20) over a list of {INSTRUMENTS} arrays: {(time.perf_counter() - began) * 1e3:.2f} ms")
    veva.set_ctx(groups=0)


if __name__ == "__main__":
    main()
