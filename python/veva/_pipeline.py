"""Pipelines of streams: several indicators over the same inputs, with arithmetic between them and
cross-sectional steps, updated by one call per bar.

    close, volume = veva.stream.inputs("close", "volume")
    score = veva.stream.cc_rank.of(veva.stream.ma.of(close, 20) / veva.stream.stddev.of(close, 20))
    p = veva.stream.Pipeline({"score": score, "volume_ma": veva.stream.ma.of(volume, 5)}, instruments=5000)
    out = p.update(close=close_row, volume=volume_row)  # {"score": (5000,), "volume_ma": (5000,)}

Every node's values are the batch composition's (the batch call of each function on the batch
values of its inputs, NumPy's arithmetic between them), bit for bit. A bar is checked whole
before any node moves: a refused bar changes nothing.
"""

from __future__ import annotations

import operator
from typing import Any, Callable

import numpy as np

from . import _runtime
from ._stream import _labels_of, _panel, aligned

_native = _runtime.native


class Node:
    """A value of every instrument at each bar: an input, a function of nodes, or arithmetic."""

    def _arith(self, other: Any, op: Callable, symbol: str, swap: bool = False) -> Node:
        if not isinstance(other, (Node, int, float, np.integer, np.floating)):
            return NotImplemented
        return Arithmetic(op, symbol, other, self) if swap else Arithmetic(op, symbol, self, other)

    def __add__(self, other): return self._arith(other, operator.add, "+")
    def __radd__(self, other): return self._arith(other, operator.add, "+", swap=True)
    def __sub__(self, other): return self._arith(other, operator.sub, "-")
    def __rsub__(self, other): return self._arith(other, operator.sub, "-", swap=True)
    def __mul__(self, other): return self._arith(other, operator.mul, "*")
    def __rmul__(self, other): return self._arith(other, operator.mul, "*", swap=True)
    def __truediv__(self, other): return self._arith(other, operator.truediv, "/")
    def __rtruediv__(self, other): return self._arith(other, operator.truediv, "/", swap=True)
    def __neg__(self): return Arithmetic(operator.neg, "-", self)

    def children(self) -> tuple[Node, ...]:
        return ()


class Input(Node):
    def __init__(self, name: str) -> None:
        if not isinstance(name, str) or not name.isidentifier():
            raise ValueError(f"veva.stream.inputs: an input's name must be an identifier, got {name!r}")
        self.name = name

    def __repr__(self) -> str:
        return self.name


class Arithmetic(Node):
    def __init__(self, op: Callable, symbol: str, *operands: Any) -> None:
        self.op, self.symbol, self.operands = op, symbol, operands

    def children(self) -> tuple[Node, ...]:
        return tuple(o for o in self.operands if isinstance(o, Node))

    def __repr__(self) -> str:
        if len(self.operands) == 1:
            return f"(-{self.operands[0]!r})"
        return f"({self.operands[0]!r} {self.symbol} {self.operands[1]!r})"


class Apply(Node):
    """A function of the stream family over nodes (its inputs), with its parameters and options."""

    def __init__(self, stream_class: type, args: tuple, options: dict) -> None:
        f = stream_class.function
        n = len(f.arrays)
        if len(args) < n or not all(isinstance(a, Node) for a in args[:n]):
            names = ", ".join(p.name for p in f.arrays)
            raise TypeError(f"veva.stream.{f.name}.of() takes {n} nodes first ({names}), then its parameters")
        self.stream_class, self.inputs, self.params, self.options = stream_class, args[:n], args[n:], options

    def children(self) -> tuple[Node, ...]:
        return tuple(self.inputs)

    def __repr__(self) -> str:
        args = ", ".join([*map(repr, self.inputs), *map(repr, self.params),
                          *(f"{k}={v!r}" for k, v in self.options.items())])
        return f"{self.stream_class.function.name}({args})"


def inputs(*names: str) -> tuple[Input, ...]:
    """The input nodes of a pipeline, by name (the keywords of its `update`)."""
    return tuple(Input(n) for n in names)


def _order(outputs: dict[str, Node]) -> list[Node]:
    """Every node the outputs need, each after the nodes it reads."""
    seen: dict[int, Node] = {}
    order: list[Node] = []

    def visit(node: Node) -> None:
        if id(node) in seen:
            return
        seen[id(node)] = node
        for child in node.children():
            visit(child)
        order.append(node)

    for node in outputs.values():
        if not isinstance(node, Node):
            raise TypeError(f"veva.stream.Pipeline: an output must be a node, got {type(node).__name__}")
        visit(node)
    return order


def _key(node: Node, reads: list[int]) -> tuple:
    """What makes two nodes one: their kind, what defines them, and the places they read."""
    if isinstance(node, Input):
        return ("input", node.name)
    if isinstance(node, Arithmetic):
        it = iter(reads)
        operands = tuple(("node", next(it)) if isinstance(o, Node) else ("const", type(o).__name__, repr(o))
                         for o in node.operands)
        return ("arithmetic", node.symbol, operands)
    assert isinstance(node, Apply)
    return ("apply", node.stream_class.function.name, tuple(map(repr, node.params)),
            tuple(sorted((k, repr(v)) for k, v in node.options.items())), tuple(reads))


class Pipeline:
    """Named outputs over a graph of stream nodes, updated bar by bar (see the module docstring)."""

    def __init__(self, outputs: dict[str, Node] | Node, instruments: int, dtype: Any = np.float64) -> None:
        self._single = isinstance(outputs, Node)
        self.outputs = {"value": outputs} if self._single else dict(outputs)
        self.instruments, self.dtype = instruments, np.dtype(dtype)
        # Nodes by their place in the order (places, unlike identities, survive a pickle). Equal
        # nodes (the same function, parameters and options of the same nodes; the same arithmetic;
        # inputs of one name) are one node, computed once.
        self._order: list[Node] = []
        self._reads: list[list[int]] = []
        place: dict[int, int] = {}
        by_key: dict[tuple, int] = {}
        for node in _order(self.outputs):
            reads = [place[id(c)] for c in node.children()]
            key = _key(node, reads)
            if key not in by_key:
                by_key[key] = len(self._order)
                self._order.append(node)
                self._reads.append(reads)
            place[id(node)] = by_key[key]
        self._outputs = {name: place[id(node)] for name, node in self.outputs.items()}
        self.input_names = [n.name for n in self._order if isinstance(n, Input)]
        self._streams: list[Any] = [
            node.stream_class(*node.params, instruments=instruments, dtype=self.dtype, **node.options)
            if isinstance(node, Apply) else None for node in self._order]
        self.position = 0
        self.labels: list | None = None  # the instruments' labels (from DataFrame histories): rows pair by them

    def _rows(self, rows: dict[str, Any]) -> tuple[dict[str, np.ndarray], bool]:
        missing = [n for n in self.input_names if n not in rows]
        extra = [n for n in rows if n not in self.input_names]
        if missing or extra:
            raise TypeError(f"veva.stream.Pipeline.update() takes the inputs {self.input_names}; "
                            f"missing {missing}, unexpected {extra}")
        out, single, bars = {}, None, None
        for name in self.input_names:
            a = np.asarray(aligned(rows[name], self.labels, f"veva.stream.Pipeline: {name}"))
            if a.dtype.kind not in "iufb":
                raise TypeError(f"veva.stream.Pipeline: {name} must be numeric, got {a.dtype}")
            if a.ndim not in (1, 2) or a.shape[-1] != self.instruments:
                raise ValueError(f"veva.stream.Pipeline: {name} must have shape ({self.instruments},) or "
                                 f"(bars, {self.instruments}), got {a.shape}")
            if single is None:
                single, bars = a.ndim == 1, (1 if a.ndim == 1 else a.shape[0])
            elif single != (a.ndim == 1) or bars != (1 if a.ndim == 1 else a.shape[0]):
                raise ValueError("veva.stream.Pipeline: every input must give the same number of bars")
            a = a[None, :] if a.ndim == 1 else a
            out[name] = a if a.dtype == np.bool_ else a.astype(self.dtype, copy=False)  # conditions stay bool
        return out, bool(single)

    def _evaluate(self, leaf: Callable, apply: Callable) -> dict[str, np.ndarray]:
        """Every node's values in order: inputs by leaf(node), functions by apply(place, node,
        values of its inputs), arithmetic between the values it reads."""
        values: list[Any] = []
        for k, node in enumerate(self._order):
            read = [values[j] for j in self._reads[k]]
            if isinstance(node, Input):
                values.append(leaf(node))
            elif isinstance(node, Arithmetic):
                it = iter(read)
                operands = [next(it) if isinstance(o, Node) else o for o in node.operands]
                with np.errstate(all="ignore"):
                    values.append(np.asarray(node.op(*operands)))
            else:
                values.append(apply(k, node, read))
        return {name: values[k] for name, k in self._outputs.items()}

    def _run(self, rows: dict[str, np.ndarray], advance: Callable) -> dict[str, np.ndarray]:
        return self._evaluate(lambda node: rows[node.name], lambda k, node, read: advance(self._streams[k], read))

    def update(self, **rows: Any) -> np.ndarray | dict[str, np.ndarray]:
        """Takes the next bar of every input (keywords; shape (N,) or (k, N)) and returns each
        output's values (a dict, or the array of a pipeline of one unnamed output)."""
        checked, single = self._rows(rows)  # the whole bar is checked before any node moves
        out = self._run(checked, lambda s, v: s.update(*v))
        self.position += next(iter(checked.values())).shape[0] if checked else 0
        return self._shape(out, single)

    def peek(self, **rows: Any) -> np.ndarray | dict[str, np.ndarray]:
        """The values `update` would give, leaving every node as it is."""
        checked, single = self._rows(rows)
        return self._shape(self._run(checked, lambda s, v: s.peek(*v)), single)

    def _shape(self, out: dict[str, np.ndarray], single: bool) -> np.ndarray | dict[str, np.ndarray]:
        out = {k: (v[0] if single else v) for k, v in out.items()}
        return out["value"] if self._single else out

    def copy(self) -> Pipeline:
        new = object.__new__(Pipeline)
        new.__dict__.update(self.__dict__)
        new._streams = [s.copy() if s is not None else None for s in self._streams]
        return new

    @classmethod
    def from_history(cls, outputs: dict[str, Node] | Node, **panels: Any) -> tuple[Pipeline, Any]:
        """The pipeline after panels of shape (N, T) (keywords, one per input; a pandas or polars
        DataFrame has an instrument per column) and each output's batch values over them."""

        dtype = panels.pop("dtype", None)
        arrays = {k: _panel(v) for k, v in panels.items()}
        shapes = {a.shape for a in arrays.values()}
        if len(shapes) != 1 or len(next(iter(shapes))) != 2:
            raise ValueError("veva.stream.Pipeline.from_history: every panel must have one shape (instruments, time)")
        n, t = next(iter(shapes))
        if dtype is None:
            dtype = next((a.dtype for a in arrays.values() if a.dtype in (np.float64, np.float32)), np.float64)
        pipe = cls(outputs, instruments=n, dtype=dtype)
        pipe.labels = _labels_of(*panels.values())
        rows, _ = pipe._rows({k: v.T for k, v in arrays.items()})

        def apply(k: int, node: Apply, read: list[np.ndarray]) -> np.ndarray:
            pipe._streams[k], result = node.stream_class.from_history(*read, *node.params, dtype=pipe.dtype,
                                                                      **node.options)
            return result

        out = pipe._evaluate(lambda node: rows[node.name].T, apply)
        pipe.position = t
        return pipe, out["value"] if pipe._single else out

    def __repr__(self) -> str:
        outs = ", ".join(f"{k}={v!r}" for k, v in self.outputs.items())
        return f"<veva.stream.Pipeline {outs} instruments={self.instruments} position={self.position}>"
