"""The array face on labelled and imperfect containers: pandas inputs aligned by label to the lead
input, xarray inputs by coordinate, the time dimension of a DataArray, columns that hold no
numbers, nullable dtypes, missing category labels, byte orders and inputs that broadcast."""

from __future__ import annotations

from datetime import datetime

import numpy as np
import pytest

import veva

pd = pytest.importorskip("pandas")

DAYS = pd.date_range("2024-01-02", periods=40, freq="B")
TICKERS = ["AAPL", "MSFT", "XOM", "JPM", "NVDA"]


def prices(seed: int = 0, days=DAYS, tickers=TICKERS) -> "pd.DataFrame":
    """Cent prices with a late listing, a gap, a bad tick and a constant run."""
    rng = np.random.default_rng(seed)
    levels = np.array([180.0, 410.0, 105.0, 195.0, 880.0])[: len(tickers)]
    x = np.round(levels * np.exp(np.cumsum(rng.normal(0, 0.01, (len(days), len(tickers))), axis=0)), 2)
    x[:12, 1] = np.nan  # listed late
    x[20:23, 2] = np.nan  # a gap
    x[30, 3] = x[30, 3] * 10  # a bad tick
    x[5:15, 4] = x[5, 4]  # a constant run
    return pd.DataFrame(x, index=days, columns=tickers)


def same(got, expected) -> None:
    np.testing.assert_array_equal(np.asarray(got), np.asarray(expected), strict=False)


# ---- pandas labels ----------------------------------------------------------------------------

CLOSE = prices(0)
VOLUME = prices(1) * 1000


@pytest.mark.parametrize(
    "other",
    [
        lambda v: v[TICKERS[::-1]],  # columns in another order
        lambda v: v.iloc[::-1],  # rows in another order
        lambda v: v.sample(frac=1.0, random_state=3).T.sample(frac=1.0, random_state=4).T,  # both shuffled
    ],
    ids=["columns reordered", "rows reversed", "both shuffled"],
)
def test_a_reordered_second_input_is_paired_by_label(other):
    got = veva.corr2(CLOSE, other(VOLUME), 10)
    assert got.index.equals(CLOSE.index) and got.columns.equals(CLOSE.columns)
    same(got, veva.corr2(CLOSE.to_numpy(), VOLUME.to_numpy(), 10, axis=0))


def test_a_shifted_index_leaves_missing_labels_missing():
    shifted = VOLUME.iloc[5:]  # starts five days later, ends with the lead
    got = veva.corr2(CLOSE, shifted, 10)
    expected_y = VOLUME.to_numpy().copy()
    expected_y[:5] = np.nan
    same(got, veva.corr2(CLOSE.to_numpy(), expected_y, 10, axis=0))
    # A condition lacking a label is false there.
    signal = (CLOSE.pct_change() > 0).iloc[5:]
    full = (CLOSE.pct_change() > 0).to_numpy().copy()
    full[:5] = False
    same(veva.sumif(CLOSE, signal, 5), veva.sumif(CLOSE.to_numpy(), full, 5, axis=0))


def test_a_sector_series_is_paired_with_the_columns_by_label():
    sectors = pd.Series({"XOM": "energy", "NVDA": "tech", "AAPL": "tech", "JPM": "finance"})  # MSFT lacks one
    got = veva.group_zscore(sectors, CLOSE)
    codes = np.array([0.0, np.nan, 1.0, 2.0, 0.0])  # tech, -, energy, finance, tech
    same(got, veva.group_zscore(codes, CLOSE.to_numpy(), axis=0))
    assert got.columns.equals(CLOSE.columns)


def test_a_benchmark_series_is_paired_with_the_index_by_label():
    market = CLOSE.mean(axis=1).iloc[::-1]
    got = veva.beta(CLOSE, market, 10)
    same(got, veva.beta(CLOSE.to_numpy(), CLOSE.mean(axis=1).to_numpy(), 10, axis=0))


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: veva.corr2(CLOSE, VOLUME.set_axis(TICKERS[:-1] + ["AAPL"], axis=1), 5),
         "veva.corr2: y cannot be aligned to x by label: y has duplicate labels in its columns"),
        (lambda: veva.corr2(CLOSE.set_axis(DAYS[:-1].append(DAYS[:1])), VOLUME, 5),
         "veva.corr2: y cannot be aligned to x by label: x has duplicate labels in its index"),
        (lambda: veva.group_rank(pd.Series(["a", "b", "a"], index=["XOM", "XOM", "JPM"]), CLOSE),
         "veva.group_rank: category cannot be aligned to input by label: category has duplicate labels"),
        (lambda: veva.beta(CLOSE, pd.Series(1.0, index=["elsewhere"]), 5),
         "veva.beta: benchmark (a Series) shares labels with neither of input's time labels"),
    ],
)
def test_labels_that_cannot_align_are_refused_naming_the_argument(call, message):
    with pytest.raises(ValueError) as caught:
        call()
    assert message in str(caught.value)


def test_identical_labels_take_the_input_as_it_is():
    copy = VOLUME.copy()
    args, _, _ = veva._face.normalize("corr2", (CLOSE, copy, 10), {})
    assert np.shares_memory(args[1], copy.to_numpy())


# ---- xarray labels and the time dimension -------------------------------------------------------


xr = pytest.importorskip("xarray")


def test_xarray_inputs_are_paired_by_coordinate():
    rng = np.random.default_rng(5)
    x = xr.DataArray(rng.normal(size=(3, 60)).cumsum(axis=1), dims=("asset", "day"),
                     coords={"asset": ["b", "a", "c"], "day": np.arange(60)})
    y = x.sel(asset=["a", "b", "c"]) + rng.normal(0, 0.01, (3, 60))
    got = veva.corr2(x, y, 10, dim="day")
    expected = veva.corr2(x.values, y.sel(asset=["b", "a", "c"]).values, 10)
    same(got, expected)
    assert (got.sel(asset="b").values[9:] > 0.9).all()
    sectors = xr.DataArray(["s", "t", "s"], dims="asset", coords={"asset": ["c", "a", "b"]})
    same(veva.group_rank(sectors, x, dim="day"), veva.group_rank(np.array(["s", "t", "s"])[[2, 1, 0]], x.values))


def test_xarray_duplicate_coordinates_are_refused():
    x = xr.DataArray(np.ones((2, 6)), dims=("asset", "time"), coords={"asset": ["a", "b"]})
    y = xr.DataArray(np.ones((2, 6)), dims=("asset", "time"), coords={"asset": ["b", "b"]})
    with pytest.raises(ValueError, match="y cannot be aligned to x by label: y has duplicate labels along 'asset'"):
        veva.corr2(x, y, 3)


@pytest.mark.parametrize(
    "dims, coords, time",
    [
        (("time", "sym"), {}, 0),
        (("sym", "time"), {}, 1),
        (("sym", "date"), {"date": pd.date_range("2024-01-01", periods=12)}, 1),
        (("date", "sym"), {"date": pd.date_range("2024-01-01", periods=12).values}, 0),
    ],
)
def test_the_time_dimension_of_a_data_array(dims, coords, time):
    data = np.random.default_rng(6).normal(size=(12, 4) if time == 0 else (4, 12))
    got = veva.ma(xr.DataArray(data, dims=dims, coords=coords), 3)
    same(got, veva.ma(data, 3, axis=time))


def test_a_panel_without_a_time_dimension_is_refused():
    x = xr.DataArray(np.ones((4, 12)), dims=("sym", "day"))
    with pytest.raises(ValueError, match=r"dims \('sym', 'day'\), none named 'time' and none has a datetime64 "
                                         "coordinate: name the time dimension with dim="):
        veva.ma(x, 3)
    same(veva.ma(x, 3, dim="day"), veva.ma(x.values, 3))
    same(veva.ma(x, 3, axis=1), veva.ma(x.values, 3))


# ---- columns and dtypes -------------------------------------------------------------------------

pl = pytest.importorskip("polars")


@pytest.mark.parametrize(
    "frame, message",
    [
        (lambda: pl.DataFrame({"date": pl.date_range(pl.date(2024, 1, 1), pl.date(2024, 1, 5), eager=True),
                               "x": [1.0, 2, 3, 4, 5]}), "input column 'date' holds Date"),
        (lambda: pl.DataFrame({"x": [1.0, 2.0], "sym": ["a", "b"]}), "input column 'sym' holds String"),
        (lambda: pl.DataFrame({"x": [1.0, 2.0], "held": pl.Series([1, 2], dtype=pl.Duration("ms"))}),
         "input column 'held' holds Duration"),
        (lambda: pl.DataFrame({"when": [datetime(2024, 1, 1)], "x": [1.0]}),
         "input column 'when' holds Datetime"),
        (lambda: pd.DataFrame({"x": [1.0, 2.0], "d": pd.to_datetime(["2024-01-01", "2024-01-02"])}),
         "input column 'd' holds datetime64"),
        (lambda: pd.DataFrame({"x": [1.0, 2.0], "sym": ["a", "b"]}), "input column 'sym' holds"),
        (lambda: pd.DataFrame({"x": [1.0, 2.0], "s": pd.Categorical(["a", "b"])}), "input column 's' holds category"),
        (lambda: pd.Series(pd.to_datetime(["2024-01-01", "2024-01-02"]), name="d"), "input 'd' holds datetime64"),
    ],
)
def test_a_column_without_numbers_is_refused_by_name(frame, message):
    with pytest.raises(TypeError, match=f"veva.ma: {message}"):
        veva.ma(frame(), 2)


@pytest.mark.parametrize("dtype", ["Float64", "Int64", "Float32"])
def test_nullable_frames_read_na_as_nan(dtype):
    x = (CLOSE * 100).round() if dtype == "Int64" else CLOSE
    frame = x.astype(dtype)
    frame.iloc[3, 1] = pd.NA
    frame.iloc[7, 4] = pd.NA
    expected_x = x.to_numpy(dtype=np.float32 if dtype == "Float32" else np.float64, na_value=np.nan).copy()
    expected_x[3, 1] = expected_x[7, 4] = np.nan
    got = veva.ma(frame, 3)
    assert got.to_numpy().dtype == (np.float32 if dtype == "Float32" else np.float64)
    same(got, veva.ma(expected_x, 3, axis=0))


def test_nullable_and_polars_conditions_read_a_missing_value_as_false():
    up = CLOSE.diff() > 0
    nullable = up.astype("boolean")
    nullable.iloc[4, :] = pd.NA
    plain = up.to_numpy().copy()
    plain[4, :] = False
    same(veva.count(nullable, 5), veva.count(plain, 5, axis=0))
    # A mask (is_calc) of nullable bools lacking the first rows' labels: missing and NA are false.
    shifted = nullable.iloc[3:]
    plain[:3] = False
    same(veva.fret(CLOSE, CLOSE, shifted, 0, 2), veva.fret(CLOSE.to_numpy(), CLOSE.to_numpy(), plain, 0, 2, axis=0))
    same(veva.fret(CLOSE, CLOSE, up.iloc[3:], 0, 2), veva.fret(CLOSE, CLOSE, np.vstack([plain[:3], up[3:]]), 0, 2))
    signals = pl.Series("up", [True, None, True, None, False, True])
    same(veva.count(signals, 3), veva.count(np.array([True, False, True, False, False, True]), 3))
    mixed = pl.DataFrame({"up": signals, "x": [1.0, 2, 3, 4, 5, 6]})
    same(veva.ma(mixed, 2)["up"], veva.ma(np.array([1.0, np.nan, 1, np.nan, 0, 1]), 2))


MISSING = [None, float("nan"), np.float32("nan"), np.float16("nan"), np.float64("nan"), pd.NA, pd.NaT,
           np.datetime64("NaT")]


@pytest.mark.parametrize("missing", MISSING, ids=lambda v: f"{type(v).__name__}")
def test_every_kind_of_missing_label_is_missing(missing):
    x = prices(7).to_numpy().T  # instruments x time
    labels = np.array(["tech", missing, "energy", np.float64(1.0), 1.0], dtype=object)
    codes = np.array([0.0, np.nan, 1.0, 2.0, 2.0])  # np.float64(1.0) and 1.0 are one label
    for name in ("group_rank", "group_zscore", "neutralize"):
        same(getattr(veva, name)(labels, x), getattr(veva, name)(codes, x))


def test_float_labels_of_any_width_keep_nan_missing():
    x = prices(8).to_numpy().T
    codes = np.array([0.0, np.nan, 1.0, 1.0, 0.0])
    for width in (np.float16, np.float32, np.float64):
        same(veva.group_rank(codes.astype(width), x), veva.group_rank(codes, x))
    same(veva.group_rank(codes, x.astype(np.float32)), veva.group_rank(codes.astype(np.float32), x.astype(np.float32)))


@pytest.mark.parametrize("dtype", [">f4", "<f4", ">f8", "<f8"])
def test_any_byte_order_keeps_the_float_width(dtype):
    x = prices(9).to_numpy().T
    width = np.dtype(dtype).newbyteorder("=")
    got = veva.stddev(x.astype(dtype), 5)
    assert got.dtype == width
    same(got, veva.stddev(x.astype(width), 5))
    assert veva.corr2(x.astype(dtype), x.astype(width) ** 2, 5).dtype == width


# ---- broadcasting -----------------------------------------------------------------------------

PANEL = prices(10).to_numpy().T  # 5 instruments x 40 days


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: veva.cross(PANEL, 200.0), lambda: veva.cross(PANEL, np.full_like(PANEL, 200.0))),
        (lambda: veva.cross(PANEL.astype(np.float32), 200.0),
         lambda: veva.cross(PANEL.astype(np.float32), np.full(PANEL.shape, 200.0, np.float32))),
        (lambda: veva.beta(PANEL, PANEL[2], 10), lambda: veva.beta(PANEL, np.tile(PANEL[2], (5, 1)), 10)),
        (lambda: veva.beta(PANEL.T, PANEL[2], 10, axis=0), lambda: veva.beta(PANEL.T, np.tile(PANEL[2], (5, 1)).T, 10,
                                                                            axis=0)),
        (lambda: veva.corr2(PANEL, PANEL[:1] ** 2, 5), lambda: veva.corr2(PANEL, np.tile(PANEL[0] ** 2, (5, 1)), 5)),
        (lambda: veva.corr2(PANEL, PANEL[:, :1], 5), lambda: veva.corr2(PANEL, np.tile(PANEL[:, :1], (1, 40)), 5)),
        (lambda: veva.fret(PANEL, PANEL, True, 1, 3), lambda: veva.fret(PANEL, PANEL, np.ones_like(PANEL), 1, 3)),
        (lambda: veva.sumif(PANEL, PANEL[0] > 150, 4), lambda: veva.sumif(PANEL, np.tile(PANEL[0] > 150, (5, 1)), 4)),
        (lambda: veva.group_rank(["a", "b", "a", "b", "b"], PANEL),
         lambda: veva.group_rank(np.repeat([[0.0], [1], [0], [1], [1]], 40, axis=1), PANEL)),
        (lambda: veva.beta(CLOSE, CLOSE["XOM"], 10), lambda: veva.beta(CLOSE, np.tile(CLOSE[["XOM"]], (1, 5)), 10)),
    ],
    ids=["scalar threshold", "scalar keeps float32", "benchmark series", "benchmark series, time first", "one row",
         "one column", "is_calc scalar", "one condition series", "labels per instrument", "pandas benchmark"],
)
def test_inputs_after_the_lead_broadcast_with_the_time_axis_matched(call, expected):
    got, want = call(), expected()
    assert np.asarray(got).dtype == np.asarray(want).dtype
    same(got, want)


def test_a_1d_category_on_a_square_panel_needs_labels():
    square = PANEL[:, :5]
    with pytest.raises(ValueError, match="category has one dimension of 5 labels and the panel is 5 x 5"):
        veva.group_rank(np.arange(5) % 2, square)
    per_instrument = veva.group_rank((np.arange(5) % 2)[:, None], square)
    frame = pd.DataFrame(square.T, columns=TICKERS)
    same(veva.group_rank(pd.Series(np.arange(5) % 2, index=TICKERS[::-1]), frame),
         veva.group_rank((np.arange(5) % 2)[::-1, None], square).T)
    assert not np.array_equal(per_instrument, veva.group_rank((np.arange(5) % 2)[None, :], square), equal_nan=True)


def test_an_input_that_does_not_broadcast_is_refused():
    with pytest.raises(ValueError, match=r"veva.corr2: y must have the shape of x, \(5, 40\), or broadcast to it "
                                         r"along the time axis 1, got \(39,\)"):
        veva.corr2(PANEL, PANEL[0, 1:], 5)


def test_out_may_interleave_with_an_input():
    a = np.repeat(PANEL, 2, axis=1)
    out = a[:, 1::2]
    expected = veva.ma(a[:, ::2].copy(), 4)
    assert veva.ma(a[:, ::2], 4, out=out) is out
    same(out, expected)
    with pytest.raises(ValueError, match="out shares memory with input"):
        veva.ma(a[:, ::2], 4, out=a[:, ::2])


# ---- long panels ------------------------------------------------------------------------------


def long_prices(seed: int = 11) -> "pd.DataFrame":
    """One row per (ticker, day) in shuffled order: a late listing, a ticker with missing days."""
    wide = prices(seed).stack(future_stack=True).dropna()
    wide = wide.drop(wide.index[(wide.index.get_level_values(1) == "JPM") & (wide.index.get_level_values(0).day % 5 == 0)])
    frame = wide.rename("close").to_frame().swaplevel().rename_axis(["ticker", "day"])
    frame["volume"] = np.round(frame["close"] * 37 % 1000)
    return frame.sample(frac=1.0, random_state=seed)


LONG = long_prices()


def per_ticker(name, long, *params, **options):
    """The reference: the function on each ticker's own rows in time order, one ticker at a time."""
    parts = []
    for ticker, rows in long.groupby(level="ticker"):
        rows = rows.sort_index(level="day")
        got = getattr(veva, name)(rows.to_numpy(), *params, axis=0, **options)
        parts.append(pd.DataFrame(got, index=rows.index, columns=rows.columns) if got.ndim == 2 else
                     pd.Series(got, index=rows.index))
    return pd.concat(parts).reindex(long.index)


@pytest.mark.parametrize("name, params", [("ma", (5,)), ("ema", (4,)), ("stddev", (6,)), ("ref", (1,)),
                                          ("rank", (4,)), ("hhvbars", (5,))])
def test_a_long_frame_is_computed_per_instrument_along_time(name, params):
    got = getattr(veva, name)(LONG, *params)
    assert got.index.equals(LONG.index) and list(got.columns) == ["close", "volume"]
    same(got, per_ticker(name, LONG, *params))
    same(getattr(veva, name)(LONG["close"], *params), per_ticker(name, LONG[["close"]], *params)["close"])


def test_long_inputs_pair_by_row_and_labels_per_instrument():
    close, volume = LONG["close"], LONG["volume"].sample(frac=1.0, random_state=2)
    same(veva.corr2(close, volume, 6), _pair_reference(close, LONG["volume"], 6))
    sectors = pd.Series({"AAPL": "tech", "MSFT": "tech", "NVDA": "tech", "XOM": "energy", "JPM": "finance"})
    wide = LONG["close"].unstack("ticker")
    expected = veva.group_zscore(sectors, wide).stack(future_stack=True).reorder_levels(["ticker", "day"])
    same(veva.group_zscore(sectors, close), expected.reindex(close.index))


def _pair_reference(x, y, periods):
    parts = []
    for ticker, rows in x.groupby(level="ticker"):
        rows = rows.sort_index(level="day")
        parts.append(pd.Series(veva.corr2(rows.to_numpy(), y.reindex(rows.index).to_numpy(), periods),
                               index=rows.index))
    return pd.concat(parts).reindex(x.index)


@pytest.mark.parametrize("name", ["cc_rank", "cc_zscore"])
def test_cross_sections_of_a_long_frame_are_across_instruments_at_each_time(name):
    close = LONG["close"]
    wide = close.unstack("ticker").sort_index(axis=1)  # days x tickers, NaN where a ticker has no row
    # The same cross-sections laid out as the long panel's wide form (instruments x time).
    result = getattr(veva, name)(np.ascontiguousarray(wide.to_numpy().T)).T
    expected = pd.DataFrame(result, index=wide.index, columns=wide.columns).stack()
    expected = expected.reorder_levels(["ticker", "day"]).reindex(close.index)
    same(getattr(veva, name)(close), expected)


def _every_cell() -> "pd.DataFrame":
    """Every (ticker, day) present (NaN values before the late listing and in the gap)."""
    frame = prices(12).stack(future_stack=True).rename("close").to_frame().swaplevel()
    return frame.rename_axis(["ticker", "day"])


def _own_calendars() -> "pd.DataFrame":
    """Tickers quoted at times of their own (few rows per ticker on a long calendar)."""
    rng = np.random.default_rng(5)
    ticks = pd.Timestamp("2024-03-01 09:30") + pd.to_timedelta(rng.permutation(40_000)[:4_000] * 7, unit="ms")
    tickers = np.repeat([f"T{k:03d}" for k in range(200)], 20)
    close = np.round(100 + np.cumsum(rng.normal(0, 0.01, 4_000)), 2)
    index = pd.MultiIndex.from_arrays([tickers, ticks], names=["ticker", "day"])
    return pd.DataFrame({"close": close}, index=index).sample(frac=1.0, random_state=6)


def _missing_ticker() -> "pd.DataFrame":
    """Shuffled rows, one of them without a ticker."""
    frame = LONG[["close"]].copy()
    codes = frame.index.codes[0].copy()
    codes[7] = -1
    return frame.set_axis(frame.index.set_codes(codes, level=0))


@pytest.mark.parametrize(
    "rows, layout",
    [
        (lambda: _every_cell().sort_index(level=["ticker", "day"]), "rows"),
        (lambda: _every_cell().sort_index(level=["day", "ticker"]), "transposed"),
        (lambda: _every_cell().sample(frac=1.0, random_state=3), "scattered"),
        (lambda: LONG.sort_index(level=["ticker", "day"]), "scattered"),  # sorted, with gaps
        (lambda: LONG.sort_index(level=["day", "ticker"]), "scattered"),
        (lambda: LONG, "scattered"),  # shuffled
        (_own_calendars, "scattered"),
        (_missing_ticker, "scattered"),
    ],
    ids=["every cell by ticker", "every cell by day", "every cell shuffled", "by ticker with gaps", "by day with gaps", "shuffled",
         "own calendars", "a missing ticker"],
)
def test_long_rows_in_any_order_give_the_same_results(rows, layout):
    frame = rows()
    from veva import _long, _runtime

    codes = [_long._level_codes(frame.index, level) for level in (0, 1)]
    assert _runtime.native._long_layout(*codes, False)[4] == layout
    reference = frame[frame.index.get_level_values("ticker").notna()]
    for name, params in (("ma", (5,)), ("rank", (4,))):
        got = getattr(veva, name)(frame, *params)
        expected = per_ticker(name, reference, *params).reindex(frame.index)
        same(got, expected)
    close = reference["close"]
    wide = close.unstack("ticker").sort_index(axis=1)
    result = veva.cc_zscore(np.ascontiguousarray(wide.to_numpy().T)).T
    expected = pd.DataFrame(result, index=wide.index, columns=wide.columns).stack()
    expected = expected.reorder_levels(["ticker", "day"]).reindex(frame.index)
    same(veva.cc_zscore(frame["close"]), expected)


@pytest.mark.parametrize("calendar", [False, True])
def test_a_full_panel_in_any_order_is_laid_out_and_a_repeated_cell_found_anywhere(calendar):
    from veva import _runtime

    instruments, steps = 300, 250  # rows in more than one part of the parallel passes
    cell = np.random.default_rng(8).permutation(instruments * steps)
    ticker, day = (cell // steps).astype(np.int32), (cell % steps).astype(np.int32)
    places, *shape, duplicate = _runtime.native._long_layout(ticker, day, calendar)
    assert shape == [instruments, steps, instruments * steps, "scattered"] and not duplicate
    assert np.array_equal(places, cell)
    ticker[-1], day[-1] = ticker[0], day[0]  # the last row at the first row's cell, one cell left empty
    assert _runtime.native._long_layout(ticker, day, calendar)[5]


@pytest.mark.parametrize("distinct", [3, 3_000, 150_000], ids=["few keys", "a table of keys per part", "a sort"])
def test_int64_keys_are_coded_in_their_order(distinct):
    from veva import _runtime

    rng = np.random.default_rng(distinct)
    ticks = np.sort(rng.choice(2**40, distinct, replace=False)) * 1000 - 2**50  # negative keys too
    keys = ticks[rng.integers(0, distinct, 200_000)]  # rows in more than one part of the parallel passes
    missing = rng.random(len(keys)) < 0.05
    codes, first = _runtime.native._long_codes(keys, missing)
    present = np.unique(keys[~missing])
    expected = np.where(missing, -1, np.searchsorted(present, keys))
    same(codes, expected)
    seen = np.flatnonzero(~missing)
    rows = seen[np.unique(expected[seen], return_index=True)[1]]  # each code's first row
    same(first, rows)


def test_objects_are_coded_by_identity_unless_nearly_every_row_holds_its_own():
    from veva import _runtime

    labels = np.array(["XOM", None, "AAPL", np.nan], dtype=object)
    rows = labels[np.arange(10_000) % 4]
    codes, first = _runtime.native._long_codes(rows, None)
    assert [id(x) for x in rows[first[codes]]] == [id(x) for x in rows]  # a code is an identity
    assert len(first) == 4
    own = np.array([f"T{k % 7}" for k in range(10_000)], dtype=object)  # a new object each row
    assert _runtime.native._long_codes(own, None) is None


def test_a_pipeline_over_one_long_index_lays_its_rows_out_once(monkeypatch):
    from veva import _runtime

    close = LONG["close"].copy()
    smoothed = veva.ma(close, 5)
    assert smoothed.index is close.index
    native, calls = _runtime.native, []

    class Spy:
        def __getattr__(self, name):
            return getattr(native, name)

        def _long_layout(self, *args):
            calls.append(args)
            return native._long_layout(*args)

    monkeypatch.setattr(_runtime, "native", Spy())
    again = veva.ma(smoothed * 2.0, 5)  # the same index object: its layout is kept
    other = veva.ma(close.sort_index(), 5)  # another index: laid out
    assert len(calls) == 1
    same(again, per_ticker("ma", LONG[["close"]].assign(close=smoothed * 2.0), 5)["close"])
    same(other, per_ticker("ma", LONG[["close"]], 5)["close"].reindex(other.index))


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda n: n._long_layout(np.zeros(3, np.int32), np.zeros(2, np.int32), False), ValueError),
        (lambda n: n._long_layout(np.zeros(3, np.int32), "x", False), ValueError),
        (lambda n: n._long_scatter(np.zeros(3, np.int64), np.zeros(3, np.int64), 1, 3, 0.0), TypeError),
        (lambda n: n._long_scatter(np.zeros(3), np.zeros(2, np.int64), 1, 3, np.nan), ValueError),
        (lambda n: n._long_scatter(np.zeros(3), np.zeros(3, np.int64), 2**62, 2**62, np.nan), ValueError),
        (lambda n: n._long_gather(np.zeros(3), np.zeros(3, np.int64), np.nan), ValueError),
        (lambda n: n._long_transpose([1.0, 2.0]), TypeError),
        (lambda n: n._long_transpose(np.zeros(4)), ValueError),
        (lambda n: n._long_codes(np.zeros(3), None), TypeError),
        (lambda n: n._long_codes(np.zeros((2, 2), np.int64), None), ValueError),
        (lambda n: n._long_codes(np.zeros(3, np.int64), np.zeros(2, bool)), ValueError),
        # a result array given as out: of the wrong shape, type or order, or over the input
        (lambda n: n._long_gather(np.zeros((2, 2)), np.zeros(4, np.int64), np.nan, np.zeros(3)), ValueError),
        (lambda n: n._long_gather(np.zeros((2, 2)), np.zeros(4, np.int64), np.nan, [0.0] * 4), TypeError),
        (lambda n: n._long_gather(np.zeros((2, 2, 2)), np.zeros(4, np.int64), np.nan, np.zeros((4, 2))), ValueError),
        (lambda n: n._long_gather(w := np.zeros((2, 2)), np.zeros(4, np.int64), np.nan, w.reshape(-1)), ValueError),
        (lambda n: n._long_transpose(np.zeros((2, 3)), np.zeros((2, 3))), ValueError),
        (lambda n: n._long_transpose(np.zeros((2, 3)), np.zeros((3, 2), np.float32)), ValueError),
        (lambda n: n._long_transpose(w := np.zeros((2, 3)), w.reshape(3, 2)), ValueError),
        (lambda n: n._long_transpose(np.zeros((2, 3)), np.zeros((3, 2)), None), TypeError),
    ],
)
def test_the_native_long_panel_helpers_refuse_bad_arguments(call, error):
    from veva import _runtime

    with pytest.raises(error):
        call(_runtime.native)


def test_rows_without_a_cell_are_left_out_of_the_wide_panel():
    from veva import _runtime

    native = _runtime.native
    values = np.array([1.5, 2.5, 3.5, 4.5])
    places = np.array([3, -1, 0, 99], np.int64)  # 99 lies outside a 2 x 2 panel
    wide = native._long_scatter(values, places, 2, 2, np.nan)
    same(wide, [[3.5, np.nan], [np.nan, 1.5]])
    same(native._long_gather(wide, places, np.nan), [1.5, np.nan, 3.5, np.nan])
    flags = native._long_scatter(np.array([True, False, True, True]), places, 2, 2, False)
    assert flags.dtype == np.bool_ and flags.tolist() == [[True, False], [False, True]]


def test_long_frames_with_instrument_and_time_columns():
    flat = LONG.reset_index()
    flat["desk"] = "rates"
    got = veva.ma(flat, 5, by="ticker", on="day")
    same(got[["close", "volume"]], per_ticker("ma", LONG, 5))
    assert got["desk"].tolist() == flat["desk"].tolist()
    frame = pl.DataFrame({"symbol": flat["ticker"].tolist(), "date": flat["day"].to_numpy(),
                          "close": flat["close"].to_numpy(), "desk": flat["desk"].tolist()})
    got = veva.ma(frame, 5, by="symbol", on="date")
    assert got.columns == frame.columns and got["desk"].to_list() == frame["desk"].to_list()
    same(got["close"].to_numpy(), per_ticker("ma", LONG[["close"]], 5)["close"])


def _with_missing(column, rows=(3,)):
    """The column with no value at the given rows."""
    column = column.copy()
    column.iloc[list(rows)] = None
    return column


# Instrument and time columns of every kind (rows 3 and 8 lose their ticker or day where marked).
PANDAS_KEYS = {
    "str, datetime": (lambda t: t, lambda d: d, ()),
    "categories in reverse, datetime in a zone": (
        lambda t: t.astype(pd.CategoricalDtype(sorted(set(t), reverse=True))),
        lambda d: d.dt.tz_localize("America/New_York"), ()),
    "int16, period": (lambda t: t.map({k: i for i, k in enumerate(sorted(set(t)))}).astype(np.int16),
                      lambda d: d.dt.to_period("D"), ()),
    "nullable Int64 with NA, datetime with NaT": (
        lambda t: _with_missing(t.map({k: 10 - i for i, k in enumerate(sorted(set(t)))}).astype("Int64")),
        lambda d: _with_missing(d, (8,)), (3, 8)),
    "object with None, int yyyymmdd": (lambda t: _with_missing(t.astype(object)),
                                       lambda d: d.dt.strftime("%Y%m%d").astype(np.int64), (3,)),
    "str in objects of their own, datetime": (lambda t: t.map(lambda x: "".join(x)).astype(object), lambda d: d, ()),
    "uint64, float days": (lambda t: t.map({k: 2**63 + i for i, k in enumerate(sorted(set(t)))}).astype(np.uint64),
                           lambda d: d.dt.day_of_year.astype(float) + 366.0 * d.dt.year, ()),
}


@pytest.mark.parametrize("ticker, day, missing", PANDAS_KEYS.values(), ids=PANDAS_KEYS.keys())
def test_instrument_and_time_columns_of_every_kind(ticker, day, missing):
    flat = LONG.reset_index()
    flat["ticker"], flat["day"] = ticker(flat["ticker"]), day(flat["day"])
    kept = np.ones(len(LONG), bool)
    kept[list(missing)] = False
    expected = per_ticker("ma", LONG[kept], 5).reindex(LONG.index).to_numpy()
    same(veva.ma(flat, 5, by="ticker", on="day")[["close", "volume"]].to_numpy(), expected)


POLARS_KEYS = {
    "categorical with a null, date": (lambda t: t.cast(pl.Categorical).scatter(3, None), lambda d: d.cast(pl.Date),
                                      (3,)),
    "enum in reverse, datetime in a zone": (lambda t: t.cast(pl.Enum(sorted(set(t.to_list()), reverse=True))),
                                           lambda d: d.dt.replace_time_zone("Europe/London").dt.cast_time_unit("ms"),
                                           ()),
    "int32, int yyyymmdd with a null": (
        lambda t: t.replace_strict({k: 7 * i for i, k in enumerate(sorted(set(t.to_list())))}, return_dtype=pl.Int32),
        lambda d: d.dt.strftime("%Y%m%d").cast(pl.Int64).scatter(8, None), (8,)),
    "str with a null, float days": (lambda t: t.scatter(3, None), lambda d: d.dt.ordinal_day().cast(pl.Float64)
                                    + 366.0 * d.dt.year(), (3,)),
}


@pytest.mark.parametrize("ticker, day, missing", POLARS_KEYS.values(), ids=POLARS_KEYS.keys())
def test_polars_instrument_and_time_columns_of_every_kind(ticker, day, missing):
    flat = LONG.reset_index()
    frame = pl.DataFrame({"symbol": flat["ticker"].tolist(), "date": flat["day"].to_numpy(),
                          "close": flat["close"].to_numpy()})
    frame = frame.with_columns(ticker(frame["symbol"]).alias("symbol"), day(frame["date"]).alias("date"))
    kept = np.ones(len(LONG), bool)
    kept[list(missing)] = False
    expected = per_ticker("ma", LONG[["close"]][kept], 5).reindex(LONG.index)["close"].to_numpy()
    same(veva.ma(frame, 5, by="symbol", on="date")["close"].to_numpy(), expected)


def test_an_index_without_dates_names_its_levels():
    numbered = LONG.set_axis(LONG.index.set_levels(LONG.index.levels[1].strftime("%Y%m%d").astype(int), level=1))
    with pytest.raises(ValueError, match=r"index levels \['ticker', 'day'\]: neither hold dates; name the time level "
                                         "with on="):
        veva.ma(numbered, 5)
    same(veva.ma(numbered, 5, on="day"), per_ticker("ma", LONG, 5))
    same(veva.ma(numbered, 5, by="ticker"), per_ticker("ma", LONG, 5))


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: veva.ma(pd.concat([LONG, LONG.iloc[:1]]), 5), ValueError,
         "veva.ma: input has more than one row for one instrument at one time"),
        (lambda: veva.ma(pd.concat([LONG, LONG.iloc[:1]]).sort_index(), 5), ValueError,
         "veva.ma: input has more than one row for one instrument at one time"),
        (lambda: veva.cc_rank(pd.concat([LONG, LONG.iloc[:1]])), ValueError,
         "veva.cc_rank: input has more than one row for one instrument at one time"),
        (lambda: veva.ma(pd.concat([_own_calendars(), _own_calendars().iloc[-1:]]), 5), ValueError,
         "veva.ma: input has more than one row for one instrument at one time"),
        (lambda: veva.ma(LONG, 5, on="hour"), ValueError, "veva.ma: on must name a level of input's index"),
        (lambda: veva.ma(LONG, 5, axis=0), TypeError, "veva.ma: axis= does not apply to a long panel"),
        (lambda: veva.ma(LONG, 5, end=-3), ValueError, "veva.ma: start and end count positions from each"),
        (lambda: veva.ma(LONG.to_numpy(), 5, by="ticker"), TypeError, "by= and on= apply to a long pandas or polars"),
        (lambda: veva.ma(LONG, 5, out=np.empty(LONG.shape)), TypeError, "out= is not supported for long panels"),
    ],
)
def test_long_panel_refusals(call, error, message):
    with pytest.raises(error) as caught:
        call()
    assert message in str(caught.value)
