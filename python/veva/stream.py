"""Streaming updates: each function's state over N instruments, updated bar by bar, bit for bit
the batch call's values.

    s = veva.stream.hhv(20, instruments=5000)          # or: s, past = veva.stream.hhv.from_history(panel, 20)
    values = s.update(close_row)                       # shape (5000,): veva.hhv(history, 20)[:, -1]

`update(*rows)` takes one row per input (shape (N,), or (k, N) for k bars) and returns the new
values; `peek(*rows)` gives them without changing the state; `copy()`, pickle and
`to_bytes()`/`veva.stream.from_bytes()` save and restore it (refused under another function or
arithmetic). A refused update changes nothing.

Several indicators over the same inputs, with arithmetic between them and cross-sectional steps,
update together as a pipeline (one call per bar, all or nothing):

    close, = veva.stream.inputs("close")
    score = veva.stream.cc_rank.of(veva.stream.ma.of(close, 20) / veva.stream.stddev.of(close, 20))
    p, past = veva.stream.Pipeline.from_history({"score": score}, close=history)   # or Pipeline(..., instruments=N)
    values = p.update(close=close_row)["score"]
"""

from ._pipeline import Node, Pipeline, inputs
from ._stream import STREAMS as _STREAMS
from ._stream import Stream, StreamError, from_bytes

globals().update(_STREAMS)

__all__ = sorted(_STREAMS) + ["Stream", "StreamError", "from_bytes", "Pipeline", "Node", "inputs"]
