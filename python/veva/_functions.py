"""The function table: one row per function, in the module's registration order.

A row holds everything that identifies a function: its name, its binding pattern, its kernel, its
parameters (after the result `r`) with their kinds and the range in which the array face accepts
them, its docstring, and whether it works along each series or across a cross-section.
`tools/generate.py` turns the rows into the native bindings of both faces (`_veva` and the array
face `veva`) and into the type stubs; the array face reads them at run time to normalise
arguments. This module imports nothing but the standard library.

Adding a function is: its kernel (`ta_<name>` in a header of src/veva, included by
src/veva/kernels.hpp), one row here, its docstring in _docs.py, and its entry in the test
catalogue (tests/catalogue.py: sample parameters and a reference). A row with `face_only` is a
function of the array face alone: the flat face `_veva` keeps its own fixed set of functions.

A row may carry keyword-only `options` of the array face: a word among a few (`ties="average"`)
or an integer (`ddof=0`). The generated binding hands each to the kernel through the member of
`Variant` (src/veva/context.hpp) of the option's name: a word as the enumerator of that name, an
integer as it is. The flat face never sets them, so its calls keep the plain definitions.
"""

from __future__ import annotations

from dataclasses import dataclass
from functools import cached_property

SERIES = "series"  # works along each series (the time axis)
CROSS_SECTION = "cross_section"  # works across the instruments at each time step


@dataclass(frozen=True)
class Param:
    name: str
    kind: str  # value | condition | mask | category | count | real
    low: float | None = None  # smallest accepted value (array face)
    high: float | None = None  # largest accepted value (array face)
    open_low: bool = False  # `low` itself is refused
    default: float | None = None  # the value when the array face's call leaves it out (trailing only)
    at_most: str | None = None  # the count parameter this count may not exceed (array face)

    @property
    def is_array(self) -> bool:
        return self.kind in ("value", "condition", "mask", "category")


def value(name: str) -> Param:
    """A float series."""
    return Param(name, "value")


def condition(name: str) -> Param:
    """A boolean series (the array face also takes numbers: non-zero is true, NaN is false)."""
    return Param(name, "condition")


def mask(name: str) -> Param:
    """A float series read as a condition: neither 0 nor NaN is true."""
    return Param(name, "mask")


def category(name: str) -> Param:
    """Category labels, held as floats of the input's type by the kernels."""
    return Param(name, "category")


def count(name: str, low: int = 1, high: int | None = None, at_most: str | None = None) -> Param:
    """A non-negative integer (unsigned 64-bit); the array face refuses values below `low`, above
    `high` and above the parameter named `at_most`."""
    return Param(name, "count", low=low, high=high, at_most=at_most)


def real(name: str, low: float | None = None, high: float | None = None, open_low: bool = False,
         default: float | None = None) -> Param:
    """A real number, converted to the kernel's float type; the array face refuses NaN."""
    return Param(name, "real", low=low, high=high, open_low=open_low, default=default)


@dataclass(frozen=True)
class Option:
    """A keyword-only option of the array face: one of `words` (given as a str), or, without
    words, an integer within [low, high]."""

    name: str
    default: str | int
    words: tuple[str, ...] = ()
    low: int = 0
    high: int = 2**31 - 1

    @property
    def is_word(self) -> bool:
        return bool(self.words)


def choice(name: str, words: tuple[str, ...], default: str) -> Option:
    """A word option; the kernel sees the enumerator of the same name."""
    assert default in words
    return Option(name, default, words)


def integer(name: str, default: int, low: int = 0, high: int = 2**31 - 1) -> Option:
    return Option(name, default, low=low, high=high)


RANK_TIES = ("min", "average", "max", "first")
RANK_NORMS = ("none", "pct", "unit")
EXTREME_TIES = choice("ties", ("newest", "oldest"), "newest")
DDOF = integer("ddof", 1)


@dataclass(frozen=True)
class Function:
    name: str
    pattern: str  # single_input | multi_input | signal | conditional | forward_return | set_ctx
    doc: str  # the flat face's docstring
    params: tuple[Param, ...]
    shape: str = SERIES
    stable: bool = False  # has the accurate running-sum mode (array face `stable=`)
    kernel: str = ""  # defaults to ta_<name>
    face_doc: str = ""  # the array face's docstring (definition, NaN rules, peers, example)
    face_only: bool = False  # a function of the array face `veva` only (no `_veva` binding)
    options: tuple[Option, ...] = ()  # the array face's keyword-only options of this function

    @property
    def kernel_name(self) -> str:
        return self.kernel or f"ta_{self.name}"

    @cached_property  # read on every call of the array face
    def arrays(self) -> tuple[Param, ...]:
        return tuple(p for p in self.params if p.is_array)

    @cached_property
    def scalars(self) -> tuple[Param, ...]:
        return tuple(p for p in self.params if not p.is_array)

    @property
    def bool_result(self) -> bool:
        return self.pattern == "signal"

    @property
    def min_periods(self) -> bool:
        """Takes the array face's `min_periods=` (the observed window over `periods`)."""
        return self.name in MIN_PERIODS


# The rolling statistics whose window the array face's `min_periods=k` may make the observed
# window: the last `periods` positions with their NaNs left out, a result once k valid
# observations are in it. Each has `periods` as its first scalar.
MIN_PERIODS = frozenset({
    "ma", "sum", "product", "var", "stddev", "zscore", "skewness", "kurtosis", "moment", "hhv", "llv", "hhvbars",
    "llvbars", "rank", "quantile", "cov", "corr2", "regbeta", "regresi", "sharpe", "beta", "alpha", "slope",
    "intercept", "corr", "rsquare", "resi", "lwma", "weighted_delay", "min_max_diff", "entropy", "max_drawdown",
    "count", "count_nans", "sumif",
})
# Of those, the ones whose observed window runs in the plain sums only (no `stable=True` with it):
# their accurate sums weigh entries by their index in a window without gaps.
MIN_PERIODS_PLAIN = frozenset({"slope", "intercept", "corr", "rsquare", "resi", "lwma"})

FUNCTIONS: tuple[Function, ...] = (
    Function("ema", "single_input", 'Exponential Moving Average (variant of EMA)\n\nalpha = 2 / (n + 1)\n\nhttps://en.wikipedia.org/wiki/Moving_average#Exponential_moving_average\n', (value("input"), count("periods", high=2**64 - 2)), shape=SERIES),
    Function("set_ctx", "set_ctx", "", ()),
    Function("alpha", "multi_input", "Rolling Jensen's Alpha of asset returns against benchmark returns.", (value("input"), value("benchmark"), count("periods", low=2)), shape=SERIES, stable=True),
    Function("backfill", "single_input", 'Forward-fill NaN values with the last valid observation', (value("input"),), shape=SERIES),
    Function("barslast", "single_input", 'Calculate number of bars since last condition true', (condition("input"),), shape=SERIES),
    Function("barssince", "single_input", 'Calculate number of bars since first condition true', (condition("input"),), shape=SERIES),
    Function("beta", "multi_input", 'Rolling Beta coefficient of asset returns against benchmark returns.', (value("input"), value("benchmark"), count("periods", low=2)), shape=SERIES, stable=True),
    Function("bins", "single_input", 'Discretize the input into n bins, the ctx.groups() is the number of groups', (value("input"), count("bins")), shape=CROSS_SECTION),
    Function("cc_rank", "single_input", 'Calculate rank percentage cross group dimension, the ctx.groups() is the number of groups', (value("input"),), shape=CROSS_SECTION, options=(choice("ties", RANK_TIES, "average"), choice("norm", RANK_NORMS, "pct"))),
    Function("cc_zscore", "single_input", 'Calculate cross-sectional Z-Score across groups at each time step', (value("input"),), shape=CROSS_SECTION, stable=True, options=(DDOF,)),
    Function("corr", "single_input", 'Time Series Correlation in moving window on self', (value("input"), count("periods")), shape=SERIES, stable=True),
    Function("corr2", "multi_input", 'Calculate two series correlation over a moving window', (value("x"), value("y"), count("periods")), shape=SERIES, stable=True),
    Function("count", "single_input", 'Calculate number of periods where condition is true in passed `periods` window', (condition("input"), count("periods", low=0)), shape=SERIES),
    Function("count_nans", "single_input", 'Count number of NaN values in a rolling window', (value("input"), count("periods")), shape=SERIES),
    Function("cov", "multi_input", 'Calculate Covariance over a moving window', (value("x"), value("y"), count("periods")), shape=SERIES, stable=True, options=(DDOF,)),
    Function("cross", "signal", 'For 2 arrays A and B, return true if A[i-1] < B[i-1] and A[i] >= B[i]', (value("a"), value("b")), shape=SERIES),
    Function("dma", "single_input", 'Exponential Moving Average', (value("input"), real("weight", low=0.0, high=1.0, open_low=True)), shape=SERIES),
    Function("entropy", "single_input", 'Calculate rolling Shannon entropy over a moving window', (value("input"), count("periods"), count("bins", low=0)), shape=SERIES),
    Function("fret", "forward_return", 'Future Return', (value("open"), value("close"), mask("is_calc"), count("delay", low=0), count("periods")), shape=SERIES),
    Function("group_rank", "multi_input", 'Calculate rank percentage within each category group at each time step', (category("category"), value("input")), shape=CROSS_SECTION),
    Function("group_zscore", "multi_input", 'Calculate Z-Score within each category group at each time step', (category("category"), value("input")), shape=CROSS_SECTION, stable=True, options=(DDOF,)),
    Function("hhv", "single_input", 'Find highest value in a preceding `periods` window', (value("input"), count("periods", low=0)), shape=SERIES),
    Function("hhvbars", "single_input", 'The number of periods that have passed since the array reached its `periods` period high', (value("input"), count("periods", low=0)), shape=SERIES, options=(EXTREME_TIES,)),
    Function("intercept", "single_input", 'Linear Regression Intercept', (value("input"), count("periods")), shape=SERIES, stable=True),
    Function("kurtosis", "single_input", 'Calculate rolling sample excess Kurtosis over a moving window', (value("input"), count("periods")), shape=SERIES, stable=True),
    Function("llv", "single_input", 'Find lowest value in a preceding `periods` window', (value("input"), count("periods", low=0)), shape=SERIES),
    Function("llvbars", "single_input", 'The number of periods that have passed since the array reached its periods period low', (value("input"), count("periods", low=0)), shape=SERIES, options=(EXTREME_TIES,)),
    Function("longcross", "signal", 'For 2 arrays A and B, return true if previous N periods A < B, Current A >= B', (value("a"), value("b"), count("n", low=0)), shape=SERIES),
    Function("lwma", "single_input", 'Linear Weighted Moving Average', (value("input"), count("periods")), shape=SERIES, stable=True, options=(choice("nans", ("propagate", "zero"), "propagate"),)),
    Function("ma", "single_input", 'Simple Moving Average, also known as arithmetic moving average', (value("input"), count("periods")), shape=SERIES, stable=True),
    Function("max_drawdown", "single_input", 'Rolling Maximum Drawdown.', (value("input"), count("periods")), shape=SERIES),
    Function("min_max_diff", "single_input", 'Calculate rolling min-max difference (range) over a moving window', (value("input"), count("periods")), shape=SERIES),
    Function("moment", "single_input", 'Calculate rolling k-th central moment over a moving window', (value("input"), count("periods"), count("k", low=0)), shape=SERIES, stable=True),
    Function("neutralize", "multi_input", 'Neutralize the effect of a categorical variable on a numeric variable', (category("category"), value("input")), shape=CROSS_SECTION),
    Function("product", "single_input", 'Calculate product of values in preceding `periods` window', (value("input"), count("periods", low=0)), shape=SERIES),
    Function("quantile", "single_input", 'Calculate rolling quantile over a moving window', (value("input"), count("periods"), real("q", low=0.0, high=1.0)), shape=SERIES),
    Function("rank", "single_input", 'Calculate rank in a sliding window with size `periods`', (value("input"), count("periods")), shape=SERIES, kernel="ta_observed_rank", options=(choice("ties", RANK_TIES, "min"), choice("norm", RANK_NORMS, "none"))),
    Function("rcross", "signal", 'For 2 arrays A and B, return true if A[i-1] > B[i-1] and A[i] <= B[i]', (value("a"), value("b")), shape=SERIES),
    Function("ref", "single_input", 'Right shift input array by `periods`, r[i] = input[i - periods]', (value("input"), count("periods", low=0)), shape=SERIES),
    Function("regbeta", "multi_input", 'Calculate Regression Coefficient (Beta) of Y on X over a moving window', (value("y"), value("x"), count("periods")), shape=SERIES, stable=True),
    Function("regresi", "multi_input", 'Calculate Regression Residual of Y on X over a moving window', (value("y"), value("x"), count("periods")), shape=SERIES, stable=True),
    Function("rlongcross", "signal", 'For 2 arrays A and B, return true if previous N periods A > B, Current A <= B', (value("a"), value("b"), count("n", low=0)), shape=SERIES),
    Function("scan_add", "conditional", 'Conditional cumulative add: r[t] = r[t-1] + (cond[t] ? input[t] : 0)', (value("input"), condition("condition")), shape=SERIES),
    Function("scan_mul", "conditional", 'Conditional cumulative multiply: r[t] = r[t-1] * (cond[t] ? input[t] : 1)', (value("input"), condition("condition")), shape=SERIES),
    Function("sharpe", "single_input", 'Rolling Sharpe Ratio of returns.', (value("input"), count("periods", low=2)), shape=SERIES, stable=True),
    Function("skewness", "single_input", 'Calculate rolling sample Skewness over a moving window', (value("input"), count("periods")), shape=SERIES, stable=True),
    Function("slope", "single_input", 'Linear Regression Slope', (value("input"), count("periods")), shape=SERIES, stable=True),
    Function("sma", "single_input", 'Exponential Moving Average (variant of well-known EMA) weight = m / n', (value("input"), count("n"), count("m", at_most="n")), shape=SERIES),
    Function("stddev", "single_input", 'Calculate Standard Deviation over a moving window', (value("input"), count("periods")), shape=SERIES, stable=True, options=(DDOF,)),
    Function("sum", "single_input", 'Calculate sum of values in preceding `periods` window', (value("input"), count("periods", low=0)), shape=SERIES, stable=True),
    Function("sumbars", "single_input", 'Calculate number of periods (bars) backwards until the sum of values is greater than or equal to `amount`', (value("input"), real("amount")), shape=SERIES),
    Function("sumif", "conditional", 'Calculate sum of values in preceding `periods` window where `condition` is true', (value("input"), condition("condition"), count("periods", low=0)), shape=SERIES),
    Function("var", "single_input", 'Calculate Variance over a moving window', (value("input"), count("periods")), shape=SERIES, stable=True, options=(DDOF,)),
    Function("weighted_delay", "single_input", 'Calculate weighted delay (exponentially weighted lag)', (value("input"), count("periods")), shape=SERIES),
    Function("zscore", "single_input", 'Calculate rolling Z-Score over a moving window', (value("input"), count("periods")), shape=SERIES, stable=True, options=(DDOF,)),
    # The array face's own functions.
    Function("delta", "single_input", 'Difference to the value `periods` positions before', (value("x"), count("periods", low=0)), face_only=True),
    Function("scale", "single_input", 'Scale each cross-section to a total absolute value of `a`', (value("x"), real("a", default=1.0)), shape=CROSS_SECTION, face_only=True),
    Function("demean", "multi_input", 'Subtract the mean of its category at each time step', (category("category"), value("x")), shape=CROSS_SECTION, face_only=True),
    Function("rsquare", "single_input", 'R-squared of the linear regression against time', (value("x"), count("periods")), stable=True, face_only=True),
    Function("resi", "single_input", 'Residual of the last value about the linear regression against time', (value("x"), count("periods")), stable=True, face_only=True),
)

BY_NAME: dict[str, Function] = {f.name: f for f in FUNCTIONS}
COMPUTING: tuple[Function, ...] = tuple(f for f in FUNCTIONS if f.pattern != "set_ctx")  # the array face's
FLAT: tuple[Function, ...] = tuple(f for f in FUNCTIONS if not f.face_only)  # `_veva`'s, set_ctx included
FLAT_COMPUTING: tuple[Function, ...] = tuple(f for f in COMPUTING if not f.face_only)


# How `veva.stream` keeps each function's past (python/veva/_stream.py):
# - window: its value at a position depends on the last positions only (how many: the stream
#   reads its parameters); the state is those positions.
STREAM_WINDOW = frozenset({
    "hhv", "llv", "hhvbars", "llvbars", "min_max_diff", "rank", "quantile", "count", "count_nans", "ref", "delta",
    "cross", "rcross", "longcross", "rlongcross", "entropy",
})
# Of those, the ones whose window starts at the evaluation range's start (no warm-up before it).
STREAM_NO_WARM_UP = frozenset({"rank"})
# Of those, the ones whose window is positional whatever skip_nan says (their kernels do not read
# it): they stream with skip_nan=True too.
STREAM_POSITIONAL_ONLY = frozenset({"rank", "quantile", "entropy"})
# - forward: its value needs the next positions; a bar completes the position `lag` bars back.
STREAM_FORWARD = frozenset({"fret"})
# - driven: its kernel's driver continues each instrument's state (in the settings whose driver
#   says so when the stream is made; others are refused there).
STREAM_DRIVEN = frozenset({
    "ma", "sum", "product", "var", "stddev", "zscore", "skewness", "kurtosis", "sharpe", "cov", "corr2", "regbeta",
    "regresi", "beta", "alpha", "slope", "intercept", "corr", "rsquare", "resi", "lwma",
    "ema", "sma", "dma", "backfill", "barslast", "barssince", "scan_add", "scan_mul", "weighted_delay", "max_drawdown",
    "sumif", "moment",
})


def stream_kind(f: Function) -> str | None:
    """How `veva.stream` keeps the past of `f`: cross_section, window, forward, driven, or None
    (not streamed)."""
    if f.pattern == "set_ctx":
        return None
    if f.shape == CROSS_SECTION:
        return "cross_section"
    if f.name in STREAM_WINDOW:
        return "window"
    if f.name in STREAM_FORWARD:
        return "forward"
    if f.name in STREAM_DRIVEN:
        return "driven"
    return None
