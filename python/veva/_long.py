"""Long panels: one row per (instrument, time), in any order.

A pandas Series or DataFrame whose index has two levels (one of datetime-like values, the time;
the other the instrument), or a DataFrame (pandas or polars) with the instrument and time in
columns named by `by=` and `on=`, is computed per instrument along time, and the result comes
back aligned to the input's rows. The rows are factorised once: the instrument and the time of
every row become integer codes (a MultiIndex's own codes where its levels are sorted), and the
native layout finds each row's cell in a wide panel that the native call takes as it is. Rows
already in the panel's order (by instrument then time, or by time then instrument, every cell
once) are the panel itself, a reshaped view (rows by time: its transpose, one blocked native
copy each way); rows in another order go through one native scatter and one gather, spread over the
thread pool. No sort, and no Python loop per instrument.

A time-series function sees each instrument's own rows in time order, back to back from
position 0 (the shorter instruments padded with NaN after their last row): its window counts
the instrument's rows, as `groupby(instrument).rolling(n)` does. A cross-sectional function sees
the instruments side by side at each time (NaN where an instrument has no row then).
"""

from __future__ import annotations

import sys
import threading
import weakref
from collections import OrderedDict
from typing import Any

import numpy as np

from . import _runtime
from ._args import Call, category_codes, type_name
from ._functions import CROSS_SECTION

KEYWORDS = ("by", "on")


def involved(args: tuple, kwargs: dict, lead_position: int, lead_name: str) -> bool:
    """Whether the call is on a long panel: `by=`/`on=` given, or a pandas lead input indexed by
    two levels."""
    if kwargs.get("by") is not None or kwargs.get("on") is not None:
        return True
    lead = args[lead_position] if lead_position < len(args) else kwargs.get(lead_name)
    pd = sys.modules.get("pandas")
    return (pd is not None and isinstance(lead, (pd.Series, pd.DataFrame))
            and isinstance(lead.index, pd.MultiIndex) and lead.index.nlevels == 2)


class _Rows:
    """The factorised rows: the wide panel they make (instruments x length) and how each row
    reaches its cell. Rows already in the wide panel's order (instrument by instrument, or time
    by time, every cell once) are the panel itself, a reshaped view; rows in another order go
    through one native scatter (a counting pass over the time codes, no sort)."""

    def __init__(self, call: Call, layout: tuple, size: int, order_names: tuple[str, str]):
        self.size = size
        self.places, self.instruments, self.length, _, self.layout, duplicate = layout
        self.cells = self.instruments * self.length
        if duplicate:
            raise call.value_error(f"{call.lead.name} has more than one row for one {order_names[0]} at one "
                                   f"{order_names[1]}")

    def scatter(self, values: np.ndarray, fill: Any) -> np.ndarray:
        """Rows (n,) or columns of rows (n, k) as a wide panel (instruments, length) or
        (k, instruments, length): a new array unless the rows are the panel's own order (a view)."""
        k = values.shape[1:]
        if self.layout == "rows":
            return values.T.reshape(k + (self.instruments, self.length))
        if self.layout == "transposed":
            return _runtime.native._long_transpose(values.T.reshape(k + (self.length, self.instruments)))
        return _runtime.native._long_scatter(values, self.places, self.instruments, self.length, fill)

    def gather(self, wide: np.ndarray, fill: Any, spares: list[np.ndarray] = ()) -> np.ndarray:
        """The rows of a wide result. `spares` are wide panels this call scattered and no longer
        needs: the rows go into one that fits them (its pages are already in memory), else into
        a new array."""
        k = wide.shape[:-2]
        if self.layout == "rows":
            return wide.reshape(k + (self.size,)).T
        need = wide.size // self.cells * self.size if self.cells else 0
        most = need if self.layout == "transposed" else need + need // 4  # little more than the rows hold
        spare = next((a for a in spares if need and a.dtype == wide.dtype and a.flags.c_contiguous
                      and need <= a.size <= most and not np.may_share_memory(a, wide)), None)
        if self.layout == "transposed":
            out = None if spare is None else spare.reshape(k + (self.length, self.instruments))
            return _runtime.native._long_transpose(wide, out).reshape(k + (self.size,)).T
        out = None if spare is None else spare.reshape(-1)[:need].reshape(k + (self.size,)).T
        return _runtime.native._long_gather(wide, self.places, fill, out)


_MISSING_KEY = np.iinfo(np.int64).min


def _order(codes: np.ndarray, labels: Any) -> np.ndarray:
    """Codes numbered in any order re-numbered in the sorted order of their labels (few: one per
    code; labels of equal value, or missing, become one code, or -1); -1 stays -1."""
    pd = sys.modules["pandas"]
    rank = np.empty(len(labels) + 1, codes.dtype)
    rank[:-1] = pd.factorize(labels, sort=True)[0]
    rank[-1] = -1
    return np.take(rank, codes)


def _pandas_codes(column: Any) -> np.ndarray:
    """A pandas column's codes in the sorted order of its values, -1 where a value is missing:
    a categorical's own codes; datetimes, periods, durations and integers by their int64 ticks in
    one native factorisation; objects (strings) by their identities, then their few distinct
    values sorted."""
    pd = sys.modules["pandas"]
    dtype, array = column.dtype, column.array
    if isinstance(dtype, pd.CategoricalDtype):
        return np.asarray(array.codes)  # the native layout reads codes of 8 to 64 bits
    keys = None
    if hasattr(array, "asi8"):  # datetime (in any zone: its instants), period, timedelta
        keys = array.asi8
    elif dtype.kind in "iub" and not (dtype.kind == "u" and dtype.itemsize == 8):
        keys = column.to_numpy(dtype=np.int64, na_value=0) if column.hasnans else column.to_numpy(np.int64)
    if keys is not None:
        missing = np.asarray(column.isna()) if column.hasnans else None
        return _runtime.native._long_codes(keys, missing)[0]
    values = column.to_numpy()
    if values.dtype == object:
        # Rows of a label mostly hold one object: the objects coded by identity natively, then
        # the few distinct objects by value (where nearly every row holds its own, pandas hashes them).
        coded = _runtime.native._long_codes(values, None)
        if coded is not None:
            return _order(coded[0], values[coded[1]])
    codes, labels = pd.factorize(values, sort=False)
    return _order(codes, labels)


def _polars_codes(column: Any) -> np.ndarray:
    """A polars column's codes in the sorted order of its values, -1 where a value is missing: the
    int64 ticks of dates, times, durations and integers, the categories of strings, in one native
    factorisation, their few distinct strings then sorted; an Enum's order is its own."""
    pl = sys.modules["polars"]
    dtype = column.dtype
    if isinstance(dtype, pl.Enum):
        keys = column.to_physical()
    elif dtype == pl.String or dtype == pl.Categorical:
        keys = (column.cast(pl.Categorical) if dtype == pl.String else column).to_physical()
    elif dtype == pl.Boolean:
        keys = column.cast(pl.Int8)
    elif dtype.is_temporal() or (dtype.is_integer() and dtype != pl.UInt64):
        keys = column.to_physical()
    else:
        distinct = column.drop_nulls().unique().sort()
        return column.replace_strict(distinct, pl.Series(np.arange(len(distinct), dtype=np.int64)), default=-1,
                                     return_dtype=pl.Int64).to_numpy()
    missing = keys.is_null().to_numpy() if keys.null_count() else None
    values = keys.fill_null(0).to_numpy() if missing is not None else keys.to_numpy()
    codes, first = _runtime.native._long_codes(values.astype(np.int64, copy=False), missing)
    if dtype == pl.String or dtype == pl.Categorical:
        # Codes in the order of the categories' numbers: re-numbered in the strings' order.
        labels = column.gather(first).cast(pl.String)
        rank = np.empty(len(first) + 1, codes.dtype)
        rank[labels.arg_sort().to_numpy()] = np.arange(len(first), dtype=codes.dtype)
        rank[-1] = -1
        codes = np.take(rank, codes)
    return codes


def _level_codes(index: Any, level: int) -> np.ndarray:
    """The codes of one level of a MultiIndex in the sorted order of its values, -1 where a
    value is missing: the index's own factorisation, as it is where the level's values are
    sorted (the usual case), else re-ranked (a level's values are unique)."""
    values = index.levels[level]
    codes = np.asarray(index.codes[level])
    if values.is_monotonic_increasing:
        return codes  # the native layout reads codes of 8 to 64 bits
    rank = np.empty(len(values) + 1, np.int64)
    rank[np.asarray(values.argsort())] = np.arange(len(values))
    rank[-1] = -1  # code -1: missing
    return rank[codes]


# The layouts of the long indexes used last. A MultiIndex is immutable, and what derives from a
# long input (its arithmetic, veva's results) shares its index object: a pipeline over one panel
# lays its rows out once. A few are kept, each while its index lives (a dead one goes at the next
# call).
_LAYOUTS: OrderedDict[tuple, tuple] = OrderedDict()
_LAYOUTS_KEPT = 4
_LAYOUTS_LOCK = threading.Lock()


def _index_layout(index: Any, inst_level: int, time_level: int, cross: bool) -> tuple:
    """The native layout of a two-level index's rows (see _Rows)."""
    key = (id(index), inst_level, time_level, cross)
    with _LAYOUTS_LOCK:
        for dead in [k for k, (ref, _) in _LAYOUTS.items() if ref() is None]:
            del _LAYOUTS[dead]
        kept = _LAYOUTS.get(key)
        if kept is not None and kept[0]() is index:
            _LAYOUTS.move_to_end(key)
            return kept[1]
    layout = _runtime.native._long_layout(_level_codes(index, inst_level), _level_codes(index, time_level), cross)
    if layout[0] is not None:
        layout[0].flags.writeable = False  # shared by the calls that find it
    if not layout[5]:  # a repeated row is refused at every call
        with _LAYOUTS_LOCK:
            _LAYOUTS[key] = (weakref.ref(index), layout)
            _LAYOUTS.move_to_end(key)
            while len(_LAYOUTS) > _LAYOUTS_KEPT:
                _LAYOUTS.popitem(last=False)
    return layout


def _pandas_levels(call: Call, index: Any) -> tuple[int, int]:
    """(instrument level, time level) of a two-level index."""
    pd = sys.modules["pandas"]
    names = list(index.names)

    def level(key: str) -> int:
        value = call.bound[key]
        if isinstance(value, int) and not isinstance(value, bool) and value in (0, 1):
            return value
        if value not in names:
            raise call.value_error(f"{key} must name a level of {call.lead.name}'s index {names}, got {value!r}")
        return names.index(value)

    if "on" in call.bound:
        time = level("on")
    else:
        dated = [k for k in (0, 1) if pd.api.types.is_datetime64_any_dtype(index.levels[k])
                 or isinstance(index.levels[k], pd.PeriodIndex)]
        if len(dated) != 1 and "by" not in call.bound:
            raise call.value_error(f"{call.lead.name}'s index levels {names}: "
                                   f"{'both' if dated else 'neither'} hold dates; name the time level with on= "
                                   "(and the instrument level with by=)")
        time = dated[0] if len(dated) == 1 else 1 - level("by")
    instrument = level("by") if "by" in call.bound else 1 - time
    if instrument == time:
        raise call.value_error("by and on must name different levels")
    return instrument, time


def _aligned_rows(call: Call, name: str, obj: Any, lead: Any) -> Any:
    """A long pandas input after the lead, reindexed to the lead's rows."""
    if obj.index.is_(lead.index) or obj.index.equals(lead.index):
        return obj
    for side, index in ((name, obj.index), (call.lead.name, lead.index)):
        if not index.is_unique:
            raise call.value_error(f"{name} cannot be aligned to {call.lead.name} by label: {side} has duplicate "
                                   "rows")
    return obj.reindex(lead.index)


def call(name: str, args: tuple, kwargs: dict, numbers) -> Any:
    """`veva.NAME(...)` on a long panel. `numbers(call, param, obj)` reads an input's numbers as
    the wide path does (nullable dtypes, columns without numbers refused)."""
    kwargs = {k: v for k, v in kwargs.items() if not (k in KEYWORDS and v is None)}
    c = Call(name, args, kwargs, extra=KEYWORDS)
    f, b, lead_param = c.f, c.bound, c.lead
    lead = b[lead_param.name]
    for key in KEYWORDS:
        if key in b and not isinstance(b[key], (str, int)):
            raise c.type_error(f"{key} must name a level or a column, got {type_name(b[key])}")
    if b.get("out") is not None:
        raise c.type_error("out= is not supported for long panels (the result follows the input's rows)")
    if "axis" in b:
        raise c.type_error("axis= does not apply to a long panel: on= names its time")
    options = c.context_options()
    if options.get("start", 0) < 0 or options.get("end", 0) < 0:
        raise c.value_error("start and end count positions from each instrument's first row in a long panel: "
                            "give them as 0 or more")
    scalars = c.scalars()
    cross = f.shape == CROSS_SECTION

    pd, pl = sys.modules.get("pandas"), sys.modules.get("polars")
    if pl is not None and isinstance(lead, pl.DataFrame):
        return _polars_call(c, numbers, scalars, options, cross)
    if pd is None or not isinstance(lead, (pd.Series, pd.DataFrame)):
        raise c.type_error(f"by= and on= apply to a long pandas or polars frame, got {type_name(lead)}")
    if not isinstance(lead.index, pd.MultiIndex):
        if not isinstance(lead, pd.DataFrame) or "by" not in b or "on" not in b:
            raise c.value_error(f"{lead_param.name} is not a long panel: give it a two-level index (instrument, "
                                "time) or name its instrument and time columns with by= and on=")
        return _pandas_columns_call(c, numbers, scalars, options, cross)
    if lead.index.nlevels != 2:
        raise c.value_error(f"{lead_param.name}'s index has {lead.index.nlevels} levels; a long panel has two")
    inst_level, time_level = _pandas_levels(c, lead.index)
    rows = _Rows(c, _index_layout(lead.index, inst_level, time_level, cross), len(lead.index),
                 ("instrument", "time"))
    others = {}
    for p in f.arrays:
        if p is lead_param:
            continue
        obj = b[p.name]
        if isinstance(obj, (pd.Series, pd.DataFrame)) and isinstance(obj.index, pd.MultiIndex):
            obj = _aligned_rows(c, p.name, obj, lead)
        elif isinstance(obj, pd.Series) and p.kind == "category":
            # One label per instrument: each row takes its instrument's label.
            labels = lead.index.get_level_values(inst_level)
            if not obj.index.is_unique:
                raise c.value_error(f"{p.name} cannot be aligned to {lead_param.name}'s instruments: it has "
                                    "duplicate labels")
            obj = pd.Series(obj.reindex(labels).to_numpy(), index=lead.index)
        elif not np.isscalar(obj):
            raise c.type_error(f"{p.name} must be a long pandas input indexed like {lead_param.name}, a Series "
                               f"of one label per instrument (category) or a scalar, got {type_name(obj)}")
        others[p.name] = obj
    if isinstance(lead, pd.DataFrame) and not cross and not others:
        # Every column at once: the columns are further instruments of one native call.
        result = _compute(c, rows, {lead_param.name: lead}, numbers, scalars, options)
        return pd.DataFrame(result, index=lead.index, columns=lead.columns, copy=False)
    columns = list(lead.columns) if isinstance(lead, pd.DataFrame) else [None]
    results = {}
    for column in columns:
        def pick(obj: Any) -> Any:
            if column is None or not isinstance(obj, pd.DataFrame):
                return obj
            if column not in obj.columns:
                raise c.value_error(f"an input lacks {lead_param.name}'s column {column!r}")
            return obj[column]

        inputs = {p.name: pick(lead if p is lead_param else others[p.name]) for p in f.arrays}
        results[column] = _compute(c, rows, inputs, numbers, scalars, options)
    if isinstance(lead, pd.DataFrame):
        return pd.DataFrame(results, index=lead.index, columns=lead.columns)
    return pd.Series(results[None], index=lead.index, name=lead.name, copy=False)


def _compute(c: Call, rows: _Rows, inputs: dict, numbers, scalars: list, options: dict) -> np.ndarray:
    """One column of the long panel (or, for a one-input function along time, every column):
    scatter, one native call, gather."""
    f = c.f
    wide = []
    arrays: dict[str, Any] = {}
    for p in f.arrays:
        obj = inputs[p.name]
        if np.isscalar(obj) or obj is None:
            arrays[p.name] = obj
        elif p.kind == "category":
            arrays[p.name] = obj
        else:
            arrays[p.name] = numbers(c, p, obj)
    floats = {a.dtype for p in f.arrays if p.kind in ("value", "mask") and isinstance(a := arrays[p.name], np.ndarray)}
    dtype = np.dtype(np.float32) if floats == {np.dtype(np.float32)} else np.dtype(np.float64)
    for p in f.arrays:
        a = arrays[p.name]
        if not isinstance(a, np.ndarray) and p.kind != "category":
            wide.append(a)  # a scalar: the native call broadcasts it
        elif p.kind == "category":
            codes = category_codes(c, p.name, a, dtype) if not np.isscalar(a) else np.full(rows.size, a, dtype)
            wide.append(rows.scatter(np.asarray(codes, dtype), np.nan))
        elif a.dtype == np.bool_:
            wide.append(rows.scatter(a, False))
        else:
            wide.append(rows.scatter(a.astype(dtype, copy=False), np.nan))
    result = getattr(_runtime.native, f.name)(*wide, *scalars, **options)
    spares = [a for a in wide if isinstance(a, np.ndarray)] if rows.layout != "rows" else []
    del wide
    return rows.gather(result, False if result.dtype == np.bool_ else np.nan, spares)


def _check_by_on(c: Call, frame: Any, by: Any, on: Any) -> None:
    """A long frame's instrument and time columns exist, and the frame is the call's only input."""
    for key, column in (("by", by), ("on", on)):
        if column not in frame.columns:
            raise c.value_error(f"{key} must name a column of {c.lead.name}, got {column!r}")
    if len(c.f.arrays) > 1:
        raise c.type_error("a long frame with by= and on= columns is the only input of a one-input function")


def _pandas_columns_call(c: Call, numbers, scalars: list, options: dict, cross: bool) -> Any:
    """A flat pandas frame with the instrument and time in columns: every other numeric column
    computed; the others kept as they are."""
    frame = c.bound[c.lead.name]
    by, on = c.bound["by"], c.bound["on"]
    _check_by_on(c, frame, by, on)
    rows = _Rows(c, _runtime.native._long_layout(_pandas_codes(frame[by]), _pandas_codes(frame[on]), cross), len(frame),
                 (by, on))
    numeric = [column for column, dtype in frame.dtypes.items()
               if column not in (by, on) and sys.modules["pandas"].api.types.is_numeric_dtype(dtype)]
    pd = sys.modules["pandas"]
    # Under copy-on-write (always from pandas 3) a shallow copy already leaves the input alone; a
    # deep copy would copy every column kept, strings included.
    shallow = int(pd.__version__.split(".")[0]) >= 3 or pd.options.mode.copy_on_write is True
    out = frame.copy(deep=not shallow)
    if cross:
        for column in numeric:
            out[column] = _compute(c, rows, {c.lead.name: frame[column]}, numbers, scalars, options)
    elif numeric:
        out[numeric] = _compute(c, rows, {c.lead.name: frame[numeric]}, numbers, scalars, options)
    return out


def _polars_call(c: Call, numbers, scalars: list, options: dict, cross: bool) -> Any:
    """A polars frame with the instrument and time in the columns `by` and `on`: every other
    numeric column computed; the others kept as they are."""
    pl = sys.modules["polars"]
    frame = c.bound[c.lead.name]
    if "by" not in c.bound or "on" not in c.bound:
        raise c.value_error("a polars frame names its instrument and time columns with by= and on=")
    by, on = c.bound["by"], c.bound["on"]
    _check_by_on(c, frame, by, on)

    rows = _Rows(c, _runtime.native._long_layout(_polars_codes(frame[by]), _polars_codes(frame[on]), cross),
                 len(frame), (by, on))
    numeric = [column for column, dtype in frame.schema.items()
               if column not in (by, on) and (dtype.is_numeric() or dtype == pl.Boolean)]
    if cross:
        results = [_compute(c, rows, {c.lead.name: frame[column]}, numbers, scalars, options) for column in numeric]
    else:
        together = _compute(c, rows, {c.lead.name: frame.select(numeric)}, numbers, scalars, options) \
            if numeric else None
        results = [together[:, k] for k in range(len(numeric))]
    return frame.with_columns([pl.Series(column, r) for column, r in zip(numeric, results)])
