"""Long panels (one row per instrument and day) against the wide call on the same data.

Rows sorted by (instrument, day), by (day, instrument), and shuffled; a pandas Series and
DataFrame indexed by (ticker, day), and pandas and polars frames with `by=`/`on=` columns (string and
categorical tickers; the time their keys' coding takes is shown beside them). A long index's
layout is kept for the next calls over it: the first call and a repeated one are both timed. The peers:
the wide call on a ready array (what the long call adds to it is the layout), pandas'
`groupby().rolling()` and polars' `rolling_mean().over()`.
"""

import numpy as np

import veva
from veva import _long
from common import best_time, optional

pd = optional("pandas")
pl = optional("polars")

PERIODS = 20
DAYS, STOCKS = 2_500, 500


def line(label: str, ours: float, wide: float, peers: dict[str, float | None] | None = None,
         codes: float | None = None) -> None:
    """veva's time, as a multiple of the wide call on a ready array (and of it plus the keys' coding,
    where given), and each peer's time over veva's."""
    text = f"  {label:<52} veva {ours * 1e3:8.2f} ms = {ours / wide:6.2f} x wide"
    if codes is not None:
        text += f" (keys coded {codes * 1e3:6.2f} ms; {ours / (wide + codes):5.2f} x wide + coding)"
    for name, theirs in (peers or {}).items():
        if theirs is not None:
            text += f"   {name} {theirs * 1e3:8.2f} ms, {name}/veva {theirs / ours:5.2f}"
    print(text)


def main() -> None:
    rng = np.random.default_rng(3)
    values = rng.random((DAYS, STOCKS))
    ready = np.ascontiguousarray(values.T)  # instruments x days
    wide_ma = best_time(lambda: veva.ma(ready, PERIODS), repeat=7)
    wide_rank = best_time(lambda: veva.cc_rank(ready), repeat=7)
    print(f"long panels: {DAYS:,} days x {STOCKS} instruments = {DAYS * STOCKS:,} rows; the wide call on a ready "
          f"array: ma(20) {wide_ma * 1e3:.2f} ms, cc_rank {wide_rank * 1e3:.2f} ms")
    if pd is not None:
        days = pd.date_range("2000-01-03", periods=DAYS, freq="B")
        tickers = pd.Index([f"s{k:03d}" for k in range(STOCKS)], name="ticker")
        frame = pd.DataFrame(values, index=days.rename("day"), columns=tickers)
        by_ticker = frame.T.stack()  # (ticker, day), sorted by ticker then day
        orders = {
            "sorted by ticker, day": by_ticker,
            "sorted by day, ticker": by_ticker.swaplevel().sort_index().swaplevel(),
            "shuffled": by_ticker.sample(frac=1.0, random_state=4),
        }
        def first_call(series):  # the index laid out anew, as on the first call over it
            _long._LAYOUTS.clear()
            return veva.ma(series, PERIODS)

        for order, series in orders.items():
            ours = best_time(lambda: first_call(series), repeat=5)
            theirs = best_time(lambda: series.groupby(level="ticker").rolling(PERIODS, min_periods=1).mean(),
                               repeat=1) if order == "shuffled" else None
            line(f"Series {order}, ma(20), first call", ours, wide_ma, {"groupby.rolling": theirs})
            ours = best_time(lambda: veva.ma(series, PERIODS), repeat=5)
            line(f"Series {order}, ma(20), again (layout kept)", ours, wide_ma)
            ours = best_time(lambda: veva.cc_rank(series), repeat=5)
            line(f"Series {order}, cc_rank, again", ours, wide_rank)
        shuffled = orders["shuffled"]
        two = pd.DataFrame({"close": shuffled, "volume": shuffled * 2.0})
        ours = best_time(lambda: veva.ma(two, PERIODS), repeat=5)
        line("DataFrame of 2 columns shuffled, ma(20)", ours, 2 * wide_ma)  # against two wide calls
        flat = shuffled.rename("close").reset_index()
        theirs = best_time(lambda: flat.sort_values("day").groupby("ticker")["close"].rolling(
            PERIODS, min_periods=1).mean(), repeat=1)
        for kind, frame_pd in (("str", flat), ("categorical", flat.assign(ticker=flat["ticker"].astype("category")))):
            # The keys' coding, which every call on a frame of columns does once (no index to keep a layout).
            codes = best_time(lambda: (_long._pandas_codes(frame_pd["ticker"]), _long._pandas_codes(frame_pd["day"])),
                              repeat=5)
            ours = best_time(lambda: veva.ma(frame_pd, PERIODS, by="ticker", on="day"), repeat=5)
            line(f"pandas by=/on= {kind} tickers shuffled, ma(20)", ours, wide_ma,
                 {"groupby.rolling": theirs}, codes)
        if pl is not None:
            frame_pl = pl.DataFrame({"ticker": flat["ticker"].to_numpy().astype(str), "day": flat["day"].to_numpy(),
                                     "close": flat["close"].to_numpy()})
            theirs = best_time(lambda: frame_pl.sort("day").select(
                pl.col("close").rolling_mean(PERIODS, min_samples=1).over("ticker")), repeat=3)
            for kind, frame in (("str", frame_pl),
                                ("categorical", frame_pl.with_columns(pl.col("ticker").cast(pl.Categorical)))):
                codes = best_time(lambda: (_long._polars_codes(frame["ticker"]), _long._polars_codes(frame["day"])),
                                  repeat=5)
                ours = best_time(lambda: veva.ma(frame, PERIODS, by="ticker", on="day"), repeat=5)
                line(f"polars by=/on= {kind} tickers shuffled, ma(20)", ours, wide_ma,
                     {"polars over": theirs}, codes)


if __name__ == "__main__":
    main()
