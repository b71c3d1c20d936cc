"""The array face's docstrings, by function name: what the function computes (as a formula), its
warm-up and NaN behaviour, the valid ranges of its parameters, the nearest pandas and TA-Lib
calls and how they differ, and a short example whose output the tests check. The build puts them
on the native functions; the type stub repeats them. Below them, the rows of the function
reference table of the README and docs/functions.md. Pure data: imports nothing."""

FACE_DOCS: dict[str, str] = {
    "ema": """Exponential moving average with alpha = 2 / (periods + 1).

    r[t0] = x[t0],  r[t] = alpha * x[t] + (1 - alpha) * r[t-1]
    t0: the first non-NaN value of the series; earlier positions are NaN

Each series starts at its own first valid value (_veva.ema seeds from position 0 instead).
A later NaN makes every following value NaN; skip_nan=True passes over NaNs (NaN at them,
smoothing goes on from the last value). strict=True: NaN for the periods-1 values from t0 on,
each restarting from the raw value. start: the first written position (the seed stays x[t0]);
end is not used: every position from start on is written.
periods: >= 1.
pandas: x.ewm(span=periods, adjust=False).mean() (same seed; at a NaN pandas repeats the last
value and goes on; ignore_na=True matches skip_nan=True at valid positions).
TA-Lib: EMA, seeded with the mean of the first periods values instead.

>>> veva.ema(np.array([np.nan, 1.0, 2.0, 3.0]), 3)
array([ nan, 1.  , 1.5 , 2.25])
>>> veva.ema(np.array([1.0, 2.0, np.nan, 4.0]), 3, skip_nan=True)
array([1.  , 1.5 ,  nan, 2.75])
""",
    "alpha": """Rolling Jensen's alpha of returns against benchmark returns.

    alpha = (Sa - beta * Sb) / n,  beta = (n*Sab - Sa*Sb) / (n*Sbb - Sb^2)
    sums over the n pairs (a = input, b = benchmark) of the window; no risk-free rate

Window: the last periods positions; near the series start the shorter window from position 0,
from 2 pairs on (strict=True: only full windows). A NaN in either series in the window gives NaN.
skip_nan=True: the last periods valid pairs, looking back past NaNs and before start (strict:
the last periods positions must all be valid). NaN for a constant benchmark. start/end limit
the written positions; the window reads before start.
stable=True (the default): accurate running sums (same windows and NaN rules); stable=False: the
one-pass sums of _veva.
min_periods=k (1 <= k <= periods; not with skip_nan or strict): the last periods positions with
their invalid pairs left out, a result once k pairs (and 2) are valid (also at an invalid
pair); reads before start. pandas: as above with rolling(p, min_periods=k) over the valid pairs.
periods: >= 2.
pandas: x.rolling(p).mean() - beta * b.rolling(p).mean(), beta as in veva.beta.
TA-Lib: none.

>>> veva.alpha(np.array([3.0, 5.0, 7.0, 10.0]), np.array([1.0, 2.0, 3.0, 4.0]), 3)
array([        nan,  1.        ,  1.        , -0.16666667])
""",
    "backfill": """Forward fill: a NaN takes the last valid value before it (despite the name).

    r[t] = x[t] if x[t] is valid, else x[u] for the last valid u in [start, t)

NaN until the first valid value at or after start; values before start are not looked at.
Uses start and end (NaN outside); skip_nan and strict are ignored.
pandas: x.ffill() (not x.bfill()). TA-Lib: none.

>>> veva.backfill(np.array([np.nan, 1.0, np.nan, np.nan, 5.0]))
array([nan,  1.,  1.,  1.,  5.])
""",
    "barslast": """Bars since the condition was last true.

    r[t] = t - u,  u the latest position <= t where input[u] is true (0 at an event)

NaN until the first true value at or after start; earlier events are not seen.
Uses start and end (NaN outside); skip_nan and strict are ignored.
input: bools, or numbers (non-zero is true, NaN is false).
pandas: no single call: t - (t where input, else NaN).ffill(). TA-Lib: none.

>>> veva.barslast(np.array([False, True, False, False, True, False]))
array([nan,  0.,  1.,  2.,  0.,  1.])
""",
    "barssince": """Bars since the condition was first true.

    r[t] = t - u,  u the first position in [start, t] where input[u] is true

Later events do not reset the count. NaN until the first true value at or after start.
Uses start and end (NaN outside); skip_nan and strict are ignored.
input: bools, or numbers (non-zero is true, NaN is false).
pandas: no single call: t - (first t where input). TA-Lib: none.

>>> veva.barssince(np.array([False, True, False, False, True, False]))
array([nan,  0.,  1.,  2.,  3.,  4.])
""",
    "beta": """Rolling beta of returns against benchmark returns (least-squares slope).

    beta = (n*Sab - Sa*Sb) / (n*Sbb - Sb^2)
    sums over the n pairs (a = input, b = benchmark) of the window

Window: the last periods positions; near the series start the shorter window from position 0,
from 2 pairs on (strict=True: only full windows). A NaN in either series in the window gives NaN.
skip_nan=True: the last periods valid pairs, looking back past NaNs and before start (strict:
the last periods positions must all be valid). NaN for a constant benchmark. start/end limit
the written positions; the window reads before start.
stable=True (the default): accurate running sums (same windows and NaN rules); stable=False: the
one-pass sums of _veva.
min_periods=k (1 <= k <= periods; not with skip_nan or strict): the last periods positions with
their invalid pairs left out, a result once k pairs (and 2) are valid (also at an invalid
pair); reads before start. pandas: x.rolling(p, min_periods=k).cov(b) / b.rolling(p,
min_periods=k).var() over the valid pairs.
periods: >= 2.
pandas: x.rolling(p).cov(b) / b.rolling(p).var() (full windows only).
TA-Lib: BETA takes prices and turns them into returns itself; veva takes the returns.

>>> veva.beta(np.array([3.0, 5.0, 7.0, 10.0]), np.array([1.0, 2.0, 3.0, 4.0]), 3)
array([nan, 2. , 2. , 2.5])
""",
    "bins": """Cross-sectional bin labels 0 .. bins-1 by sorted position at each time step.

    label = min(floor(pos * bins / G), bins - 1)
    pos: average 0-based position of the value (and its ties) among the G values of the
    time step sorted ascending, NaNs first

Equal values share a label. NaN gets NaN, but NaNs count in G and take the first positions, so
they move the other labels up. Works across all non-time axes at each time step; a 1-D input is
one cross-section. skip_nan, strict, start and end are not used.
bins: >= 1.
pandas: nearest is pd.qcut(row, bins, labels=False) per row; veva labels by sorted position,
keeps ties together and counts NaNs in G. TA-Lib: none.

>>> veva.bins(np.array([4.0, 1.0, 2.0, 3.0]), 2)
array([1., 0., 0., 1.])
>>> veva.bins(np.array([np.nan, 1.0, 2.0, 3.0]), 2)
array([nan,  0.,  1.,  1.])
""",
    "cc_rank": """Cross-sectional rank percentage at each time step.

    r = (average 1-based rank among the m valid values of the time step) / m,  in (0, 1]

Equal values share the average rank; NaN gets NaN and is left out of m. Works across all
non-time axes at each time step; a 1-D input is one cross-section. skip_nan, strict, start and
end are not used, except with a single instrument: then every valid value gets 1.0 and a NaN
0.0, inside [start, end).
pandas: df.rank(axis=1, pct=True) (same ties and scale). TA-Lib: none.
ties: "average" (default), "min", "max", or "first" (equal values in instrument order): the
rank r equal values get, as pandas' method=. norm: "pct" (default, r / m), "none" (r, 1-based),
or "unit" ((r - 1) / (m - 1), in [0, 1]; NaN where m = 1).
pandas: df.rank(axis=1, method=ties, pct=True); norm="none": df.rank(axis=1, method=ties);
norm="unit": df.rank(axis=1, method=ties).sub(1).div(df.count(axis=1).sub(1), axis=0).
101 Formulaic Alphas' rank(x): ties="average" with norm="pct" (as pandas) or "unit".

>>> veva.cc_rank(np.array([5.0, 5.0, 7.0, np.nan]))
array([0.5, 0.5, 1. , nan])
>>> veva.cc_rank(np.array([5.0, 5.0, 7.0, np.nan]), ties="min", norm="unit")
array([ 0.,  0.,  1., nan])
>>> veva.cc_rank(np.array([[3.0, 1.0], [1.0, 2.0], [2.0, 3.0]]))  # 3 instruments x 2 steps
array([[1.        , 0.33333333],
       [0.33333333, 0.66666667],
       [0.66666667, 1.        ]])
""",
    "cc_zscore": """Cross-sectional z-score at each time step (sample standard deviation, ddof=1).

    r = (x - mean) / std,  mean and std of the c valid values of the time step

0 where the step's values have no spread (see stable); NaN at every position of a time step
with fewer than 2 valid values; NaN where x is NaN. Works across all non-time axes at each time
step; a 1-D input is one cross-section (a single instrument gives all NaN). skip_nan, strict,
start and end are not used.
stable=True (the default): accurate sums (of the deviations from each time step's first valid
value, summed again about the mean where that value lies far from it); 0 only where the step's
valid values are all equal. stable=False: the one-pass sums of _veva, 0 where the variance is
below epsilon.
ddof: >= 0; the standard deviation's divisor c - ddof (ddof=0: the population one), NaN where
c <= ddof (and, whatever ddof, where c < 2).
pandas: df.sub(df.mean(axis=1), axis=0).div(df.std(axis=1, ddof=ddof), axis=0).
pandas: df.sub(df.mean(axis=1), axis=0).div(df.std(axis=1), axis=0). TA-Lib: none.

>>> veva.cc_zscore(np.array([1.0, np.nan, 3.0]))
array([-0.70710678,         nan,  0.70710678])
>>> veva.cc_zscore(np.array([4.0, 4.0, 4.0]))
array([0., 0., 0.])
""",
    "corr": """Rolling Pearson correlation of the values with their time index.

    r = (n*Sxy - Sx*Sy) / sqrt((n*Syy - Sy^2) * (n*Sxx - Sx^2))
    y: the n values of the window, x = 0 .. n-1 from oldest to newest

Window: the last periods positions, full and free of NaN (strict changes nothing there).
skip_nan=True: the last periods valid values from start on, indexed 0 .. n-1 with the gaps
closed, from 2 values on (strict=True: the last periods positions all valid and >= start).
NaN for a constant window and where x[t] is NaN. Uses start and end (reads before start).
stable=True (the default): accurate running sums (same windows and NaN rules); stable=False: the
one-pass sums of _veva.
min_periods=k (1 <= k <= periods; not with skip_nan, strict or stable): the last periods
positions indexed 0 .. from the oldest, NaN positions keeping their index and adding nothing; a
result once k values are valid (and 2), also where x[t] is NaN; reads before start.
pandas: x.rolling(p, min_periods=k).apply(the least-squares correlation with the index of the valid values).
periods: >= 1 (1 gives all NaN).
pandas: x.rolling(p).apply(lambda w: np.corrcoef(w, np.arange(p))[0, 1]). TA-Lib: none.

>>> veva.corr(np.array([1.0, 2.0, 4.0, 8.0]), 3)
array([       nan,        nan, 0.98198051, 0.98198051])
""",
    "corr2": """Rolling Pearson correlation of two series.

    r = (Sxy - Sx*Sy/n) / sqrt((Sxx - Sx^2/n) * (Syy - Sy^2/n)),  over the n pairs of the window

Window: the last periods positions, full and without a NaN in either series (strict changes
nothing there). skip_nan=True: the last periods valid pairs from start on, from 2 pairs on
(strict=True: the last periods positions all valid and >= start). NaN where a series is
constant in the window and where x[t] or y[t] is NaN; not clipped to [-1, 1].
Uses start and end (reads before start). stable=True (the default): accurate running sums (same windows and NaN rules); stable=False: the
one-pass sums of _veva.
min_periods=k (1 <= k <= periods; not with skip_nan or strict): the last periods positions with
their invalid pairs left out, a result once k pairs are valid (also at an invalid pair);
reads before start. pandas: x.rolling(p, min_periods=k).corr(y).
periods: >= 1 (1 gives all NaN).
pandas: x.rolling(p).corr(y). TA-Lib: CORREL(x, y, p).

>>> veva.corr2(np.array([1.0, 2.0, 3.0, 5.0]), np.array([2.0, 4.0, 5.0, 4.0]), 3)
array([        nan,         nan,  0.98198051, -0.18898224])
""",
    "count": """Rolling count of true values.

    r[t] = number of true input[u], t-p+1 <= u <= t   (p = periods; 0 = since start)

Every position of the range gets a count: near the series start the shorter window from
position 0 (strict=True: NaN before position p-1). periods 0 counts from start to t.
Uses start and end (the window reads before start); skip_nan is ignored.
input: bools, or numbers (non-zero is true, NaN is false).
periods: >= 0.
min_periods=k (1 <= k <= periods; not with skip_nan or strict): every position is an
observation (a false or NaN input counts as false), so a count once the window spans k
positions (t >= k - 1); reads before start. pandas: c.rolling(p, min_periods=k).sum().
pandas: c.rolling(p, min_periods=1).sum(); periods 0: c.cumsum(). TA-Lib: none.

>>> veva.count(np.array([True, False, True, True]), 2)
array([1., 1., 1., 2.])
""",
    "count_nans": """Rolling count of NaN values.

    r[t] = number of NaN x[u], t-p+1 <= u <= t   (p = periods)

Every position of the range gets a count, NaN positions too; near the series start the
shorter window from position 0 (strict=True: NaN before position p-1).
Uses start and end (the window reads before start); skip_nan is ignored.
periods: >= 1.
min_periods=k (1 <= k <= periods; not with skip_nan or strict): every position is an
observation of whether x is NaN, so a count once the window spans k positions (t >= k - 1),
whatever they hold; reads before start. pandas: x.isna().rolling(p, min_periods=k).sum().
pandas: x.isna().rolling(p, min_periods=1).sum(). TA-Lib: none.

>>> veva.count_nans(np.array([1.0, np.nan, np.nan, 4.0]), 2)
array([0., 1., 2., 1.])
""",
    "cov": """Rolling sample covariance of two series (ddof=1).

    r = (Sxy - Sx*Sy/n) / (n - 1),  over the n pairs of the window

Window: the last periods positions, full and without a NaN in either series (strict changes
nothing there). skip_nan=True: the last periods valid pairs from start on, from 2 pairs on
(strict=True: the last periods positions all valid and >= start). NaN where x[t] or y[t] is NaN.
Uses start and end (reads before start). stable=True (the default): accurate running sums (same windows and NaN rules); stable=False: the
one-pass sums of _veva.
min_periods=k (1 <= k <= periods; not with skip_nan or strict): the last periods positions with
their invalid pairs left out, a result once k pairs are valid (also at an invalid pair);
reads before start. pandas: x.rolling(p, min_periods=k).cov(y).
periods: >= 1 (1 gives all NaN).
ddof: >= 0; the divisor n - ddof (NaN where n <= ddof). pandas: x.rolling(p).cov(y, ddof=ddof).
pandas: x.rolling(p).cov(y) (same ddof). TA-Lib: none.

>>> veva.cov(np.array([1.0, 2.0, 3.0, 4.0]), np.array([1.0, 3.0, 2.0, 5.0]), 2)
array([ nan,  1. , -0.5,  1.5])
>>> veva.cov(np.array([1.0, 2.0, 3.0, 4.0]), np.array([1.0, 3.0, 2.0, 5.0]), 2, ddof=0)
array([  nan,  0.5 , -0.25,  0.75])
""",
    "cross": """True where a crosses b upwards.

    r[t] = a[t-1] < b[t-1] and a[t] >= b[t]

Touching counts. Bool result; false outside [start, end), at position 0 and where a NaN is
involved. t-1 may lie before start. skip_nan=True: NaN pairs are skipped and t-1 is the
previous valid pair at or after start. strict is ignored. float32 is accepted.
pandas: (a >= b) & (a.shift() < b.shift()). TA-Lib: none.

>>> veva.cross(np.array([1.0, 2.0, 3.0]), np.array([2.0, 2.0, 2.0]))
array([False,  True, False])
""",
    "dma": """Exponential smoothing with a given weight.

    r[t0] = x[t0],  r[t] = weight * x[t] + (1 - weight) * r[t-1]
    t0: the first non-NaN value of the series; earlier positions are NaN

Each series starts at its own first valid value (_veva.dma seeds from position 0 instead).
A later NaN makes every following value NaN; skip_nan=True passes over NaNs (NaN at them,
smoothing goes on from the last value). strict changes nothing. start: the first written
position (the seed stays x[t0]); end is not used.
weight: within (0, 1].
pandas: x.ewm(alpha=weight, adjust=False).mean() (same seed; at a NaN pandas repeats the last
value and goes on). TA-Lib: none (DEMA is a different average).

>>> veva.dma(np.array([np.nan, 4.0, 8.0]), 0.25)
array([nan,  4.,  5.])
""",
    "entropy": """Rolling Shannon entropy (nats) of a histogram of the window.

    H = -sum_k p_k * ln(p_k),  p_k = (values in bin k) / n
    k = 0 .. bins-1: equal-width bins from the window's min to its max (the max in the last)

NaNs in the window are left out (n = valid values); NaN where x[t] is NaN; 0 for fewer than 2
values or a constant window. Near the series start the shorter window from position 0
(strict=True: NaN before position periods-1). Uses start and end (reads before start);
skip_nan is ignored.
periods: >= 1. bins: >= 0 (0 means 10).
min_periods=k (1 <= k <= periods; not with skip_nan or strict): the last periods positions with
their NaNs left out (as above), a result once k values are valid (also where x[t] is NaN);
reads before start. pandas: x.rolling(p, min_periods=k).apply(H of the valid values).
pandas: x.rolling(p).apply(lambda w: scipy.stats.entropy(np.histogram(w, bins)[0])).
TA-Lib: none.

>>> veva.entropy(np.array([1.0, 2.0, 3.0, 4.0]), 4, 2)
array([0.        , 0.69314718, 0.63651417, 0.69314718])
""",
    "fret": """Forward return of buying at the open delay bars ahead and holding for periods bars.

    r[t] = (close[v] - open[u]) / open[u],  u = t + delay,  v = t + delay + periods - 1

NaN where is_calc[u] is 0 or NaN, where open[u] is 0 or NaN, where close[v] is NaN, and where v
is at or past end (or the series end). Uses start and end; skip_nan and strict are ignored.
is_calc: numbers or bools (non-zero and non-NaN selects).
delay: >= 0. periods: >= 1.
pandas: (close.shift(-(delay + periods - 1)) - open.shift(-delay)) / open.shift(-delay).
TA-Lib: none.

>>> veva.fret(np.array([10.0, 20.0, 40.0, 80.0]), np.array([11.0, 22.0, 44.0, 88.0]),
...           np.ones(4), 1, 2)
array([1.2, 1.2, nan, nan])
""",
    "group_rank": """Rank percentage within each category at each time step.

    r = (average 1-based rank of x within its category) / (size of the category),  in (0, 1]

A category with one member gets 0.5. Equal values share the average rank; NaN where x or its
category is missing (those do not count). Works across all non-time axes at each time step; a
1-D input is one cross-section. category: any labels (numbers, strings, pandas Categorical;
None/NaN = missing), of the input's shape or one per instrument. skip_nan, strict, start and end
are not used.
pandas: x.groupby(category).rank(pct=True) per time step; pandas gives 1.0, not 0.5, to a
category of one. TA-Lib: none.

>>> veva.group_rank(np.array([1, 1, 2, 2]), np.array([10.0, 20.0, 5.0, 5.0]))
array([0.5 , 1.  , 0.75, 0.75])
>>> veva.group_rank(["a", "b", "b"], np.array([7.0, 1.0, 2.0]))
array([0.5, 0.5, 1. ])
""",
    "group_zscore": """Z-score within each category at each time step (sample std, ddof=1).

    r = (x - mean) / std,  mean and std of the values of x's category at that time step

0 where the category's values have no spread (see stable); NaN for a category of one,
and where x or its category is missing (those do not count). Works across all non-time axes at
each time step; a 1-D input is one cross-section. category: any labels (numbers, strings,
pandas Categorical; None/NaN = missing), of the input's shape or one per instrument.
skip_nan, strict, start and end are not used. stable=True (the default): accurate sums (of the
deviations from each category's first value, summed again about the mean where that value lies
far from it); 0 only where the category's values are all equal. stable=False: the one-pass sums
of _veva, 0 where the variance is below epsilon.
ddof: >= 0; the standard deviation's divisor n - ddof for a category of n values (ddof=0: the
population one), NaN where n <= ddof (and, whatever ddof, where n < 2).
pandas: x.groupby(category).transform(lambda g: (g - g.mean()) / g.std(ddof=ddof)) per time step.
pandas: x.groupby(category).transform(lambda g: (g - g.mean()) / g.std()) per time step.
TA-Lib: none.

>>> veva.group_zscore(np.array([1, 1, 1, 2]), np.array([1.0, 2.0, 3.0, 9.0]))
array([-1.,  0.,  1., nan])
""",
    "hhv": """Rolling maximum (highest value) of the last periods values.

    r[t] = max(x[t-p+1], ..., x[t])   (p = periods; 0 = since start)

Near the series start the shorter window from position 0 (strict=True: NaN before position
p-1). A NaN in the window gives NaN. skip_nan=True: the max of the last p valid values from
start on, NaN where x[t] is NaN (strict: the last p positions all valid and >= start).
periods 0: the running max from start (without skip_nan, NaN from the first NaN on; with it,
NaN positions repeat the max). Uses start and end (reads before start).
min_periods=k (1 <= k <= periods; not with skip_nan or strict): the last periods positions with
their NaNs left out, a result once k values are valid (also where x[t] is NaN);
reads before start. pandas: x.rolling(p, min_periods=k).max().
periods: >= 0.
pandas: x.rolling(p, min_periods=1).max() on NaN-free data; periods 0: x.cummax().
TA-Lib: MAX (full windows only).

>>> veva.hhv(np.array([1.0, 3.0, 2.0, 5.0, 4.0]), 3)
array([1., 3., 3., 5., 5.])
""",
    "hhvbars": """Bars since the highest value of the last periods values.

    r[t] = t - u,  u the position of max(x[t-p+1], ..., x[t])   (p = periods; 0 = since start)

Ties go to the most recent position. Windows and NaN rules as in hhv: near the series start
the shorter window (strict=True: NaN before p-1); a NaN in the window gives NaN; skip_nan=True:
the last p valid values from start on (bars still count NaN positions); periods 0: since start.
Uses start and end (reads before start).
min_periods=k (1 <= k <= periods; not with skip_nan or strict): the last periods positions with
their NaNs left out, a result once k values are valid (also where x[t] is NaN);
reads before start. pandas: x.rolling(p, min_periods=k).apply(...) (ties: most recent).
periods: >= 0.
pandas: x.rolling(p).apply(lambda w: np.argmax(w[::-1])) (full windows).
TA-Lib: t - MAXINDEX(x, p).
ties: "newest" (default) or "oldest": a tied highest value counts from its oldest position, as
101 Formulaic Alphas' ts_argmax(x, p) = p - 1 - hhvbars(x, p, ties="oldest") with pandas'
x.rolling(p).apply(np.argmax) (full windows).

>>> veva.hhvbars(np.array([1.0, 3.0, 2.0, 5.0, 4.0]), 3)
array([0., 0., 1., 0., 1.])
>>> veva.hhvbars(np.array([2.0, 2.0, 2.0, 1.0]), 3, ties="oldest")
array([0., 1., 2., 2.])
""",
    "intercept": """Rolling least-squares line through the window: its value at the oldest point.

    r = (Sxx*Sy - Sx*Sxy) / (n*Sxx - Sx^2)
    y: the n values of the window, x = 0 .. n-1 from oldest to newest

Window: the last periods positions, full and free of NaN (strict changes nothing there).
skip_nan=True: the last periods valid values from start on, indexed 0 .. n-1 with the gaps
closed, from 2 values on (strict=True: the last periods positions all valid and >= start).
NaN where x[t] is NaN. Uses start and end (reads before start).
stable=True (the default): accurate running sums (same windows and NaN rules); stable=False: the
one-pass sums of _veva.
min_periods=k (1 <= k <= periods; not with skip_nan, strict or stable): the last periods
positions indexed 0 .. from the oldest, NaN positions keeping their index and adding nothing; a
result once k values are valid (and 2), also where x[t] is NaN; reads before start.
pandas: x.rolling(p, min_periods=k).apply(the least-squares value at index 0 of the valid values).
periods: >= 1 (1 gives all NaN).
pandas: x.rolling(p).apply(lambda w: np.polyfit(np.arange(p), w, 1)[1]).
TA-Lib: LINEARREG_INTERCEPT (also the value at the oldest point).

>>> veva.intercept(np.array([1.0, 2.0, 4.0, 8.0]), 3)
array([       nan,        nan, 0.83333333, 1.66666667])
""",
    "kurtosis": """Rolling sample excess kurtosis (bias-corrected, 0 for a normal distribution).

    r = n(n+1) / ((n-1)(n-2)(n-3)) * sum((x - mean)^4) / var^2 - 3(n-1)^2 / ((n-2)(n-3))
    var: the sample variance (ddof=1) of the n values of the window

Window: the last periods positions, full and free of NaN (strict changes nothing there).
skip_nan=True: the last periods valid values from start on, from 4 values on (strict=True: the
last periods positions all valid and >= start). 0 where the window's values are all equal (the
accurate sums; stable=False: where the variance is below the float type's epsilon); NaN where
x[t] is NaN. Uses start and end (reads before start).
stable=True (the default): accurate running sums (same windows and NaN rules); stable=False: the
one-pass sums of _veva.
min_periods=k (1 <= k <= periods; not with skip_nan or strict): the last periods positions with
their NaNs left out, a result once k values are valid (also where x[t] is NaN);
reads before start. pandas: x.rolling(p, min_periods=k).kurt().
periods: >= 1 (below 4 gives all NaN).
pandas: x.rolling(p).kurt() (same estimator). TA-Lib: none.

>>> veva.kurtosis(np.array([1.0, 2.0, 3.0, 4.0, 8.0]), 4)
array([        nan,         nan,         nan, -1.2       ,  2.23486718])
""",
    "llv": """Rolling minimum (lowest value) of the last periods values.

    r[t] = min(x[t-p+1], ..., x[t])   (p = periods; 0 = since start)

Near the series start the shorter window from position 0 (strict=True: NaN before position
p-1). A NaN in the window gives NaN. skip_nan=True: the min of the last p valid values from
start on, NaN where x[t] is NaN (strict: the last p positions all valid and >= start).
periods 0: the running min from start (without skip_nan, NaN from the first NaN on; with it,
NaN positions repeat the min). Uses start and end (reads before start).
min_periods=k (1 <= k <= periods; not with skip_nan or strict): the last periods positions with
their NaNs left out, a result once k values are valid (also where x[t] is NaN);
reads before start. pandas: x.rolling(p, min_periods=k).min().
periods: >= 0.
pandas: x.rolling(p, min_periods=1).min() on NaN-free data; periods 0: x.cummin().
TA-Lib: MIN (full windows only).

>>> veva.llv(np.array([5.0, 3.0, 4.0, 1.0, 2.0]), 3)
array([5., 3., 3., 1., 1.])
""",
    "llvbars": """Bars since the lowest value of the last periods values.

    r[t] = t - u,  u the position of min(x[t-p+1], ..., x[t])   (p = periods; 0 = since start)

Ties go to the most recent position. Windows and NaN rules as in llv: near the series start
the shorter window (strict=True: NaN before p-1); a NaN in the window gives NaN; skip_nan=True:
the last p valid values from start on (bars still count NaN positions); periods 0: since start.
Uses start and end (reads before start).
min_periods=k (1 <= k <= periods; not with skip_nan or strict): the last periods positions with
their NaNs left out, a result once k values are valid (also where x[t] is NaN);
reads before start. pandas: x.rolling(p, min_periods=k).apply(...) (ties: most recent).
periods: >= 0.
pandas: x.rolling(p).apply(lambda w: np.argmin(w[::-1])) (full windows).
TA-Lib: t - MININDEX(x, p).
ties: "newest" (default) or "oldest": a tied lowest value counts from its oldest position, as
101 Formulaic Alphas' ts_argmin(x, p) = p - 1 - llvbars(x, p, ties="oldest") with pandas'
x.rolling(p).apply(np.argmin) (full windows).

>>> veva.llvbars(np.array([5.0, 3.0, 4.0, 1.0, 2.0]), 3)
array([0., 0., 1., 0., 1.])
>>> veva.llvbars(np.array([1.0, 1.0, 1.0, 2.0]), 3, ties="oldest")
array([0., 1., 2., 2.])
""",
    "longcross": """True where a reaches b after staying below it for at least n bars.

    r[t] = a[t] >= b[t] and a[u] < b[u] for the n (or more) positions u just before t

Bool result; false outside [start, end). A NaN pair breaks the run; with skip_nan=True NaN
pairs are skipped and the run starts at start (without it, the run may begin up to n positions
before start). n = 0: true wherever a >= b. strict is ignored. float32 is accepted.
n: >= 0.
pandas: no single call. TA-Lib: none.

>>> veva.longcross(np.array([1.0, 1.0, 1.0, 3.0]), np.array([2.0, 2.0, 2.0, 2.0]), 2)
array([False, False, False,  True])
""",
    "lwma": """Linearly weighted moving average: weight p on the newest value, 1 on the oldest.

    r[t] = (p*x[t] + (p-1)*x[t-1] + ... + 1*x[t-p+1]) / (p(p+1)/2)   (p = periods)

Window: the last p positions, full and free of NaN (strict changes nothing there; periods 1
copies x). skip_nan=True: the last p valid values from start on (weights by rank among them),
only once there are p of them; NaN where x[t] is NaN (strict=True: the last p positions all
valid and >= start). Uses start and end (reads before start).
stable=True (the default): accurate running sums (same windows and NaN rules); stable=False: the
one-pass sums of _veva.
periods: >= 1.
pandas: x.rolling(p).apply(lambda w: w @ np.arange(1, p + 1) / (p * (p + 1) / 2)).
min_periods=k (1 <= k <= periods; not with skip_nan, strict, stable or nans="zero"): the last
periods positions with their NaNs left out, weighted as lwma over those m valid values alone
(weights 1 .. m from the oldest, the gaps closed, divisor m(m+1)/2), a result once k values are
valid (also where x[t] is NaN); reads before start. pandas: x.rolling(p, min_periods=k).apply(
lambda w: (v := w[w == w]) @ np.arange(1, len(v) + 1) / (len(v) * (len(v) + 1) / 2)).
TA-Lib: WMA.
nans: "propagate" (default: a NaN in the window gives NaN) or "zero": a NaN counts as 0 with its
weight (the divisor stays p(p+1)/2) and the result is NaN only where the window (from position
0 on) holds no valid value; x[t] itself may be NaN. It is the decay_linear of 101 Formulaic
Alphas as pandas implementations write it on data with gaps:
x.fillna(0).rolling(p, min_periods=1).apply(lambda w: w @ np.arange(p - len(w) + 1, p + 1) /
(p * (p + 1) / 2)).where(x.rolling(p, min_periods=1).count() > 0), NaN for t < p - 1.
skip_nan=True has no NaN in its windows: nans changes nothing there.

>>> veva.lwma(np.array([1.0, 2.0, 3.0, 4.0]), 2)
array([       nan, 1.66666667, 2.66666667, 3.66666667])
>>> veva.lwma(np.array([3.0, np.nan, np.nan, 6.0]), 2, nans="zero")
array([nan,  1., nan,  4.])
""",
    "ma": """Simple moving average of the last periods values.

    r[t] = (x[t-p+1] + ... + x[t]) / p   (p = periods)

Near the series start the mean of the shorter window from position 0 (strict=True: NaN before
position p-1). A NaN in the window gives NaN. skip_nan=True: the mean of the last p valid values
from start on, NaN where x[t] is NaN (strict: the last p positions all valid and >= start).
Uses start and end (reads before start); periods 1 copies x whole (start/end do not apply).
stable=True (the default): accurate running sums (same windows and NaN rules); stable=False: the
one-pass sums of _veva.
min_periods=k (1 <= k <= periods; not with skip_nan or strict): the last periods positions with
their NaNs left out, a result once k values are valid (also where x[t] is NaN);
reads before start. pandas: x.rolling(p, min_periods=k).mean().
periods: >= 1.
pandas: x.rolling(p).mean() equals strict=True; x.rolling(p, min_periods=1).mean() the default
on NaN-free data. TA-Lib: SMA (as strict=True). veva.sma is a different average.

>>> veva.ma(np.array([1.0, 2.0, 4.0, 8.0]), 2)
array([1. , 1.5, 3. , 6. ])
>>> veva.ma(np.array([1.0, np.nan, 3.0, 4.0, 5.0]), 2, skip_nan=True)
array([1. , nan, 2. , 3.5, 4.5])
""",
    "max_drawdown": """Rolling maximum drawdown of a price series, as a fraction (0 or negative).

    r[t] = min over u in the window of (x[u] - peak[u]) / peak[u]
    peak[u]: the highest value of the window up to u

Window: the last periods positions (shorter near the series start). NaN where x[t] is NaN;
a NaN in the window gives NaN, unless skip_nan=True, which leaves NaNs out. strict=True: NaN
until periods positions from start on. Uses start and end (reads before start).
periods: >= 1.
min_periods=k (1 <= k <= periods; not with skip_nan or strict): the last periods positions with
their NaNs left out, a result once k values are valid (also where x[t] is NaN); reads before
start. pandas: x.rolling(p, min_periods=k).apply(lambda w: min(((v := w[w == w]) /
np.maximum.accumulate(v) - 1).min(), 0)).
pandas: x.rolling(p, min_periods=1).apply(lambda w: (w / np.maximum.accumulate(w) - 1).min()).
TA-Lib: none.

>>> veva.max_drawdown(np.array([100.0, 110.0, 99.0, 105.0, 120.0, 90.0]), 3)
array([ 0.  ,  0.  , -0.1 , -0.1 ,  0.  , -0.25])
""",
    "min_max_diff": """Rolling range: highest minus lowest of the last periods values.

    r[t] = max(x[t-p+1], ..., x[t]) - min(x[t-p+1], ..., x[t])   (p = periods)

Near the series start the shorter window from position 0 (strict=True: NaN before position
p-1). A NaN in the window gives NaN; skip_nan is ignored. Uses start and end (reads before start).
periods: >= 1.
min_periods=k (1 <= k <= periods; not with skip_nan or strict): the last periods positions with
their NaNs left out, a result once k values are valid (also where x[t] is NaN); reads before
start. pandas: r.max() - r.min() with r = x.rolling(p, min_periods=k).
pandas: x.rolling(p, min_periods=1).max() - x.rolling(p, min_periods=1).min().
TA-Lib: MAX(x, p) - MIN(x, p).

>>> veva.min_max_diff(np.array([1.0, 3.0, 2.0, 5.0, 4.0]), 3)
array([0., 2., 2., 3., 3.])
""",
    "moment": """Rolling k-th central moment (population, divisor n).

    r = sum((x - mean)^k) / n,  over the n values of the window

Window: the last periods positions, full and free of NaN (strict changes nothing there).
skip_nan=True: the last periods valid values from start on, from 2 values on (strict=True: the
last periods positions all valid and >= start). NaN where x[t] is NaN. k = 0 gives 1, k = 1
about 0. Uses start and end (reads before start).
stable=True (the default): accurate running sums (same windows and NaN rules); stable=False: the
one-pass sums of _veva.
min_periods=k (1 <= k <= periods; not with skip_nan or strict): the last periods positions with
their NaNs left out, a result once k values are valid (also where x[t] is NaN);
reads before start. pandas: x.rolling(p, min_periods=k).apply(...) over the valid values.
periods: >= 1 (1 gives all NaN). k: >= 0.
pandas: x.rolling(p).apply(lambda w: ((w - w.mean()) ** k).mean()); k = 2 is
x.rolling(p).var(ddof=0). TA-Lib: none (k = 2 is VAR).

>>> veva.moment(np.array([1.0, 2.0, 3.0, 5.0]), 3, 2)
array([       nan,        nan, 0.66666667, 1.55555556])
""",
    "neutralize": """Category-neutral score: rank of x minus its category mean, scaled to [0, 1].

    e = x - mean(x over its category at that time step)
    r = (average 0-based rank of e among the k residuals of the time step) / (k - 1)

The smallest residual gets 0, the largest 1 (0.5 when k = 1); a category of one has residual 0.
NaN where x or its category is missing (those do not count). Works across all non-time axes at
each time step; a 1-D input is one cross-section. category: any labels (numbers, strings,
pandas Categorical; None/NaN = missing), of the input's shape or one per instrument. skip_nan,
strict, start and end are not used (except with a single instrument: 0.5 or NaN up to end).
pandas: e = x - x.groupby(category).transform("mean"); (e.rank() - 1) / (e.count() - 1).
TA-Lib: none.

>>> veva.neutralize(np.array([1, 1, 2, 2]), np.array([1.0, 3.0, 10.0, 20.0]))
array([0.33333333, 0.66666667, 0.        , 1.        ])
""",
    "product": """Rolling product of the last periods values.

    r[t] = x[t-p+1] * ... * x[t]   (p = periods; 0 = since start)

Near the series start the product of the shorter window from position 0 (strict=True: NaN
before position p-1). A NaN in the window gives NaN. skip_nan=True: the product of the last p
valid values from start on, NaN where x[t] is NaN (strict: the last p positions all valid and
>= start). A zero in the window gives 0. periods 0: the running product from start (NaN before
the first valid value, NaN positions repeat it). Uses start and end (reads before start).
min_periods=k (1 <= k <= periods; not with skip_nan or strict): the last periods positions with
their NaNs left out, a result once k values are valid (also where x[t] is NaN);
reads before start. pandas: x.rolling(p, min_periods=k).apply(np.nanprod).
periods: >= 0.
pandas: x.rolling(p, min_periods=1).apply(np.prod) on NaN-free data; periods 0: x.cumprod().
TA-Lib: none.

>>> veva.product(np.array([2.0, 0.0, 3.0, 4.0]), 2)
array([ 2.,  0.,  0., 12.])
""",
    "quantile": """Rolling q-quantile of the last periods values, interpolated linearly.

    sorted window v[0] <= ... <= v[n-1],  h = (n - 1) * q
    r = (1 - frac(h)) * v[floor(h)] + frac(h) * v[min(floor(h) + 1, n - 1)]

NaNs in the window are left out (n = valid values); NaN where x[t] is NaN. Near the series
start the shorter window from position 0 (strict=True: only where the last periods positions
are all valid). Uses start and end (reads before start); skip_nan is ignored.
min_periods=k (1 <= k <= periods; not with skip_nan or strict): the last periods positions with
their NaNs left out, a result once k values are valid (also where x[t] is NaN);
reads before start. pandas: x.rolling(p, min_periods=k).quantile(q).
periods: >= 1. q: within [0, 1].
pandas: x.rolling(p).quantile(q) (same interpolation) equals strict=True. TA-Lib: none.

>>> veva.quantile(np.array([1.0, 2.0, 3.0, 4.0]), 4, 0.5)
array([1. , 1.5, 2. , 2.5])
""",
    "rank": """Rolling rank (1-based) of the current value among the last periods values.

    r[t] = 1 + (values in the window below x[t]) + (NaNs in the window)

Equal values share the lowest rank; NaNs in the window rank below every value; NaN where x[t]
is NaN (_veva.rank gives a number there). The window starts at start (no values before it) and
is shorter until it holds periods positions (strict=True: NaN until then). periods 1 gives 1 at
every valid value, start/end do not apply. Uses start and end; skip_nan is ignored.
min_periods=k (1 <= k <= periods; not with skip_nan or strict): the last periods positions with
their NaNs left out (not ranked), a result once k values are valid and x[t] is; reads before
start. pandas: x.rolling(p, min_periods=k).rank(method="min").
periods: >= 1.
pandas: x.rolling(p, min_periods=1).rank(method="min") on NaN-free data. TA-Lib: none.
ties: "min" (default), "average", "max" or "first": the rank r equal values of the window get
(x[t] is the newest, so "first" gives it the highest, as "max"). norm: "none" (default: r plus
the NaNs of the window, as above), "pct" (r / n) or "unit" ((r - 1) / (n - 1), NaN for n = 1),
where r and n count the window's valid values only: the normalised ts_rank.
pandas: norm="none": x.rolling(p, min_periods=1).rank(method=ties) +
x.isna().rolling(p, min_periods=1).sum(); norm="pct": x.rolling(p, min_periods=1).rank(method=ties, pct=True);
norm="unit": (x.rolling(p, min_periods=1).rank(method=ties) - 1) / (x.rolling(p, min_periods=1).count() - 1).
With min_periods=k the window's NaNs are left out for every norm:
x.rolling(p, min_periods=k).rank(method=ties, pct=norm == "pct").
101 Formulaic Alphas' ts_rank(x, d): rank(x, d, ties="average", strict=True), or with
norm="pct" as pandas' rolling(d).rank(pct=True).

>>> veva.rank(np.array([3.0, 1.0, 3.0, 2.0]), 3)
array([1., 1., 2., 2.])
>>> veva.rank(np.array([5.0, np.nan, 4.0, 3.0]), 3)
array([ 1., nan,  2.,  2.])
>>> veva.rank(np.array([2.0, 1.0, 2.0, np.nan, 3.0]), 3, ties="average", norm="pct")
array([1.        , 0.5       , 0.83333333,        nan, 1.        ])
""",
    "rcross": """True where a crosses b downwards.

    r[t] = a[t-1] > b[t-1] and a[t] <= b[t]

Touching counts. Bool result; false outside [start, end), at position 0 and where a NaN is
involved. t-1 may lie before start. skip_nan=True: NaN pairs are skipped and t-1 is the
previous valid pair at or after start. strict is ignored. float32 is accepted.
pandas: (a <= b) & (a.shift() > b.shift()). TA-Lib: none.

>>> veva.rcross(np.array([3.0, 2.0, 1.0]), np.array([2.0, 2.0, 2.0]))
array([False,  True, False])
""",
    "ref": """Shift right by periods positions: the value periods bars ago.

    r[t] = x[t - periods]

NaN for t < periods; a NaN is copied. May read before start. skip_nan=True: the valid value
periods valid values back, counted from start (NaN at NaN positions). strict is ignored.
Uses start and end.
periods: >= 0.
pandas: x.shift(periods). TA-Lib: none.

>>> veva.ref(np.array([1.0, 2.0, 3.0, 4.0]), 2)
array([nan, nan,  1.,  2.])
>>> veva.ref(np.array([1.0, np.nan, 3.0, 4.0]), 1, skip_nan=True)
array([nan, nan,  1.,  3.])
""",
    "regbeta": """Rolling least-squares slope of y on x (the regression coefficient).

    b = (Sxy - Sx*Sy/n) / (Sxx - Sx^2/n),  over the n pairs of the window

Window: the last periods positions, full and without a NaN in either series (strict changes
nothing there). skip_nan=True: the last periods valid pairs from start on, from 2 pairs on
(strict=True: the last periods positions all valid and >= start). NaN where x is constant in
the window and where x[t] or y[t] is NaN. Uses start and end (reads before start).
stable=True (the default): accurate running sums (same windows and NaN rules); stable=False: the
one-pass sums of _veva.
min_periods=k (1 <= k <= periods; not with skip_nan or strict): the last periods positions with
their invalid pairs left out, a result once k pairs are valid (also at an invalid pair);
reads before start. pandas: y.rolling(p, min_periods=k).cov(x) / x.rolling(p, min_periods=k).var() (pairs).
periods: >= 1 (1 gives all NaN).
pandas: y.rolling(p).cov(x) / x.rolling(p).var(). TA-Lib: none (BETA takes prices).

>>> veva.regbeta(np.array([2.0, 4.0, 7.0, 8.0]), np.array([1.0, 2.0, 3.0, 4.0]), 3)
array([nan, nan, 2.5, 2. ])
""",
    "regresi": """Rolling regression residual of the current point: y[t] minus the fit of y on x.

    r[t] = (y[t] - Sy/n) - b * (x[t] - Sx/n),  b = (Sxy - Sx*Sy/n) / (Sxx - Sx^2/n)
    sums over the n pairs of the window

Window: the last periods positions, full and without a NaN in either series (strict changes
nothing there). skip_nan=True: the last periods valid pairs from start on, from 2 pairs on
(strict=True: the last periods positions all valid and >= start). NaN where x is constant in
the window and where x[t] or y[t] is NaN. Uses start and end (reads before start).
stable=True (the default): accurate running sums (same windows and NaN rules); stable=False: the
one-pass sums of _veva.
min_periods=k (1 <= k <= periods; not with skip_nan or strict): the last periods positions with
their invalid pairs left out, a result once k pairs are valid and the current one is;
reads before start. pandas: y - (my + b (x - mx)), b = ry.cov(x) / rx.var(), over the pairs.
periods: >= 1 (1 gives all NaN).
pandas: no single call (y - fitted from the rolling regbeta and means). TA-Lib: none.

>>> veva.regresi(np.array([2.0, 4.0, 7.0, 8.0]), np.array([1.0, 2.0, 3.0, 4.0]), 3)
array([        nan,         nan,  0.16666667, -0.33333333])
""",
    "rlongcross": """True where a falls to b after staying above it for at least n bars.

    r[t] = a[t] <= b[t] and a[u] > b[u] for the n (or more) positions u just before t

Bool result; false outside [start, end). A NaN pair breaks the run; with skip_nan=True NaN
pairs are skipped and the run starts at start (without it, the run may begin up to n positions
before start). n = 0: true wherever a <= b. strict is ignored. float32 is accepted.
n: >= 0.
pandas: no single call. TA-Lib: none.

>>> veva.rlongcross(np.array([3.0, 3.0, 3.0, 1.0]), np.array([2.0, 2.0, 2.0, 2.0]), 2)
array([False, False, False,  True])
""",
    "scan_add": """Conditional cumulative sum from start.

    r[t] = r[t-1] + (x[t] if condition[t] else 0),  r[start - 1] = 0

A NaN x[t] adds nothing, even where the condition is true. Uses start and end (values before
start are not looked at); skip_nan and strict are ignored.
condition: bools, or numbers (non-zero is true, NaN is false).
pandas: x.where(condition & x.notna(), 0).cumsum(). TA-Lib: none.

>>> veva.scan_add(np.array([1.0, 2.0, np.nan, 4.0]), np.array([True, False, True, True]))
array([1., 1., 1., 5.])
""",
    "scan_mul": """Conditional cumulative product from start.

    r[t] = r[t-1] * (x[t] if condition[t] else 1),  r[start - 1] = 1

A NaN x[t] multiplies by nothing, even where the condition is true. Uses start and end (values
before start are not looked at); skip_nan and strict are ignored.
condition: bools, or numbers (non-zero is true, NaN is false).
pandas: x.where(condition & x.notna(), 1).cumprod(). TA-Lib: none.

>>> veva.scan_mul(np.array([2.0, 3.0, np.nan, 4.0]), np.array([True, False, True, True]))
array([2., 2., 2., 8.])
""",
    "sharpe": """Rolling Sharpe ratio: mean over population standard deviation (ddof=0).

    r = m / sqrt(Q/n - m^2),  m = S/n,  S and Q the sums of x and x^2 over the n values

No risk-free rate, no annualisation. Window: the last periods positions; near the series start
the shorter window from position 0, from 2 values on (strict=True: only full windows). A NaN
in the window gives NaN. skip_nan=True: the last periods valid values, looking back past NaNs
and before start (strict: the last periods positions must all be valid). NaN for a constant
window. Uses start and end (reads before start).
stable=True (the default): accurate running sums (same windows and NaN rules); stable=False: the
one-pass sums of _veva.
min_periods=k (1 <= k <= periods; not with skip_nan or strict): the last periods positions with
their NaNs left out, a result once k values (and 2) are valid (also where x[t] is NaN); reads
before start. pandas: r.mean() / r.std(ddof=0) with r = x.rolling(p, min_periods=k).
periods: >= 2.
pandas: x.rolling(p).mean() / x.rolling(p).std(ddof=0). TA-Lib: none.

>>> veva.sharpe(np.array([1.0, 2.0, 3.0]), 3)
array([       nan, 3.        , 2.44948974])
""",
    "skewness": """Rolling sample skewness (adjusted Fisher-Pearson, bias-corrected).

    r = n / ((n-1)(n-2)) * sum((x - mean)^3) / std^3,  std: sample (ddof=1) over the n values

Window: the last periods positions, full and free of NaN (strict changes nothing there).
skip_nan=True: the last periods valid values from start on, from 3 values on (strict=True: the
last periods positions all valid and >= start). 0 where the window's values are all equal (the
accurate sums; stable=False: where the variance is below the float type's epsilon); NaN where
x[t] is NaN. Uses start and end (reads before start).
stable=True (the default): accurate running sums (same windows and NaN rules); stable=False: the
one-pass sums of _veva.
min_periods=k (1 <= k <= periods; not with skip_nan or strict): the last periods positions with
their NaNs left out, a result once k values are valid (also where x[t] is NaN);
reads before start. pandas: x.rolling(p, min_periods=k).skew().
periods: >= 1 (below 3 gives all NaN).
pandas: x.rolling(p).skew() (same estimator). TA-Lib: none.

>>> veva.skewness(np.array([1.0, 2.0, 4.0, 8.0]), 3)
array([       nan,        nan, 0.93521953, 0.93521953])
""",
    "slope": """Rolling least-squares slope of the values against their time index.

    r = (n*Sxy - Sx*Sy) / (n*Sxx - Sx^2)
    y: the n values of the window, x = 0 .. n-1 from oldest to newest

Window: the last periods positions, full and free of NaN (strict changes nothing there).
skip_nan=True: the last periods valid values from start on, indexed 0 .. n-1 with the gaps
closed, from 2 values on (strict=True: the last periods positions all valid and >= start).
NaN where x[t] is NaN. Uses start and end (reads before start).
stable=True (the default): accurate running sums (same windows and NaN rules); stable=False: the
one-pass sums of _veva.
min_periods=k (1 <= k <= periods; not with skip_nan, strict or stable): the last periods
positions indexed 0 .. from the oldest, NaN positions keeping their index and adding nothing; a
result once k values are valid (and 2), also where x[t] is NaN; reads before start.
pandas: x.rolling(p, min_periods=k).apply(the least-squares slope of the valid values).
periods: >= 1 (1 gives all NaN).
pandas: x.rolling(p).apply(lambda w: np.polyfit(np.arange(p), w, 1)[0]).
TA-Lib: LINEARREG_SLOPE.

>>> veva.slope(np.array([1.0, 2.0, 4.0, 8.0]), 3)
array([nan, nan, 1.5, 3. ])
""",
    "sma": """Exponential smoothing with weight m / n (SMA(X, N, M) of Chinese charting software).

    r[t0] = x[t0],  r[t] = (m * x[t] + (n - m) * r[t-1]) / n   (computed as alpha = m / n)
    t0: the first non-NaN value of the series; earlier positions are NaN

Each series starts at its own first valid value (_veva.sma seeds from position 0 instead).
A later NaN makes every following value NaN; skip_nan=True passes over NaNs (NaN at them,
smoothing goes on from the last value). strict changes nothing. start: the first written
position (the seed stays x[t0]); end is not used.
n: >= 1. m: >= 1 and <= n.
pandas: x.ewm(alpha=m / n, adjust=False).mean() (same seed; at a NaN pandas repeats the last
value and goes on). TA-Lib: none (TA-Lib's SMA is veva.ma).

>>> veva.sma(np.array([4.0, 8.0, 8.0]), 4, 1)
array([4.  , 5.  , 5.75])
""",
    "stddev": """Rolling sample standard deviation (ddof=1).

    r = sqrt((Sxx - Sx^2/n) / (n - 1)),  over the n values of the window (0 if negative)

Window: the last periods positions, full and free of NaN (strict changes nothing there).
skip_nan=True: the last periods valid values from start on, from 2 values on (strict=True: the
last periods positions all valid and >= start). NaN where x[t] is NaN. Uses start and end
(reads before start). stable=True (the default): accurate running sums (same windows and NaN rules); stable=False: the
one-pass sums of _veva.
min_periods=k (1 <= k <= periods; not with skip_nan or strict): the last periods positions with
their NaNs left out, a result once k values are valid (also where x[t] is NaN);
reads before start. pandas: x.rolling(p, min_periods=k).std().
periods: >= 1 (1 gives all NaN).
ddof: >= 0; the divisor n - ddof under the root (ddof=0: population, NaN where n <= ddof).
pandas: x.rolling(p).std(ddof=ddof); 101 Formulaic Alphas' stddev: ddof=1, the default.
pandas: x.rolling(p).std() (same ddof). TA-Lib: STDDEV is the population one (ddof=0).

>>> veva.stddev(np.array([1.0, 2.0, 4.0, 8.0]), 2)
array([       nan, 0.70710678, 1.41421356, 2.82842712])
>>> veva.stddev(np.array([1.0, 2.0, 4.0, 8.0]), 2, ddof=0)
array([nan, 0.5, 1. , 2. ])
""",
    "sum": """Rolling sum of the last periods values.

    r[t] = x[t-p+1] + ... + x[t]   (p = periods; 0 = since start)

Near the series start the sum of the shorter window from position 0 (strict=True: NaN before
position p-1). A NaN in the window gives NaN. skip_nan=True: the sum of the last p valid values
from start on, NaN where x[t] is NaN (strict: the last p positions all valid and >= start).
periods 0: the running sum from start (NaN before the first valid value; NaN positions repeat
it). Uses start and end (reads before start).
stable=True (the default): accurate running sums (same windows and NaN rules); stable=False: the
one-pass sums of _veva.
min_periods=k (1 <= k <= periods; not with skip_nan or strict): the last periods positions with
their NaNs left out, a result once k values are valid (also where x[t] is NaN);
reads before start. pandas: x.rolling(p, min_periods=k).sum().
periods: >= 0.
pandas: x.rolling(p).sum() equals strict=True; periods 0: x.cumsum().ffill().
TA-Lib: SUM (as strict=True).

>>> veva.sum(np.array([1.0, np.nan, 3.0, 4.0, 5.0]), 2)
array([ 1., nan, nan,  7.,  9.])
>>> veva.sum(np.array([np.nan, 1.0, np.nan, 2.0]), 0)
array([nan,  1.,  1.,  3.])
""",
    "sumbars": """Bars needed, looking back from t, for the sum of the values to reach amount.

    r[t] = the smallest k with x[t] + x[t-1] + ... + x[t-k+1] >= amount

Looks back to the series start (also before start); NaN if the sum never gets there. A NaN met
on the way gives NaN; skip_nan=True steps over NaNs and counts only valid values. strict is
ignored. Uses start and end.
amount: any number (not NaN).
pandas: no single call. TA-Lib: none.

>>> veva.sumbars(np.array([1.0, 2.0, 3.0]), 4)
array([nan, nan,  2.])
""",
    "sumif": """Rolling sum of the values whose condition is true.

    r[t] = sum of x[u] with condition[u] true, t-p+1 <= u <= t   (p = periods; 0 = since start)

Near the series start the shorter window from position 0 (strict=True: NaN before position
p-1). A NaN with a true condition in the window gives NaN; one with a false condition does not
count. skip_nan=True: the window is the last p valid values of x from start on (those with a
true condition are summed); NaN where x[t] is NaN (strict: the last p positions all valid and
>= start). periods 0: the running sum from start (NaN before
the first counted value). Uses start and end (reads before start).
condition: bools, or numbers (non-zero is true, NaN is false).
periods: >= 0.
min_periods=k (1 <= k <= periods; not with skip_nan or strict): the last periods positions with
the NaNs of x left out, a result once k values of x are valid (also where x[t] is NaN), the sum
of those whose condition is true (0 if none); reads before start.
pandas: (x * condition).rolling(p, min_periods=k).sum().
pandas: x.where(condition, 0).rolling(p, min_periods=1).sum() on NaN-free data. TA-Lib: none.

>>> veva.sumif(np.array([1.0, 2.0, np.nan, 4.0]), np.array([True, True, False, True]), 2)
array([1., 3., 2., 4.])
""",
    "var": """Rolling sample variance (ddof=1).

    r = (Sxx - Sx^2/n) / (n - 1),  over the n values of the window (0 if negative)

Window: the last periods positions, full and free of NaN (strict changes nothing there).
skip_nan=True: the last periods valid values from start on, from 2 values on (strict=True: the
last periods positions all valid and >= start). NaN where x[t] is NaN. Uses start and end
(reads before start). stable=True (the default): accurate running sums (same windows and NaN rules); stable=False: the
one-pass sums of _veva.
min_periods=k (1 <= k <= periods; not with skip_nan or strict): the last periods positions with
their NaNs left out, a result once k values are valid (also where x[t] is NaN);
reads before start. pandas: x.rolling(p, min_periods=k).var().
periods: >= 1 (1 gives all NaN).
ddof: >= 0; the divisor n - ddof (ddof=0: population variance, NaN where n <= ddof):
r * (n - 1) / (n - ddof). pandas: x.rolling(p).var(ddof=ddof).
pandas: x.rolling(p).var() (same ddof). TA-Lib: VAR is the population one (ddof=0).

>>> veva.var(np.array([1.0, np.nan, 3.0, 5.0]), 2)
array([nan, nan, nan,  2.])
>>> veva.var(np.array([1.0, np.nan, 3.0, 5.0]), 2, skip_nan=True)
array([nan, nan,  2.,  2.])
>>> veva.var(np.array([1.0, 2.0, 4.0]), 3, ddof=0)
array([       nan,        nan, 1.55555556])
""",
    "weighted_delay": """Linearly weighted average of the periods values before t (not x[t] itself).

    r[t] = (p*x[t-1] + (p-1)*x[t-2] + ... + 1*x[t-p]) / (p(p+1)/2)   (p = periods)

NaN for t < p and where one of those values is NaN; x[t] may be NaN. Reads before start.
Uses start and end; skip_nan and strict are ignored. It rereads its whole window at every step,
so it is accurate as it is (no stable= mode).
periods: >= 1.
min_periods=k (1 <= k <= periods; not with skip_nan or strict): the periods positions before t
with their NaNs left out, weighted as veva.lwma(min_periods=k) weighs its window (weights
1 .. m over the m valid values), a result once k values are valid; reads before start.
pandas: x.shift(1).rolling(p, min_periods=k).apply(the lwma of the valid values, as in veva.lwma).
pandas: the lwma shifted by one: x.rolling(p).apply(...).shift(1). TA-Lib: WMA(x, p) shifted by one.

>>> veva.weighted_delay(np.array([1.0, 2.0, 3.0, 4.0]), 2)
array([       nan,        nan, 1.66666667, 2.66666667])
""",
    "zscore": """Rolling z-score of the current value within its window (sample std, ddof=1).

    r[t] = (x[t] - mean) / std,  mean and std of the n values of the window, x[t] included

Window: the last periods positions, full and free of NaN (strict changes nothing there).
skip_nan=True: the last periods valid values from start on, from 2 values on (strict=True: the
last periods positions all valid and >= start). 0 where the window's values are all equal (the
accurate sums; stable=False: where the variance is below the float type's epsilon); NaN where
x[t] is NaN. Uses start and end (reads before start).
stable=True (the default): accurate running sums (same windows and NaN rules); stable=False: the
one-pass sums of _veva.
min_periods=k (1 <= k <= periods; not with skip_nan or strict): the last periods positions with
their NaNs left out, a result once k values are valid and x[t] is; reads before start.
pandas: (x - r.mean()) / r.std() with r = x.rolling(p, min_periods=k).
periods: >= 1 (1 gives all NaN).
ddof: >= 0; the standard deviation's divisor n - ddof: r * sqrt((n - ddof) / (n - 1)) (NaN
where n <= ddof). pandas: (x - x.rolling(p).mean()) / x.rolling(p).std(ddof=ddof).
pandas: (x - x.rolling(p).mean()) / x.rolling(p).std(); pandas gives NaN, not 0, for a
constant window. TA-Lib: none.

>>> veva.zscore(np.array([1.0, 2.0, 3.0, 5.0]), 3)
array([       nan,        nan, 1.        , 1.09108945])
""",
    "delta": """Change over periods positions: the value minus the value periods bars ago.

    r[t] = x[t] - x[t - periods]   (x - veva.ref(x, periods))

NaN for t < periods and where either value is NaN. skip_nan=True: minus the valid value periods
valid values back (as veva.ref), NaN at NaN positions. strict is ignored. Uses start and end
(reads before start).
periods: >= 0 (0 gives 0, NaN at NaN positions).
pandas: x.diff(periods) (x - x.shift(periods)). 101 Formulaic Alphas: delta(x, d). TA-Lib: MOM.

>>> veva.delta(np.array([1.0, 2.0, 4.0, np.nan, 11.0]), 1)
array([nan,  1.,  2., nan, nan])
>>> veva.delta(np.array([1.0, 2.0, 4.0, np.nan, 11.0]), 1, skip_nan=True)
array([nan,  1.,  2., nan,  7.])
""",
    "scale": """Each cross-section scaled to a total absolute value of a.

    r = x * a / sum(|x|),  the sum over the valid values of the time step

NaN stays NaN and is left out of the sum; a step whose values are all 0 gives NaN (0/0). Works
across all non-time axes at each time step; a 1-D input is one cross-section. skip_nan, strict,
start and end are not used.
a: any number (default 1.0).
pandas: df.mul(a).div(df.abs().sum(axis=1), axis=0). 101 Formulaic Alphas: scale(x, a).
TA-Lib: none.

>>> veva.scale(np.array([1.0, -3.0, np.nan, 4.0]))
array([ 0.125, -0.375,    nan,  0.5  ])
>>> veva.scale(np.array([[1.0, 2.0], [3.0, -2.0]]), 2.0)  # 2 instruments x 2 steps
array([[ 0.5,  1. ],
       [ 1.5, -1. ]])
""",
    "demean": """Each value minus the mean of its category at the time step (industry neutralisation).

    r = x - mean(x of the same category at the time step)

The mean is over the valid values of the category, in two passes (the mean, then the mean of
the deviations from it added back), so a level near 1e6 keeps its small moves. NaN where x or the
category is NaN; a category of one member gives 0. category: labels of any kind, one per
value or one per instrument (broadcast over time), as in veva.group_zscore. skip_nan, strict,
start and end are not used.
pandas: x - x.groupby(category).transform("mean") per time step, i.e. on a long frame
df["x"] - df.groupby(["time", "category"])["x"].transform("mean").
101 Formulaic Alphas: indneutralize(x, g). TA-Lib: none.

>>> veva.demean(np.array(["a", "b", "a", "b"], dtype=object), np.array([1.0, 5.0, 3.0, np.nan]))
array([-1.,  0.,  1., nan])
""",
    "rsquare": """Rolling R² of the least-squares line of the values against their time index.

    r = (n*Sxy - Sx*Sy)^2 / ((n*Sxx - Sx^2) * (n*Syy - Sy^2))
    y: the n values of the window, x = 0 .. n-1 from oldest to newest

The squared veva.corr. NaN for a constant window. Window: the last periods positions, full and
free of NaN (strict changes nothing there). skip_nan=True: the last periods valid values from
start on, indexed 0 .. n-1 with the gaps closed, from 2 values on (strict=True: the last periods
positions all valid and >= start). NaN where x[t] is NaN. Uses start and end (reads before start).
stable=True (the default): accurate running sums (same windows and NaN rules); stable=False: the
one-pass sums of _veva.
min_periods=k (1 <= k <= periods; not with skip_nan, strict or stable): the last periods
positions indexed 0 .. from the oldest, NaN positions keeping their index and adding nothing; a
result once k values are valid (and 2), also where x[t] is NaN; reads before start.
pandas: x.rolling(p, min_periods=k).apply(the squared correlation of the valid values with
their index).
periods: >= 1 (1 gives all NaN).
pandas: x.rolling(p).apply(lambda w: np.corrcoef(np.arange(p), w)[0, 1] ** 2).
TA-Lib: CORREL(x, t, p) ** 2. Qlib: Rsquare.

>>> veva.rsquare(np.array([1.0, 2.0, 4.0, 8.0]), 3)
array([       nan,        nan, 0.96428571, 0.96428571])
""",
    "resi": """Rolling residual of the current value about the least-squares line against time.

    r[t] = x[t] - (mean + slope * (n - 1) / 2),  the line's value at the newest index n - 1
    y: the n values of the window, x = 0 .. n-1 from oldest to newest; slope as veva.slope

Windows and NaN rules as veva.slope: the last periods positions, full and free of NaN (strict
changes nothing there); skip_nan=True: the last periods valid values from start on, indexed
with the gaps closed, from 2 values on (strict=True: the last periods positions all valid and
>= start). NaN where x[t] is NaN. Uses start and end (reads before start).
stable=True (the default): accurate running sums (same windows and NaN rules); stable=False: the
one-pass sums of _veva.
min_periods=k (1 <= k <= periods; not with skip_nan, strict or stable): the last periods
positions indexed 0 .. from the oldest, NaN positions keeping their index and adding nothing; a
result once k values are valid (and 2) where x[t] is valid, the line taken at t's index.
pandas: x.rolling(p, min_periods=k).apply(lambda w: w[-1] - the least-squares line of the valid
values on their index, at len(w) - 1).
periods: >= 1 (1 gives all NaN).
pandas: x.rolling(p).apply(lambda w: w[-1] - np.polyval(np.polyfit(np.arange(p), w, 1), p - 1)).
TA-Lib: x - LINEARREG(x, p). Qlib: Resi.

>>> veva.resi(np.array([1.0, 2.0, 4.0, 8.0]), 3)
array([       nan,        nan,  0.16666667,  0.33333333])
""",
}


# The reference table of README.md and docs/functions.md (written by tools/generate.py --docs),
# in the order shown: function -> (family, what it computes, nearest pandas call, nearest TA-Lib
# call), markdown. A function without an entry is listed all the same, after the others of its
# family (cross-sectional or "Other"), with its docstring's first line and no peers.
REFERENCE: dict[str, tuple[str, str, str, str]] = {
    "ma": ("Moving averages", "Simple moving average", "`x.rolling(p).mean()`", "`SMA`"),
    "ema": (
        "Moving averages",
        "Exponential moving average, alpha = 2 / (p + 1), seeded at the first valid value",
        "`x.ewm(span=p, adjust=False).mean()`",
        "`EMA` (seeded with an SMA)",
    ),
    "sma": (
        "Moving averages",
        "Exponential smoothing with weight m / n (SMA(X, N, M) of Chinese charting software)",
        "`x.ewm(alpha=m/n, adjust=False).mean()`",
        "—",
    ),
    "dma": (
        "Moving averages",
        "Exponential smoothing with a given weight",
        "`x.ewm(alpha=w, adjust=False).mean()`",
        "—",
    ),
    "lwma": (
        "Moving averages",
        "Linearly weighted moving average (weights p .. 1)",
        "`x.rolling(p).apply(weighted mean)`",
        "`WMA`",
    ),
    "weighted_delay": (
        "Moving averages",
        "Linearly weighted average of the p values before t",
        "`lwma` shifted: `.shift(1)`",
        "`WMA` shifted by one",
    ),
    "sum": ("Sums and products", "Rolling sum; p = 0 cumulative", "`x.rolling(p).sum()`, `x.cumsum()`", "`SUM`"),
    "product": (
        "Sums and products",
        "Rolling product; p = 0 cumulative",
        "`x.rolling(p).apply(np.prod)`, `x.cumprod()`",
        "—",
    ),
    "var": ("Dispersion and moments", "Rolling sample variance (ddof = 1)", "`x.rolling(p).var()`", "`VAR` (ddof = 0)"),
    "stddev": (
        "Dispersion and moments",
        "Rolling sample standard deviation (ddof = 1)",
        "`x.rolling(p).std()`",
        "`STDDEV` (ddof = 0)",
    ),
    "zscore": (
        "Dispersion and moments",
        "(x - rolling mean) / rolling std, current value included",
        "`(x - x.rolling(p).mean()) / x.rolling(p).std()`",
        "—",
    ),
    "skewness": ("Dispersion and moments", "Rolling sample skewness (bias-corrected)", "`x.rolling(p).skew()`", "—"),
    "kurtosis": (
        "Dispersion and moments",
        "Rolling sample excess kurtosis (bias-corrected)",
        "`x.rolling(p).kurt()`",
        "—",
    ),
    "moment": (
        "Dispersion and moments",
        "Rolling k-th central moment (divisor n)",
        "`x.rolling(p).apply(...)`; k = 2: `.var(ddof=0)`",
        "—",
    ),
    "hhv": ("Extremes", "Rolling maximum; p = 0 running maximum", "`x.rolling(p).max()`, `x.cummax()`", "`MAX`"),
    "llv": ("Extremes", "Rolling minimum; p = 0 running minimum", "`x.rolling(p).min()`, `x.cummin()`", "`MIN`"),
    "hhvbars": (
        "Extremes",
        "Bars since the window's maximum (ties: most recent)",
        "`x.rolling(p).apply(...)`",
        "`t - MAXINDEX`",
    ),
    "llvbars": (
        "Extremes",
        "Bars since the window's minimum (ties: most recent)",
        "`x.rolling(p).apply(...)`",
        "`t - MININDEX`",
    ),
    "min_max_diff": (
        "Extremes",
        "Rolling range, max - min",
        "`x.rolling(p).max() - x.rolling(p).min()`",
        "`MAX - MIN`",
    ),
    "count": ("Counting", "Rolling count of true values; p = 0 cumulative", "`c.rolling(p, min_periods=1).sum()`", "—"),
    "count_nans": ("Counting", "Rolling count of NaN values", "`x.isna().rolling(p, min_periods=1).sum()`", "—"),
    "sumif": (
        "Counting",
        "Rolling sum of the values whose condition is true",
        "`x.where(c, 0).rolling(p, min_periods=1).sum()`",
        "—",
    ),
    "sumbars": ("Counting", "Bars needed, looking back, for the sum to reach an amount", "—", "—"),
    "rank": (
        "Order statistics",
        "Rolling 1-based rank of the current value (ties: lowest)",
        "`x.rolling(p).rank(method=\"min\")`",
        "—",
    ),
    "quantile": ("Order statistics", "Rolling q-quantile, linear interpolation", "`x.rolling(p).quantile(q)`", "—"),
    "entropy": (
        "Order statistics",
        "Rolling Shannon entropy (nats) of an equal-width histogram",
        "`x.rolling(p).apply(...)` with `scipy.stats.entropy`",
        "—",
    ),
    "cov": ("Two series", "Rolling sample covariance (ddof = 1)", "`x.rolling(p).cov(y)`", "—"),
    "corr2": ("Two series", "Rolling Pearson correlation", "`x.rolling(p).corr(y)`", "`CORREL`"),
    "regbeta": (
        "Two series",
        "Rolling least-squares slope of y on x",
        "`y.rolling(p).cov(x) / x.rolling(p).var()`",
        "—",
    ),
    "regresi": ("Two series", "Residual of the current point from the rolling fit of y on x", "—", "—"),
    "slope": (
        "Regression on time",
        "Rolling least-squares slope against the time index",
        "`x.rolling(p).apply(np.polyfit ...)`",
        "`LINEARREG_SLOPE`",
    ),
    "intercept": (
        "Regression on time",
        "Fitted value at the oldest point of the window",
        "`x.rolling(p).apply(np.polyfit ...)`",
        "`LINEARREG_INTERCEPT`",
    ),
    "corr": (
        "Regression on time",
        "Rolling correlation of the values with the time index",
        "`x.rolling(p).apply(np.corrcoef ...)`",
        "—",
    ),
    "rsquare": (
        "Regression on time",
        "Rolling R² of the fit against the time index",
        "`x.rolling(p).apply(np.corrcoef ...) ** 2`",
        "`CORREL(x, t, p) ** 2`",
    ),
    "resi": (
        "Regression on time",
        "Current value minus the fit at the newest point of the window",
        "`x.rolling(p).apply(np.polyfit ...)`",
        "`x - LINEARREG`",
    ),
    "beta": (
        "Return statistics",
        "Rolling beta of returns on benchmark returns",
        "`x.rolling(p).cov(b) / b.rolling(p).var()`",
        "`BETA` (takes prices)",
    ),
    "alpha": (
        "Return statistics",
        "Rolling Jensen's alpha (no risk-free rate)",
        "`x.rolling(p).mean() - beta * b.rolling(p).mean()`",
        "—",
    ),
    "sharpe": (
        "Return statistics",
        "Rolling mean / population std (no annualisation)",
        "`x.rolling(p).mean() / x.rolling(p).std(ddof=0)`",
        "—",
    ),
    "max_drawdown": (
        "Return statistics",
        "Rolling maximum drawdown as a fraction (0 or negative)",
        "`x.rolling(p).apply(...)`",
        "—",
    ),
    "cc_rank": ("Cross-sectional", "Rank percentage across instruments, in (0, 1]", "`df.rank(axis=1, pct=True)`", "—"),
    "cc_zscore": (
        "Cross-sectional",
        "Z-score across instruments (ddof = 1)",
        "`df.sub(df.mean(axis=1), axis=0).div(df.std(axis=1), axis=0)`",
        "—",
    ),
    "bins": (
        "Cross-sectional",
        "Bin labels 0 .. bins-1 by sorted position",
        "`pd.qcut(row, bins, labels=False)` per row",
        "—",
    ),
    "scale": (
        "Cross-sectional",
        "x * a / (sum of the absolute values across instruments)",
        "`df.mul(a).div(df.abs().sum(axis=1), axis=0)`",
        "—",
    ),
    "group_rank": ("Category groups", "Rank percentage within each category", "`row.groupby(cat).rank(pct=True)`", "—"),
    "group_zscore": (
        "Category groups",
        "Z-score within each category (ddof = 1)",
        "`row.groupby(cat).transform(zscore)`",
        "—",
    ),
    "neutralize": (
        "Category groups",
        "Rank of x minus its category mean, scaled to [0, 1]",
        "`e = row - row.groupby(cat).transform(\"mean\")`, then `(e.rank() - 1) / (e.count() - 1)`",
        "—",
    ),
    "demean": (
        "Category groups",
        "x minus its category's mean (two-pass)",
        "`row - row.groupby(cat).transform(\"mean\")`",
        "—",
    ),
    "barslast": ("Events", "Bars since the condition was last true", "—", "—"),
    "barssince": ("Events", "Bars since the condition was first true", "—", "—"),
    "cross": ("Crossings", "a crosses b upwards (bool)", "`(a >= b) & (a.shift() < b.shift())`", "—"),
    "rcross": ("Crossings", "a crosses b downwards (bool)", "`(a <= b) & (a.shift() > b.shift())`", "—"),
    "longcross": ("Crossings", "a reaches b after at least n bars below it (bool)", "—", "—"),
    "rlongcross": ("Crossings", "a falls to b after at least n bars above it (bool)", "—", "—"),
    "ref": ("Shifts, fills and scans", "Value p bars ago", "`x.shift(p)`", "—"),
    "delta": ("Shifts, fills and scans", "Change over p bars: x minus the value p bars ago", "`x.diff(p)`", "`MOM`"),
    "backfill": (
        "Shifts, fills and scans",
        "Forward fill with the last valid value (despite the name)",
        "`x.ffill()`",
        "—",
    ),
    "scan_add": ("Shifts, fills and scans", "Conditional cumulative sum", "`x.where(c & x.notna(), 0).cumsum()`", "—"),
    "scan_mul": (
        "Shifts, fills and scans",
        "Conditional cumulative product",
        "`x.where(c & x.notna(), 1).cumprod()`",
        "—",
    ),
    "fret": (
        "Forward returns",
        "Return from the open `delay` bars ahead over `periods` bars",
        "`(close.shift(-(d+p-1)) - open.shift(-d)) / open.shift(-d)`",
        "—",
    ),
    "set_ctx": (
        "Context (`_veva` only)",
        "Sets the process-wide `start`, `end`, `groups` and `flags` of the flat face",
        "—",
        "—",
    ),
}
