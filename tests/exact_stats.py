"""Exact values of the running-sum statistics over one window, and their condition numbers.

The window's floats are exact rationals; scaled by one power of two they become integers, so every
sum below is an exact integer sum. A result is rounded once, at the end (square roots with 50-digit
decimals). Each function returns (value, kappa): kappa is the sum of the magnitudes of the
result's centred terms over the magnitude of their sum (1 for sums of squares); a result no float
arithmetic can get right (kappa * n * 2**-53 beyond the target) is left out by the caller.
"""

from __future__ import annotations

import math
from decimal import Decimal, getcontext
from fractions import Fraction

getcontext().prec = 50


def _scaled(xs):
    """Integers X and the power e with x = X / 2**e for every x."""
    ratios = [float(x).as_integer_ratio() for x in xs]
    e = max(d.bit_length() - 1 for _, d in ratios)
    return [num << (e - (d.bit_length() - 1)) for num, d in ratios], e


def _dec(f) -> Decimal:
    f = Fraction(f)
    return Decimal(f.numerator) / Decimal(f.denominator)


def _kappa(terms) -> float:
    total = sum(terms)
    return math.inf if total == 0 else float(Fraction(sum(abs(t) for t in terms)) / abs(total))


def _centred(xs):
    """Integers D and a denominator with x_j - mean = D_j / den exactly."""
    xi, e = _scaled(xs)
    n, s = len(xi), sum(xi)
    return [n * x - s for x in xi], n << e


def total(xs):
    xi, e = _scaled(xs)
    return Fraction(sum(xi), 1 << e), _kappa(xi)


def mean(xs):
    t, k = total(xs)
    return t / len(xs), k


def central(xs, k):
    """Σ(x - mean)^k and its kappa."""
    d, den = _centred(xs)
    terms = [t**k for t in d]
    return Fraction(sum(terms), den**k), _kappa(terms)


# ---- the statistics: (exact value as float, kappa) ------------------------------------------


def ref_sum(xs):
    t, k = total(xs)
    return float(t), k


def ref_ma(xs):
    m, k = mean(xs)
    return float(m), k


def ref_var(xs):
    s2, _ = central(xs, 2)
    return float(s2 / (len(xs) - 1)), 1.0


def ref_stddev(xs):
    s2, _ = central(xs, 2)
    return float(_dec(s2 / (len(xs) - 1)).sqrt()), 1.0


def ref_zscore(xs):
    n = len(xs)
    d, _ = _centred(xs)
    s2 = sum(t * t for t in d)
    if s2 == 0 or d[-1] == 0:
        return 0.0, math.inf
    z = Decimal(d[-1]) * Decimal(n - 1).sqrt() / Decimal(s2).sqrt()  # the denominators cancel
    return float(z), float(1 + Fraction(sum(abs(t) for t in d), n * abs(d[-1])))


def ref_skewness(xs):
    n = len(xs)
    d, _ = _centred(xs)
    s2 = sum(t * t for t in d)
    terms = [t**3 for t in d]
    if s2 == 0:
        return 0.0, math.inf
    # n/((n-1)(n-2)) · m3 / sd³ with m3 = Σd³, sd² = Σd²/(n-1): the denominators cancel.
    skew = Decimal(n) * Decimal(sum(terms)) * Decimal(n - 1) * Decimal(n - 1).sqrt()
    skew /= Decimal((n - 1) * (n - 2)) * Decimal(s2) * Decimal(s2).sqrt()
    return float(skew), _kappa(terms)


def ref_kurtosis(xs):
    n = len(xs)
    d, _ = _centred(xs)
    s2 = sum(t * t for t in d)
    s4 = sum(t**4 for t in d)
    if s2 == 0:
        return 0.0, math.inf
    a = Fraction(n * (n + 1) * (n - 1) ** 2 * s4, (n - 1) * (n - 2) * (n - 3) * s2 * s2)
    b = Fraction(3 * (n - 1) ** 2, (n - 2) * (n - 3))
    return float(a - b), _kappa([a, -b])


def ref_moment(xs, k):
    s, kappa = central(xs, k)
    return float(s / len(xs)), kappa


def ref_sharpe(xs):
    n = len(xs)
    m, kappa = mean(xs)
    s2, _ = central(xs, 2)
    if s2 == 0:
        return math.nan, math.inf
    return float(_dec(m) / _dec(s2 / n).sqrt()), kappa


def pair_comoment(xs, ys):
    """Σ(x - mx)(y - my), its kappa, and the centred integers and denominators of x and y."""
    dx, denx = _centred(xs)
    dy, deny = _centred(ys)
    terms = [a * b for a, b in zip(dx, dy)]
    return Fraction(sum(terms), denx * deny), _kappa(terms), (dx, denx), (dy, deny)


def ref_cov(xs, ys):
    c, k, _, _ = pair_comoment(xs, ys)
    return float(c / (len(xs) - 1)), k


def ref_corr2(xs, ys):
    _, k, (dx, _), (dy, _) = pair_comoment(xs, ys)
    sxx, syy = sum(t * t for t in dx), sum(t * t for t in dy)
    if sxx == 0 or syy == 0:
        return math.nan, math.inf
    return float(Decimal(sum(a * b for a, b in zip(dx, dy))) / Decimal(sxx * syy).sqrt()), k


def _slope(xs, ys):
    """The least-squares slope of y on x, its kappa, and the centred data."""
    c, k, (dx, denx), dyd = pair_comoment(xs, ys)
    sxx = Fraction(sum(t * t for t in dx), denx * denx)
    return (c / sxx if sxx else None), k, (dx, denx), dyd


def ref_regbeta(ys, xs):
    b, k, _, _ = _slope(xs, ys)
    return (math.nan, math.inf) if b is None else (float(b), k)


def ref_regresi(ys, xs):
    b, k, (dx, denx), (dy, deny) = _slope(xs, ys)
    if b is None:
        return math.nan, math.inf
    ey, ex = Fraction(dy[-1], deny), b * Fraction(dx[-1], denx)
    return float(ey - ex), max(k, _kappa([ey, -ex]))


ref_beta = ref_regbeta  # (input, benchmark): the slope of input on benchmark


def ref_alpha(a, b):
    beta, k, _, _ = _slope(b, a)
    if beta is None:
        return math.nan, math.inf
    ma, ka = mean(a)
    mb, kb = mean(b)
    return float(ma - beta * mb), max(ka, kb * k, _kappa([ma, -beta * mb]) * max(k, 1.0))


def _time_index(n):
    return [float(t) for t in range(n)]


def ref_slope(ys):
    return ref_regbeta(ys, _time_index(len(ys)))


def ref_corr(ys):
    return ref_corr2(_time_index(len(ys)), ys)


def ref_intercept(ys):
    n = len(ys)
    slope, k, _, _ = _slope(_time_index(n), ys)
    my, ky = mean(ys)
    mt = Fraction(n - 1, 2)
    return float(my - slope * mt), max(ky, _kappa([my, -slope * mt]) * k)


def ref_lwma(xs):
    xi, e = _scaled(xs)
    terms = [x * (j + 1) for j, x in enumerate(xi)]
    n = len(xs)
    return float(Fraction(sum(terms), (n * (n + 1) // 2) << e)), _kappa(terms)


def ref_weighted_delay(xs):
    """xs: the window before the current position, oldest first (weight 1 .. p)."""
    return ref_lwma(xs)


def holds_infinity(win) -> bool:
    """Whether a window (a list, or a pair of lists) holds an infinite value."""
    lists = win if isinstance(win, tuple) else (win,)
    return any(math.isinf(v) for values in lists for v in values)


def _with_infinities(ref, group):
    """A window holding an infinity: the IEEE value of a sum with positive weights (the group
    "sums"), NaN for every other statistic; kappa infinite (no float arithmetic is held to it)."""

    def checked(*win):
        if not holds_infinity(win):
            return ref(*win)
        if group != "sums":
            return math.nan, math.inf
        up = any(v == math.inf for values in win for v in values)
        down = any(v == -math.inf for values in win for v in values)
        return (math.nan if up and down else math.inf if up else -math.inf), math.inf

    return checked


# name -> (reference, inputs, group): the group picks the accuracy target.
STATS = {
    "sum": (ref_sum, 1, "sums"),
    "ma": (ref_ma, 1, "sums"),
    "lwma": (ref_lwma, 1, "sums"),
    "weighted_delay": (ref_weighted_delay, 1, "sums"),
    "var": (ref_var, 1, "second"),
    "stddev": (ref_stddev, 1, "second"),
    "zscore": (ref_zscore, 1, "second"),
    "sharpe": (ref_sharpe, 1, "second"),
    "cov": (ref_cov, 2, "second"),
    "corr2": (ref_corr2, 2, "second"),
    "regbeta": (ref_regbeta, 2, "second"),
    "regresi": (ref_regresi, 2, "second"),
    "beta": (ref_beta, 2, "second"),
    "alpha": (ref_alpha, 2, "second"),
    "slope": (ref_slope, 1, "second"),
    "intercept": (ref_intercept, 1, "second"),
    "corr": (ref_corr, 1, "second"),
    "skewness": (ref_skewness, 1, "higher"),
    "kurtosis": (ref_kurtosis, 1, "higher"),
    "moment": (lambda xs: ref_moment(xs, 3), 1, "higher"),
}
STATS = {name: (_with_infinities(ref, group), inputs, group) for name, (ref, inputs, group) in STATS.items()}

TARGETS = {"sums": 1e-12, "second": 1e-10, "higher": 1e-8}
