"""Streaming: the state of one function over N instruments, updated bar by bar.

`veva.stream.NAME(*params, instruments=N, dtype=np.float64, **options)` keeps what the function
needs of each instrument's past and, for every new bar, gives the values the batch call
`veva.NAME` gives at those positions, bit for bit. How a function keeps its past depends on
what its value at a position depends on:

- window: the values of the last L positions only (extremes, ranks, quantiles, counts, shifts,
  crossings). The state is those positions; a bar's values are the batch call's over them.
- cross-section: the bar itself (cross-sectional ranks, z-scores, bins, category statistics).
- forward: the values of the next positions (`fret`): a bar completes the position `lag` bars
  back, whose value it gives (NaN until that many bars have come).

A state is a set of arrays plus its header (function, parameters, options, dtype, instruments,
position, the arithmetic version and the arrays' checksum); `to_bytes`/`from_bytes` and pickle carry both, and a state
whose header does not match what reads it is refused.
"""

from __future__ import annotations

import json
import struct
import zlib
from typing import Any, ClassVar

import numpy as np

from . import _runtime
from ._functions import COMPUTING, STREAM_NO_WARM_UP, STREAM_POSITIONAL_ONLY, Function, stream_kind

# The arithmetic of the kernels a state was computed with: a state saved under another version
# would continue with other bits, so it is refused.
ARITHMETIC_VERSION = 1
FORMAT_VERSION = 2
MAGIC = b"VEVASTREAM"
_native = _runtime.native

# What each input of a function takes in a bar, by the kind of its parameter.
_FLOATS = (np.dtype(np.float64), np.dtype(np.float32))


def _window_lookback(f: Function, params: dict[str, Any]) -> int | None:
    """The positions a window function's value depends on (None: the whole past)."""
    name = f.name
    if name in ("cross", "rcross"):
        return 2
    if name in ("longcross", "rlongcross"):
        return params["n"] + 1
    if name in ("ref", "delta"):
        return params["periods"] + 1
    periods = params.get("periods")
    if periods is None or periods == 0:  # periods 0: the cumulative modes
        return None
    return periods


kind_of = stream_kind

class StreamError(ValueError):
    """A state that does not fit what reads it, or a bar that does not fit the state."""


class _Engine:
    """What a stream keeps (`arrays`) and how a bar advances it."""

    arrays: list[np.ndarray]

    def copy_for(self, stream: Stream):
        engine = object.__new__(type(self))
        engine.__dict__.update(self.__dict__)
        engine.stream = stream
        engine.arrays = [a.copy() for a in self.arrays]
        return engine


class _Window(_Engine):
    """Functions whose value depends on the last `lookback` positions only (or on the bar itself,
    lookback 0; or, forward-looking, on the next `lag` ones): the state is those positions, a
    bar's values are the batch call's over them."""

    def __init__(self, stream: Stream, lookback: int | None) -> None:
        self.stream = stream
        self.lookback = lookback
        self.arrays = [stream._empty_input(p.kind, 0) for p in stream.function.arrays]

    def advance(self, bars: list[np.ndarray], commit: bool) -> np.ndarray:
        s = self.stream
        k = bars[0].shape[1]
        held = self.arrays[0].shape[1]
        panels = [np.concatenate([h, b], axis=1) for h, b in zip(self.arrays, bars)]
        if s.lag:
            # Bar j completes the position lag bars before it (index held + j - lag of the panels);
            # a position's value reads only the positions from it on, so those are all computed.
            out = np.full((s.instruments, k), np.nan, s.dtype)
            first = held - s.lag
            lo = max(first, 0)
            if held + k - s.lag > lo:
                out[:, lo - first:] = s._batch(*panels, start=lo)[:, lo:held + k - s.lag]
        else:
            start = 0 if s.function.name in STREAM_NO_WARM_UP else held
            out = s._batch(*panels, start=start)[:, held:]
        if commit:
            self.arrays = self.tail(panels)
        return out

    def history(self, panels: list[np.ndarray]) -> None:
        self.arrays = self.tail(panels)

    def tail(self, panels: list[np.ndarray]) -> list[np.ndarray]:
        keep = self.lookback
        if keep is None:
            return panels
        return [np.ascontiguousarray(p[:, max(p.shape[1] - keep, 0):]) for p in panels]

    def check(self, arrays: list[np.ndarray], position: int) -> None:
        for a, template in zip(arrays, self.arrays):
            if a.dtype != template.dtype or a.ndim != 2 or a.shape[0] != self.stream.instruments:
                raise StreamError("veva.stream.from_bytes: the state's arrays do not fit its function")
            if (self.lookback is not None and a.shape[1] > self.lookback) or a.shape[1] > position:
                raise StreamError("veva.stream.from_bytes: the state's arrays do not fit its position")


class _Driven(_Engine):
    """Functions with running sums: the kernels' own rolling driver continues each instrument's
    state (kept by the driver, one per instrument) over the bars, which the stream first writes
    into each instrument's ring of recent positions (held twice over, so that every window lies
    back to back in it). A driver says how its rings lie: `time_first` rings hold a position's
    instruments side by side (shape (2C, N): a bar is one row), the others each instrument's
    positions back to back (shape (N, 2C)); the native call sees both as (N, 2C)."""

    CHUNK = 64  # bars per native call: the ring holds the window and this many more

    def __init__(self, stream: Stream, state_size: int, window: int, time_first: bool) -> None:
        self.stream = stream
        self.periods = window
        self.state_size = state_size
        self.time_first = time_first
        n = stream.instruments
        self.result: np.ndarray | None = None
        self.arrays = [np.zeros((n, state_size), np.uint8)] + [
            self._ring(stream._empty_input(p.kind, 0).dtype, 0) for p in stream.function.arrays]

    def _ring(self, dtype: np.dtype, places: int) -> np.ndarray:
        n = self.stream.instruments
        return np.zeros((places, n) if self.time_first else (n, places), dtype)

    def places(self, ring: np.ndarray) -> int:
        """A ring's places (twice its length C)."""
        return ring.shape[0] if self.time_first else ring.shape[1]

    def ring_for(self, end: int) -> int:
        """The ring's length for positions up to `end`: the window and a chunk, or the whole
        history while that is shorter (a window of 10**18 keeps what batch would keep)."""
        need = min(self.periods, end) + self.CHUNK
        return -(-need // 32) * 32

    def grow(self, arrays: list[np.ndarray], position: int, end: int) -> list[np.ndarray]:
        """The arrays with rings long enough for positions up to `end` (the positions before
        `position` move to their places in the longer ring; a ring grows only before its window
        has filled, when it holds the whole history in its first copy)."""
        ring = self.places(arrays[1]) // 2
        if ring >= self.ring_for(end):
            return arrays
        new = max(self.ring_for(end), min(2 * ring, self.ring_for(self.periods)))
        held = min(position, ring)  # positions 0 .. held - 1
        grown = [arrays[0]]
        for r in arrays[1:]:
            g = self._ring(r.dtype, 2 * new)
            if self.time_first:
                g[:held] = r[:held]
                g[new:new + held] = r[:held]
            else:
                g[:, :held] = r[:, :held]
                g[:, new:new + held] = r[:, :held]
            grown.append(g)
        return grown

    def advance(self, bars: list[np.ndarray], commit: bool) -> np.ndarray:
        s = self.stream
        k = bars[0].shape[1]
        # A bar's ring places hold positions no later window reads (the ring is a chunk longer
        # than the window): a peek of one chunk may write them, and copies the states only.
        if commit:
            arrays = self.arrays
        elif k <= self.CHUNK and self.places(self.arrays[1]) // 2 >= self.ring_for(s.position + k):
            arrays = [self.arrays[0].copy(), *self.arrays[1:]]
        else:
            arrays = [a.copy() for a in self.arrays]
        out = np.empty((s.instruments, k), s.result_dtype)
        position = s.position
        call = getattr(_native, s.function.name)
        params = tuple(s.params.values())
        n = s.instruments
        for c in range(0, k, self.CHUNK):
            chunk = [b[:, c:c + self.CHUNK] for b in bars]
            m = chunk[0].shape[1]
            arrays = self.grow(arrays, position, position + m)
            ring = self.places(arrays[1]) // 2
            # One bar (the live case) by basic indexing, several by an index array.
            slots: Any = position % ring if m == 1 else np.arange(position, position + m) % ring
            for r, b in zip(arrays[1:], chunk):
                values = b[:, 0] if m == 1 else b
                if self.time_first:
                    r[slots] = values.T
                    r[slots + ring] = values.T
                else:
                    r[:, slots] = values
                    r[:, slots + ring] = values
            if self.result is None or self.result.shape != arrays[1].shape:
                self.result = np.empty(arrays[1].shape, out.dtype)  # the call's result, a scratch of the rings' shape
            flat = [r.reshape(n, -1) for r in (*arrays[1:], self.result)]  # time-first rings: views
            result, size, _, refused, _ = _native._stream_call(call, arrays[0], position, m, False,
                                                               (*flat[:-1], *params), {**s.options, "out": flat[-1]})
            if refused or size != self.state_size:
                raise RuntimeError(f"{s._name}: the kernel refused the stream's state")
            if m == 1:
                place: Any = position if position < self.periods else position % ring + ring
                target = out[:, c]
            else:
                i = np.arange(position, position + m)
                place = np.where(i < self.periods, i, i % ring + ring)
                target = out[:, c:c + m]
            target[...] = self.result[place].T if self.time_first else self.result[:, place]
            position += m
        if commit:
            self.arrays = arrays
        return out

    def copy_for(self, stream: Stream):
        engine = super().copy_for(stream)
        engine.result = None  # a scratch of its own
        return engine

    def history(self, panels: list[np.ndarray]) -> None:
        # The driver's states are built by running it over the history, bar by bar.
        self.advance(panels, commit=True)

    def check(self, arrays: list[np.ndarray], position: int) -> None:
        n = self.stream.instruments
        states, rings = arrays[0], arrays[1:]
        if states.dtype != np.uint8 or states.shape != (n, self.state_size):
            raise StreamError("veva.stream.from_bytes: the state was saved by a build whose driver state differs")
        for r, template in zip(rings, self.arrays[1:]):
            instruments = r.shape[1] if self.time_first else r.shape[0] if r.ndim == 2 else -1
            if r.dtype != template.dtype or r.ndim != 2 or instruments != n or self.places(r) % 64 != 0:
                raise StreamError("veva.stream.from_bytes: the state's arrays do not fit its function")
            # A ring holds at least what the positions so far need (none before the first bar).
            if r.shape != rings[0].shape or (position and self.places(r) // 2 < self.ring_for(position)):
                raise StreamError("veva.stream.from_bytes: the state's arrays do not fit its position")


class Stream:
    """The streaming state of one function over `instruments` instruments (see `veva.stream`)."""

    function: ClassVar[Function]

    def __init__(self, *params: Any, instruments: int, dtype: Any = np.float64, **options: Any) -> None:
        f = self.function
        self._name = f"veva.stream.{f.name}"
        if isinstance(instruments, bool) or not isinstance(instruments, (int, np.integer)) or instruments < 1:
            raise TypeError(f"{self._name}: instruments must be a positive int, got {instruments!r}")
        self.dtype = np.dtype(dtype)
        if self.dtype not in _FLOATS:
            raise TypeError(f"{self._name}: dtype must be float64 or float32, got {self.dtype}")
        self.instruments = int(instruments)
        self.params, self.options = self._bind(params, options)
        # The batch call on an empty panel checks the parameters and options with its own words.
        self._batch(*(self._empty_input(p.kind, 0) for p in f.arrays), start=0)
        self.position = 0
        self.labels: list | None = None  # the instruments' labels (from a DataFrame history): rows pair by them
        self._engine = self._engine_of()

    # ---- construction ----------------------------------------------------------------------

    def _bind(self, params: tuple, options: dict) -> tuple[dict[str, Any], dict[str, Any]]:
        f = self.function
        names = [p.name for p in f.scalars]
        if len(params) > len(names):
            raise TypeError(f"{self._name}() takes {len(names)} parameters but {len(params)} were given")
        bound: dict[str, Any] = dict(zip(names, params))
        for key in ("axis", "start", "end", "out"):
            if key in options:
                raise TypeError(f"{self._name}() takes no '{key}': a stream's bars are its own")
        rest = {}
        for key, value in options.items():
            if key in names:
                if key in bound:
                    raise TypeError(f"{self._name}() got multiple values for argument '{key}'")
                bound[key] = value
            else:
                rest[key] = value
        for p in f.scalars:
            if p.name not in bound and p.default is not None:
                bound[p.name] = p.default
        missing = [n for n in names if n not in bound]
        if missing:
            raise TypeError(f"{self._name}() missing required argument '{missing[0]}'")
        # In signature order (the batch call takes them by position), as plain numbers (the header
        # holds them).
        bound = {n: bound[n].item() if isinstance(bound[n], (np.integer, np.floating)) else bound[n] for n in names}
        for key, value in rest.items():
            if isinstance(value, (np.integer, np.floating, np.bool_)):
                rest[key] = value.item()
        return bound, rest

    def _engine_of(self) -> _Window | _Driven:
        kind = kind_of(self.function)
        if kind == "window":
            # The kernel's own driver where it keeps a stream (the cumulative modes, rank's short
            # windows); else the batch call over the window's positions.
            size, window, time_first = self._driver()
            if size:
                return _Driven(self, size, window, time_first)
            lookback = _window_lookback(self.function, self.params)
            if lookback is None:
                raise NotImplementedError(f"{self._name}: periods 0 (the cumulative mode) is not streamed")
            if self.options.get("skip_nan") and self.function.name not in STREAM_POSITIONAL_ONLY:
                raise NotImplementedError(f"{self._name}: skip_nan=True is not streamed (its window reaches back "
                                          "over any number of NaN positions)")
            return _Window(self, lookback)
        if kind == "forward":
            return _Window(self, self.lag + 1)
        if kind == "cross_section":
            return _Window(self, 0)
        if self.function.name == "ma" and self.params["periods"] == 1:
            return _Window(self, 1)  # a copy of its input, which the kernel makes without its driver
        size, window, time_first = self._driver()
        if not size:
            raise NotImplementedError(f"{self._name}: not streamed with these parameters and options")
        return _Driven(self, size, window, time_first)

    def _driver(self) -> tuple[int, int, bool]:
        """The size of the kernel's driver state per instrument in this call (0: no driver of it
        streams), the positions before a bar that its step reads, and whether its rings are
        time-first."""
        rings = [np.zeros((1, 64), np.bool_ if p.kind == "condition" else self.dtype) for p in self.function.arrays]
        _, size, window, _, time_first = _native._stream_call(getattr(_native, self.function.name), None, 0, 0, True,
                                                              (*rings, *self.params.values()), self.options)
        return size, window, bool(time_first)

    @property
    def result_dtype(self) -> np.dtype:
        """The dtype of the values: bool for the crossing signals, float64 for functions of
        conditions only (as the batch call gives), else the stream's dtype."""
        if self.function.bool_result:
            return np.dtype(np.bool_)
        if all(p.kind == "condition" for p in self.function.arrays):
            return np.dtype(np.float64)
        return self.dtype

    @property
    def lag(self) -> int:
        """The bars after a position that its value needs: a bar gives the value of the position
        this many bars back (0 for every function but the forward-looking `fret`)."""
        if self.function.name == "fret":
            return max(self.params["delay"] + self.params["periods"] - 1, 0)
        return 0

    def _empty_input(self, kind: str, length: int) -> np.ndarray:
        dtype = np.bool_ if kind == "condition" else self.dtype
        return np.empty((self.instruments, length), dtype=dtype)

    def _batch(self, *inputs: np.ndarray, start: int) -> np.ndarray:
        call = getattr(_native, self.function.name)
        return call(*inputs, *self.params.values(), start=start, **self.options)

    # ---- bars ------------------------------------------------------------------------------

    def _rows(self, rows: tuple) -> tuple[list[np.ndarray], bool]:
        """The bars as (N, k) arrays per input, checked before anything changes."""
        f = self.function
        if len(rows) != len(f.arrays):
            names = ", ".join(p.name for p in f.arrays)
            raise TypeError(f"{self._name}.update() takes one row per input ({names}), got {len(rows)}")
        out, single = [], None
        for p, row in zip(f.arrays, rows):
            row = aligned(row, self.labels, f"{self._name}: {p.name}", p.kind == "condition")
            if p.kind == "category":
                a = np.asarray(row)
                if a.dtype.kind not in "iuf":
                    raise TypeError(f"{self._name}: {p.name} must hold numeric category codes, got {a.dtype}")
                a = a.astype(self.dtype)
            elif p.kind == "condition":
                a = np.asarray(row)
                if a.dtype != np.bool_:
                    raise TypeError(f"{self._name}: {p.name} must be a bool row, got {a.dtype}")
            else:
                a = np.asarray(row)
                if a.dtype.kind not in "iufb":
                    raise TypeError(f"{self._name}: {p.name} must be a numeric row, got {a.dtype}")
                a = a.astype(self.dtype, copy=False)
            if a.ndim == 1:
                this_single = True
                a = a[None, :]
            elif a.ndim == 2:
                this_single = False
            else:
                raise ValueError(f"{self._name}: {p.name} must have shape (instruments,) or (bars, instruments), "
                                 f"got {a.shape}")
            if a.shape[1] != self.instruments:
                raise ValueError(f"{self._name}: {p.name} has {a.shape[1]} instruments, the stream "
                                 f"{self.instruments}")
            if single is None:
                single = this_single
            elif single != this_single or a.shape[0] != out[0].shape[1]:
                raise ValueError(f"{self._name}: every input must give the same number of bars")
            out.append(np.ascontiguousarray(a.T))
        return out, bool(single)

    def update(self, *rows: Any) -> np.ndarray:
        """Takes the next bar of every instrument for each input (shape (N,), or (k, N) for k
        bars) and returns its values (shape (N,), or (k, N))."""
        bars, single = self._rows(rows)
        out = self._engine.advance(bars, commit=True)
        self.position += bars[0].shape[1]
        return out[:, 0] if single else out.T

    def peek(self, *rows: Any) -> np.ndarray:
        """The values `update` would give for these bars, leaving the state as it is."""
        bars, single = self._rows(rows)
        out = self._engine.advance(bars, commit=False)
        return out[:, 0] if single else out.T

    def copy(self) -> Stream:
        new = object.__new__(type(self))
        new.__dict__.update(self.__dict__)
        new.params, new.options = dict(self.params), dict(self.options)
        new._engine = self._engine.copy_for(new)
        return new

    @classmethod
    def of(cls, *args: Any, **options: Any):
        """This function as a node of a pipeline (veva.stream.Pipeline): its inputs are nodes, then
        come its parameters and options."""
        from ._pipeline import Apply

        return Apply(cls, args, options)

    @classmethod
    def from_history(cls, *args: Any, **options: Any) -> tuple[Stream, np.ndarray]:
        """Takes panels of shape (N, T) (one per input, then the parameters; a pandas or polars
        DataFrame has an instrument per column) and returns the state after them and the batch
        call's result over them (shape (N, T))."""
        f = cls.function
        n_inputs = len(f.arrays)
        if len(args) < n_inputs:
            raise TypeError(f"veva.stream.{f.name}.from_history() takes {n_inputs} panels first")
        panels = [_panel(a) for a in args[:n_inputs]]
        shape = panels[0].shape
        if len(shape) != 2:
            raise ValueError(f"veva.stream.{f.name}.from_history: panels must have shape (instruments, time), "
                             f"got {shape}")
        dtype = options.pop("dtype", None)
        if dtype is None:
            dtype = next((p.dtype for p, q in zip(panels, f.arrays) if q.kind in ("value", "mask")
                          and p.dtype in _FLOATS), np.float64)
        state = cls(*args[n_inputs:], instruments=shape[0], dtype=dtype, **options)
        state.labels = _labels_of(*args[:n_inputs])
        if shape[1]:
            bars, _ = state._rows(tuple(np.asarray(p).T for p in panels))
        else:
            bars = [state._empty_input(p.kind, 0) for p in f.arrays]
        result = state._batch(*bars, start=0)
        state._engine.history(bars)
        state.position = shape[1]
        return state, result

    # ---- saving ----------------------------------------------------------------------------

    def _header(self) -> dict[str, Any]:
        return {
            "format": FORMAT_VERSION, "arithmetic": ARITHMETIC_VERSION, "function": self.function.name,
            "params": self.params, "options": self.options, "dtype": self.dtype.name,
            "instruments": self.instruments, "position": self.position, "labels": self._saved_labels(),
            "arrays": [[a.dtype.name, list(a.shape)] for a in self._engine.arrays],
        }

    def _saved_labels(self) -> list | None:
        """The labels as the header holds them: strings and integers (others are not saved)."""
        if self.labels is None or not all(isinstance(x, (str, int)) and not isinstance(x, bool) for x in self.labels):
            return None
        return [x if isinstance(x, str) else int(x) for x in self.labels]

    def to_bytes(self) -> bytes:
        """The state with its header: function, parameters, options, dtype, instruments,
        position and arithmetic version."""
        body = b"".join(np.ascontiguousarray(a).astype(a.dtype.newbyteorder("<"), copy=False).tobytes()
                        for a in self._engine.arrays)
        header = json.dumps({**self._header(), "crc32": zlib.crc32(body)}, sort_keys=True).encode()
        return MAGIC + struct.pack("<I", len(header)) + header + body

    @classmethod
    def from_bytes(cls, data: bytes) -> Stream:
        """A state saved by `to_bytes`; refused where it is not a state of this function, or was
        saved under another format or arithmetic."""
        state = from_bytes(data)
        if cls is not Stream and type(state).function is not cls.function:
            raise StreamError(f"veva.stream.{cls.function.name}.from_bytes: the state is one of "
                              f"veva.stream.{type(state).function.name}")
        return state

    def __reduce__(self):
        return (from_bytes, (self.to_bytes(),))

    def __repr__(self) -> str:
        params = ", ".join(f"{k}={v!r}" for k, v in {**self.params, **self.options}.items())
        return (f"<{self._name}({params}) instruments={self.instruments} dtype={self.dtype.name} "
                f"position={self.position}>")


def _labels_of(*objs: Any) -> list | None:
    """The instrument labels of a pandas DataFrame history (its columns), where one is given."""
    for obj in objs:
        if type(obj).__module__.split(".")[0] == "pandas" and type(obj).__name__ == "DataFrame":
            return list(obj.columns)
    return None


def aligned(row: Any, labels: list | None, name: str, condition: bool = False) -> Any:
    """A pandas row (a Series by instrument, or a DataFrame of bars by instrument) in the order of
    the instruments' labels: paired by label as pandas pairs them, a label the row lacks gives NaN
    (false for a condition). Anything else, or a stream without labels, is taken by position."""
    kind = type(row).__name__
    if labels is None or type(row).__module__.split(".")[0] != "pandas" or kind not in ("Series", "DataFrame"):
        return row
    index = row.index if kind == "Series" else row.columns
    if list(index) == labels:
        return row
    if not index.is_unique:
        raise ValueError(f"{name}: its instrument labels repeat, so they cannot be paired with the stream's")
    out = row.reindex(labels) if kind == "Series" else row.reindex(columns=labels)
    return out.fillna(False).astype(bool) if condition else out


def _panel(obj: Any) -> np.ndarray:
    """A history as instruments by time: an array as it is; a pandas or polars DataFrame (time
    along its rows, an instrument per column, as the array face reads it) turned over."""
    module = type(obj).__module__.split(".")[0]
    if module in ("pandas", "polars") and type(obj).__name__ == "DataFrame":
        return np.asarray(obj.to_numpy()).T
    return np.asarray(obj)


def from_bytes(data: bytes) -> Stream:
    """A stream state saved by `to_bytes` (any function)."""
    view = memoryview(data).cast("B")
    if bytes(view[:len(MAGIC)]) != MAGIC or len(view) < len(MAGIC) + 4:
        raise StreamError("veva.stream.from_bytes: not a veva stream state")
    (length,) = struct.unpack("<I", view[len(MAGIC):len(MAGIC) + 4])
    start = len(MAGIC) + 4
    try:
        header = json.loads(bytes(view[start:start + length]))
    except (ValueError, UnicodeDecodeError) as e:
        raise StreamError("veva.stream.from_bytes: the state's header is damaged") from e
    if not isinstance(header, dict) or header.get("format") != FORMAT_VERSION:
        raise StreamError(f"veva.stream.from_bytes: state format {header.get('format')!r} "
                          f"(this version reads {FORMAT_VERSION})")
    if header.get("arithmetic") != ARITHMETIC_VERSION:
        raise StreamError(f"veva.stream.from_bytes: the state was computed with arithmetic version "
                          f"{header.get('arithmetic')!r}, this version computes {ARITHMETIC_VERSION}: its values "
                          "would not continue bit for bit")
    cls = STREAMS.get(header.get("function"))
    if cls is None:
        raise StreamError(f"veva.stream.from_bytes: no stream of function {header.get('function')!r}")
    try:
        state = cls(**header["params"], instruments=header["instruments"], dtype=header["dtype"], **header["options"])
        position = header["position"]
        shapes = header["arrays"]
        if not isinstance(position, int) or position < 0 or len(shapes) != len(state._engine.arrays):
            raise StreamError("veva.stream.from_bytes: the state's header does not fit its function")
        offset = start + length
        arrays = []
        for dtype_name, shape in shapes:
            dtype = np.dtype(dtype_name)
            if dtype.kind not in "fub" or len(shape) != 2 or min(shape) < 0:
                raise StreamError("veva.stream.from_bytes: the state's arrays do not fit its function")
            size = dtype.itemsize * shape[0] * shape[1]
            if offset + size > len(view):
                raise StreamError("veva.stream.from_bytes: the state is cut short")
            raw = np.frombuffer(view[offset:offset + size], dtype=dtype.newbyteorder("<")).reshape(shape)
            arrays.append(raw.astype(dtype))
            offset += size
    except (KeyError, TypeError) as e:
        raise StreamError("veva.stream.from_bytes: the state's header does not fit its function") from e
    if offset != len(view):
        raise StreamError("veva.stream.from_bytes: the state's size does not match its header")
    if header.get("crc32") != zlib.crc32(view[start + length:]):
        raise StreamError("veva.stream.from_bytes: the state's arrays do not match their checksum (damaged)")
    labels = header.get("labels")
    if labels is not None and (not isinstance(labels, list) or len(labels) != state.instruments):
        raise StreamError("veva.stream.from_bytes: the state's labels do not fit its instruments")
    state.labels = labels
    state._engine.check(arrays, position)
    state._engine.arrays, state.position = arrays, position
    return state


_KEPT = {
    "driven": "the kernel's own driver continues each instrument's state over a ring of its recent positions",
    "window": "the state is the window's positions; a bar's values are the batch call's over them",
    "cross_section": "a bar is a cross-section of its own: the state keeps nothing of the past",
    "forward": "a bar completes the position `lag` (delay + periods - 1) bars back and gives its value",
}


def _stream_class(f: Function) -> type[Stream]:
    inputs = ", ".join(p.name for p in f.arrays)
    params = ", ".join(p.name for p in f.scalars)
    doc = (f"The streaming state of `veva.{f.name}` over N instruments.\n\n"
           f"    s = veva.stream.{f.name}({params + ', ' if params else ''}instruments=N, dtype=np.float64, **options)\n"
           f"    s, past = veva.stream.{f.name}.from_history({inputs}{', ' + params if params else ''}, **options)"
           f"   # panels (N, T)\n"
           f"    values = s.update({inputs})   # rows (N,) or (k, N): the batch values of the new bars\n\n"
           f"The parameters and options are those of `veva.{f.name}`; {_KEPT[kind_of(f)]}.")
    return type(f.name, (Stream,), {"function": f, "__doc__": doc, "__module__": "veva.stream",
                                   "__qualname__": f.name})


STREAMS: dict[str, type[Stream]] = {f.name: _stream_class(f) for f in COMPUTING if kind_of(f) is not None}
