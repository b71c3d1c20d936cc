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
    fr = [Fraction(float(x)) for x in xs]
    e = max((f.denominator.bit_length() - 1 for f in fr), default=0)
    return [int(f * (1 << e)) for f in fr], e


def _ratio(num: Fraction, den: Fraction) -> float:
    return float(num / den) if den else math.nan


def _sqrt(f: Fraction) -> Decimal:
    return (Decimal(f.numerator) / Decimal(f.denominator)).sqrt()


def _kappa(terms) -> float:
    total = sum(terms)
    return math.inf if total == 0 else float(sum(abs(t) for t in terms) / abs(total))


def _centred(xs):
    """Exact deviations d_j = x_j - mean as Fractions."""
    xi, e = _scaled(xs)
    n, s = len(xi), sum(xi)
    den = n << e
    return [Fraction(n * x - s, den) for x in xi]


def total(xs):
    fr = [Fraction(float(x)) for x in xs]
    return sum(fr), _kappa(fr)


def mean(xs):
    t, k = total(xs)
    return t / len(xs), k


def central(xs, k):
    """Σ(x - mean)^k and its kappa."""
    terms = [d**k for d in _centred(xs)]
    return sum(terms), _kappa(terms)


def pair_comoment(xs, ys):
    dx, dy = _centred(xs), _centred(ys)
    terms = [a * b for a, b in zip(dx, dy)]
    return sum(terms), _kappa(terms), dx, dy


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
    return float(_sqrt(s2 / (len(xs) - 1))), 1.0


def ref_zscore(xs):
    d = _centred(xs)
    s2 = sum(t * t for t in d)
    if s2 == 0 or d[-1] == 0:
        return (0.0 if s2 == 0 else 0.0), math.inf
    n = len(xs)
    z = Decimal(d[-1].numerator) / Decimal(d[-1].denominator) / _sqrt(s2 / (n - 1))
    spread = sum(abs(t) for t in d) / n
    return float(z), float(1 + spread / abs(d[-1]))


def ref_skewness(xs):
    n = len(xs)
    d = _centred(xs)
    s2 = sum(t * t for t in d)
    terms = [t**3 for t in d]
    s3 = sum(terms)
    if s2 == 0:
        return 0.0, math.inf
    v = s2 / (n - 1)
    skew = Fraction(n, (n - 1) * (n - 2)) * s3
    return float(Decimal(skew.numerator) / Decimal(skew.denominator) / (_sqrt(v) ** 3)), _kappa(terms)


def ref_kurtosis(xs):
    n = len(xs)
    d = _centred(xs)
    s2 = sum(t * t for t in d)
    s4 = sum(t**4 for t in d)
    if s2 == 0:
        return 0.0, math.inf
    v = s2 / (n - 1)
    a = Fraction(n * (n + 1), (n - 1) * (n - 2) * (n - 3)) * s4 / (v * v)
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
    return float(Decimal(m.numerator) / Decimal(m.denominator) / _sqrt(s2 / n)), kappa


def ref_cov(xs, ys):
    c, k, _, _ = pair_comoment(xs, ys)
    return float(c / (len(xs) - 1)), k


def ref_corr2(xs, ys):
    c, k, dx, dy = pair_comoment(xs, ys)
    sxx, syy = sum(t * t for t in dx), sum(t * t for t in dy)
    if sxx == 0 or syy == 0:
        return math.nan, math.inf
    return float(Decimal(c.numerator) / Decimal(c.denominator) / _sqrt(sxx * syy)), k


def ref_regbeta(ys, xs):
    c, k, dx, _ = pair_comoment(xs, ys)
    sxx = sum(t * t for t in dx)
    return _ratio(c, sxx), k


def ref_regresi(ys, xs):
    c, k, dx, dy = pair_comoment(xs, ys)
    sxx = sum(t * t for t in dx)
    if sxx == 0:
        return math.nan, math.inf
    b = c / sxx
    res = dy[-1] - b * dx[-1]
    return float(res), max(k, _kappa([dy[-1], -b * dx[-1]]))


ref_beta = ref_regbeta  # (input, benchmark): the slope of input on benchmark


def ref_alpha(a, b):
    c, k, db, _ = pair_comoment(b, a)
    sbb = sum(t * t for t in db)
    if sbb == 0:
        return math.nan, math.inf
    beta = c / sbb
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
    t = _time_index(n)
    c, k, dt, _ = pair_comoment(t, ys)
    slope = c / sum(x * x for x in dt)
    my, ky = mean(ys)
    mt = Fraction(n - 1, 2)
    return float(my - slope * mt), max(ky, _kappa([my, -slope * mt]) * k)


def ref_lwma(xs):
    terms = [Fraction(float(x)) * (j + 1) for j, x in enumerate(xs)]
    n = len(xs)
    return float(sum(terms) / (n * (n + 1) // 2)), _kappa(terms)


def ref_weighted_delay(xs):
    """xs: the window before the current position, oldest first (weight 1 .. p)."""
    return ref_lwma(xs)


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

TARGETS = {"sums": 1e-12, "second": 1e-10, "higher": 1e-8}
