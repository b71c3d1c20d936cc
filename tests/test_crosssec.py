"""Cross-sectional rank, z-score and bins, and the category-group rank, z-score and neutralize.

The arrays hold `groups` series of L steps back to back; step t is the cross-section
x[t], x[t + L], ... . The references below work step by step in plain Python on NumPy scalars of
the element type, in the kernels' order of operations, so results compare exactly. The square
root is IEEE-754 correctly rounded in both the C library and NumPy, so the z-scores need no
tolerance either.
"""

import numpy as np
import pytest

import _veva
from catalogue import names
from kernel_call import call
from reference import assert_same, is_valid, random_series

nan, inf = np.nan, np.inf
SENTINEL = 7.0  # what `r` holds before a call, to see what a kernel writes and what it leaves

SINGLE = names(lambda f: f.shape == "cross_section" and f.pattern == "single_input")  # bins, cc_rank, cc_zscore
CATEGORY = names(lambda f: f.shape == "cross_section" and f.pattern == "multi_input")  # a category and a value
BINS = 3  # the bin count where a test leaves it open


def params(name):
    return (BINS,) if name == "bins" else ()


def across(name, *args, dtype=np.float64, groups=None, **ctx):
    """`call` with `groups` defaulting to one cross-section of all values."""
    return call(name, *args, dtype=dtype, fill=SENTINEL, groups=len(args[0]) if groups is None else groups, **ctx)


# ---- plain-Python references, one cross-section at a time ---------------------------------------


def value_order(values):
    """Indices in value order: ascending, NaNs first and equal to each other, stable."""
    return sorted(range(len(values)), key=lambda i: (True, values[i]) if is_valid(values[i]) else (False, 0))


def tie_runs(values):
    """[g, o) runs of equal values in an already sorted list; each NaN is a run of its own."""
    g = 0
    while g < len(values):
        o = g + 1
        if is_valid(values[g]):
            while o < len(values) and values[o] == values[g]:
                o += 1
        yield g, o
        g = o


def cross_sections(expected, groups, *inputs):
    """Applies step(out, *step_inputs) to every step; `out` is a list written back into expected."""
    steps = len(expected) // groups

    def run(step):
        with np.errstate(invalid="ignore", over="ignore"):  # inf - inf and the like are part of the cases
            for t in range(steps):
                out = [None] * groups
                step(out, *([x[t + k * steps] for k in range(groups)] for x in inputs))
                expected[t::steps] = out
        return expected

    return run


def ref_cc_rank(x, groups):
    dt = x.dtype.type
    expected = np.empty_like(x)

    def step(out, xs):
        order = value_order(xs)
        valid = [i for i in order if is_valid(xs[i])]
        for i in order[: len(order) - len(valid)]:
            out[i] = nan
        for g, o in tie_runs([xs[i] for i in valid]):
            for i in valid[g:o]:
                out[i] = dt(g + o + 1) * dt(0.5) / dt(len(valid))

    return cross_sections(expected, groups, x)(step)


def ref_cc_zscore(x, groups):
    dt = x.dtype.type
    eps = np.finfo(dt).eps
    expected = np.empty_like(x)

    def step(out, xs):
        s, q, c = dt(0), dt(0), 0
        for v in xs:
            if is_valid(v):
                s, q, c = s + v, q + v * v, c + 1
        for i, v in enumerate(xs):
            out[i] = nan
            if c < 2 or not is_valid(v):
                continue
            var = (q - s * s / dt(c)) / dt(c - 1)
            out[i] = dt(0) if var < 0 or abs(var) < eps else (v - s / dt(c)) / np.sqrt(var)

    return cross_sections(expected, groups, x)(step)


def ref_bins(x, groups, bins):
    dt = x.dtype.type
    expected = np.empty_like(x)
    if bins == 0:
        expected[:] = 0
        return expected

    def step(out, xs):
        order = value_order(xs)
        for g, o in tie_runs([xs[i] for i in order]):
            label = dt(nan)
            if is_valid(xs[order[g]]):
                label = np.floor((dt(g + o + 1) * dt(0.5) - dt(1)) * dt(bins) / dt(len(xs)))
                if label >= dt(bins):
                    label = dt(bins - 1)
            for i in order[g:o]:
                out[i] = label

    return cross_sections(expected, groups, x)(step)


def kept_by_category(cs, xs, by_value=False):
    """Indices of the entries with valid category and value, stably sorted by category (then value)."""
    kept = [i for i in range(len(xs)) if is_valid(cs[i]) and is_valid(xs[i])]
    return sorted(kept, key=(lambda i: (cs[i], xs[i])) if by_value else (lambda i: cs[i]))


def category_runs(cs, kept):
    for g, o in tie_runs([cs[i] for i in kept]):
        yield kept[g:o]


def ref_group_rank(c, x, groups):
    dt = x.dtype.type
    expected = np.empty_like(x)

    def step(out, cs, xs):
        out[:] = [nan] * len(xs)
        kept = kept_by_category(cs, xs, by_value=True)
        for members in category_runs(cs, kept):
            if len(members) == 1:
                out[members[0]] = dt(0.5)
                continue
            for g, o in tie_runs([xs[i] for i in members]):
                for i in members[g:o]:
                    out[i] = dt(g + o + 1) * dt(0.5) / dt(len(members))

    return cross_sections(expected, groups, c, x)(step)


def ref_group_zscore(c, x, groups):
    dt = x.dtype.type
    eps = np.finfo(dt).eps
    expected = np.empty_like(x)

    def step(out, cs, xs):
        out[:] = [nan] * len(xs)
        for members in category_runs(cs, kept_by_category(cs, xs)):
            n = len(members)
            if n < 2:
                continue
            s, q = dt(0), dt(0)
            for i in members:
                s, q = s + xs[i], q + xs[i] * xs[i]
            var = (q - s * s / dt(n)) / dt(n - 1)
            for i in members:
                out[i] = dt(0) if abs(var) < eps else (xs[i] - s / dt(n)) / np.sqrt(var)

    return cross_sections(expected, groups, c, x)(step)


def ref_neutralize(c, x, groups):
    dt = x.dtype.type
    expected = np.empty_like(x)

    def step(out, cs, xs):
        out[:] = [nan] * len(xs)
        residuals, where = [], []
        for members in category_runs(cs, kept_by_category(cs, xs)):
            s = dt(0)
            for i in members:
                s = s + xs[i]
            mean = s / dt(len(members))
            # A category of one member has the residual 0, also for an infinite value.
            residuals += [dt(0) if len(members) == 1 else xs[i] - mean for i in members]
            where += members
        k = len(residuals)
        if k == 1:
            out[where[0]] = dt(0.5)
        if k < 2:
            return
        order = value_order(residuals)
        for g, o in tie_runs([residuals[j] for j in order]):
            for j in order[g:o]:
                out[where[j]] = (dt(g + o + 1) * dt(0.5) - dt(1)) / dt(k - 1)

    return cross_sections(expected, groups, c, x)(step)


# ---- fixed cases ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "x, groups, expected",
    [
        ([3, 1, 1, 2, 2, 3], 3, [1, 1 / 3, 1 / 3, 2 / 3, 2 / 3, 1]),  # series [3, 1], [1, 2], [2, 3]
        ([5, 5, 7, nan], 4, [0.5, 0.5, 1, nan]),  # the NaN is not counted
        ([2, 2, 2], 3, [2 / 3, 2 / 3, 2 / 3]),  # constant: one tie run
        ([-0.0, 0.0, 1], 3, [0.5, 0.5, 1]),  # the two zeros tie
        ([inf, nan, -inf, 0, nan], 5, [1, nan, 1 / 3, 2 / 3, nan]),
        ([nan, nan], 2, [nan, nan]),
        ([4, nan, nan], 3, [1, nan, nan]),  # a lone valid value
    ],
)
def test_cc_rank(x, groups, expected, dtype):
    assert_same(across("cc_rank", x, dtype=dtype, groups=groups), expected)


@pytest.mark.parametrize(
    "x, expected",
    [
        ([1, 2, 3], [-1, 0, 1]),
        ([4, 4, 4], [0, 0, 0]),
        ([4, nan, nan], [nan, nan, nan]),  # fewer than two valid values
        ([nan, nan, nan], [nan, nan, nan]),
        ([1, inf, 3], [nan, nan, nan]),  # inf - inf: the variance is NaN
        ([912.8] * 5, [0] * 5),  # a variance rounded below zero counts as zero
    ],
)
def test_cc_zscore(x, expected):
    assert_same(across("cc_zscore", x), expected)


def test_cc_zscore_divides_by_sample_deviation(dtype):
    got = across("cc_zscore", [1, nan, 3], dtype=dtype)
    s = np.sqrt(dtype(2))  # var = (10 - 16 / 2) / 1
    assert_same(got, [dtype(-1) / s, nan, dtype(1) / s])


@pytest.mark.parametrize(
    "x, bins, expected",
    [
        ([4, 1, 2, 3], 2, [1, 0, 0, 1]),
        ([nan, 1, 2, 3], 2, [nan, 0, 1, 1]),  # NaN entries count in the divisor and push labels up
        ([1, 1, 2, 3], 2, [0, 0, 1, 1]),
        ([1, 2, 3, 4, 5], 3, [0, 0, 1, 1, 2]),
        ([2, 2, 2, 2], 4, [1, 1, 1, 1]),  # average position 1.5 of the one tie run
        ([3, nan, 1], 0, [0, 0, 0]),  # no bins: zero everywhere, NaN inputs included
    ],
)
def test_bins(x, bins, expected, dtype):
    assert_same(across("bins", x, bins, dtype=dtype), expected)


def test_bins_huge_count(dtype):
    """A huge bin count allocates nothing; labels are the average positions scaled by it."""
    bins = 10**18
    d = dtype
    got = across("bins", [3, 1, 2], bins, dtype=dtype)
    assert_same(got, [np.floor(d(2) * d(bins) / d(3)), 0, np.floor(d(1) * d(bins) / d(3))])


@pytest.mark.parametrize(
    "category, x, expected",
    [
        ([1, 1, 2, 2], [10, 20, 5, 5], [0.5, 1, 0.75, 0.75]),
        ([1, 2, 2], [7, 1, 2], [0.5, 0.5, 1]),  # category 1 has one member
        ([1, nan, 1], [3, 4, 5], [0.5, nan, 1]),
        ([1, 1, 1], [3, nan, 5], [0.5, nan, 1]),
        ([-0.0, 0.0], [2, 1], [1, 0.5]),  # both zeros are one category
        ([2, 1, 2, 1], [-inf, 3, inf, 3], [0.5, 0.75, 1, 0.75]),
    ],
)
def test_group_rank(category, x, expected, dtype):
    assert_same(across("group_rank", category, x, dtype=dtype), expected)


@pytest.mark.parametrize(
    "category, x, expected",
    [
        ([1, 1, 1, 2], [1, 2, 3, 9], [-1, 0, 1, nan]),  # a category of one stays NaN
        ([1, 1], [5, 5], [0, 0]),
        ([1, nan, 1, 1], [1, 5, nan, 3], [-0.7071067811865475, nan, nan, 0.7071067811865475]),
        ([1, 1, 1], [1, inf, 3], [nan, nan, nan]),
        ([3] * 5, [912.8] * 5, [nan] * 5),  # unlike cc_zscore, a negative variance gives NaN
    ],
)
def test_group_zscore(category, x, expected):
    assert_same(across("group_zscore", category, x), expected)


@pytest.mark.parametrize(
    "category, x, expected",
    [
        ([1, 1, 2, 2], [1, 3, 10, 20], [1 / 3, 2 / 3, 0, 1]),  # residuals -1, 1, -5, 5
        ([1, 2], [4, 9], [0.5, 0.5]),  # both residuals are 0
        ([5, 5, 5], [1, 2, 3], [0, 0.5, 1]),
        ([5, 5, 5, 5], [2, 2, 2, 2], [0.5] * 4),
        ([1, nan, 2], [4, 1, nan], [0.5, nan, nan]),  # one kept entry
        ([nan, 1], [1, nan], [nan, nan]),
        # residuals NaN, -inf, -1, 1: the NaN comes first and is ranked like the others
        ([1, 1, 2, 2], [inf, 1, 3, 5], [0, 1 / 3, 2 / 3, 1]),
        ([1, 1, 1, 2, 2], [inf, inf, 1, 3, 5], [0, 0.25, 0.5, 0.75, 1]),  # each NaN a run of its own
        # residuals listed by category: NaN (1), -inf (3), NaN (0), -inf (2)
        ([2, 1, 2, 1], [inf, inf, 1, 3], [1 / 3, 0, 2.5 / 3, 2.5 / 3]),
    ],
)
def test_neutralize(category, x, expected, dtype):
    assert_same(across("neutralize", category, x, dtype=dtype), expected)


def test_negative_variance_fixture():
    """The 912.8 cases above rely on the sample variance of five copies rounding below -epsilon."""
    x = np.float64(912.8)
    s = q = np.float64(0)
    for _ in range(5):
        s, q = s + x, q + x * x
    assert (q - s * s / 5) / 4 < -np.finfo(np.float64).eps


# ---- layout, single-series paths and errors --------------------------------------------------------


@pytest.mark.parametrize("name", SINGLE)
@pytest.mark.parametrize("ctx", [{"start": 1}, {"end": -1}, {"flags": 3}, {"start": 2, "end": 1, "flags": 1}])
def test_context_does_not_change_cross_sections(name, ctx, dtype):
    x = [3, nan, 1, 2, 2, 5, -inf, 0, 4]
    plain = across(name, x, *params(name), dtype=dtype, groups=3)
    assert_same(across(name, x, *params(name), dtype=dtype, groups=3, **ctx), plain)


@pytest.mark.parametrize("name", CATEGORY)
@pytest.mark.parametrize("ctx", [{"start": 1}, {"end": -1}, {"flags": 3}])
def test_context_does_not_change_category_groups(name, ctx, dtype):
    c, x = [1, 1, 2, 1, 2, 2, 1, 1], [3, nan, 1, 2, 2, 5, 0, 4]
    assert_same(across(name, c, x, dtype=dtype, groups=4, **ctx), across(name, c, x, dtype=dtype, groups=4))


@pytest.mark.parametrize("groups", [0, 1])
@pytest.mark.parametrize(
    "name, ctx, expected",
    [
        ("cc_rank", {}, [1, 0, 1, 1, 0]),
        ("cc_rank", {"start": 1, "end": -1, "flags": 3}, [nan, 0, 1, 1, nan]),  # the frame's range
        ("cc_zscore", {}, [nan] * 5),
        ("bins", {"start": 3}, [0, nan, 0, 0, nan]),  # no single-series path: one entry per step
    ],
)
def test_one_series(name, ctx, expected, groups, dtype):
    assert_same(across(name, [4, nan, 2, -inf, nan], *params(name), dtype=dtype, groups=groups, **ctx), expected)


@pytest.mark.parametrize("groups", [0, 1])
@pytest.mark.parametrize(
    "name, ctx, expected",
    [
        ("group_rank", {"end": 2}, [0.5, nan, nan, 0.5, 0.5]),
        ("group_zscore", {}, [nan] * 5),
        ("neutralize", {}, [0.5, nan, nan, 0.5, 0.5]),
        ("neutralize", {"start": 4, "flags": 3}, [0.5, nan, nan, 0.5, 0.5]),
        ("neutralize", {"end": 3}, [0.5, nan, nan, SENTINEL, SENTINEL]),  # the rest keeps r's values
        ("neutralize", {"end": -1}, [0.5, nan, nan, 0.5, SENTINEL]),
        ("neutralize", {"end": -5}, [SENTINEL] * 5),
        ("neutralize", {"end": -9}, [SENTINEL] * 5),
    ],
)
def test_one_series_of_categories(name, ctx, expected, groups, dtype):
    c, x = [1, 2, nan, 1, -inf], [5, nan, 3, inf, 0]
    assert_same(across(name, c, x, dtype=dtype, groups=groups, **ctx), expected)


@pytest.mark.parametrize("name", SINGLE)
@pytest.mark.parametrize(
    "r_len, x_len, groups, message",
    [
        (5, 6, 1, "(5) should be the same as as input length (6)"),
        (10, 11, 3, "(10) should be the same as as input length (11)"),  # lengths are checked first
        (10, 10, 3, "(10) should be the same as as input length (9)"),  # no remainder series
        (3, 3, 5, "(3) should be the same as as input length (0)"),
    ],
)
def test_single_input_length_errors(name, r_len, x_len, groups, message, dtype):
    _veva.set_ctx(groups=groups)
    r = np.full(r_len, SENTINEL, dtype=dtype)
    with pytest.raises(ValueError, match=r"^result length " + message.replace("(", r"\(").replace(")", r"\)") + "$"):
        getattr(_veva, name)(r, np.ones(x_len, dtype=dtype), *params(name))
    assert_same(r, [SENTINEL] * r_len)


@pytest.mark.parametrize("name", CATEGORY)
@pytest.mark.parametrize(
    "lengths, groups, numbers",
    [
        ((6, 6, 5), 1, (6, 5)),
        ((6, 5, 7), 1, (6, 7)),  # input is compared first
        ((6, 5, 6), 1, (6, 5)),  # then the category
        ((7, 7, 7), 2, (7, 6)),
        ((7, 7, 7), 8, (7, 0)),
    ],
)
def test_category_length_errors(name, lengths, groups, numbers, dtype):
    _veva.set_ctx(groups=groups)
    r, c, x = (np.full(n, SENTINEL, dtype=dtype) for n in lengths)
    with pytest.raises(ValueError) as info:
        getattr(_veva, name)(r, c, x)
    assert str(info.value) == "result length ({}) should be the same as as input length ({})".format(*numbers)
    assert_same(r, [SENTINEL] * lengths[0])


def test_bins_zero_still_needs_whole_series():
    _veva.set_ctx(groups=3)
    with pytest.raises(ValueError, match=r"\(10\) should be the same as as input length \(9\)"):
        _veva.bins(np.zeros(10), np.zeros(10), 0)


@pytest.mark.parametrize("name", ["cc_rank", "cc_zscore"])
@pytest.mark.parametrize("groups", [0, 1])
def test_one_series_of_nothing_faults(name, groups):
    _veva.set_ctx(groups=groups)
    with pytest.raises(BaseException, match="^chunk_size must not be zero$") as info:
        getattr(_veva, name)(np.empty(0), np.empty(0))
    assert not isinstance(info.value, Exception)


@pytest.mark.parametrize("groups", [0, 1, 3])
@pytest.mark.parametrize("name", ["bins", *CATEGORY])
def test_empty_arrays_succeed(name, groups):
    _veva.set_ctx(groups=groups)
    arrays = [np.empty(0)] * (1 if name == "bins" else 2)
    assert getattr(_veva, name)(np.empty(0), *arrays, *params(name)) is None


@pytest.mark.parametrize("name", ["cc_rank", "cc_zscore"])
def test_empty_cross_sections_succeed(name):
    _veva.set_ctx(groups=3)
    assert getattr(_veva, name)(np.empty(0), np.empty(0)) is None


# ---- list form ------------------------------------------------------------------------------------


def test_single_input_lists_are_one_series_each(dtype):
    """The list form reads every array as one series, whatever `groups` says."""
    xs = [np.array([2, nan, 1, 3], dtype=dtype), np.array([nan, 5], dtype=dtype)]
    _veva.set_ctx(groups=2, start=1)
    rank, score, labels = ([np.full_like(x, SENTINEL) for x in xs] for _ in range(3))
    _veva.cc_rank(rank, xs)
    _veva.cc_zscore(score, xs)
    _veva.bins(labels, xs, 4)
    assert_same(rank[0], [nan, 0, 1, 1])
    assert_same(rank[1], [nan, 1])
    for r in score:
        assert_same(r, [nan] * len(r))
    assert_same(labels[0], [0, nan, 0, 0])
    assert_same(labels[1], [nan, 0])


def test_category_list_reports_lowest_failure():
    _veva.set_ctx(groups=2)
    rs = [np.full(4, SENTINEL), np.full(5, SENTINEL), np.full(3, SENTINEL)]
    xs = [np.arange(4.0), np.arange(5.0), np.arange(3.0)]
    with pytest.raises(ValueError, match=r"^result length \(5\) should be the same as as input length \(4\)$"):
        _veva.neutralize(rs, [np.zeros(4), np.zeros(5), np.zeros(3)], xs)
    assert_same(rs[0], [0, 0, 1, 1])  # position 0 was computed


# ---- randomized comparison with the references -------------------------------------------------


def random_panel(rng, dtype, groups, steps, ties=None, inf_share=0.03):
    """Values with NaNs, infinities and (by choice or at random) ties; categories (about three
    members each) of halves of whole numbers, with NaNs and both zeros."""
    ties = bool(rng.integers(0, 2)) if ties is None else ties
    x = random_series(rng, groups * steps, dtype, nan_share=0.15, inf_share=inf_share, ties=ties)
    c = (rng.integers(-1, max(4, groups // 3), size=groups * steps) * 0.5).astype(dtype)
    c[c == 0] = np.where(rng.random(int((c == 0).sum())) < 0.5, -0.0, 0.0)
    c[rng.random(c.size) < 0.1] = nan
    return c, x


def assert_mostly_numbers(expected):
    """Guards a randomized z-score case against being all NaN (an infinity spoils its whole group)."""
    assert np.isfinite(expected).mean() > 0.5


@pytest.mark.parametrize("seed", range(8))
def test_random_ranks_and_bins(seed, dtype):
    rng = np.random.default_rng(seed)
    groups = int(rng.choice([2, 5, 31, 33, 90]))  # both sides of the small-sort cut-over
    steps = int(rng.integers(1, 12))
    _, x = random_panel(rng, dtype, groups, steps)
    bins = int(rng.choice([1, 2, 3, 7, groups + 2]))
    assert_same(across("cc_rank", x, dtype=dtype, groups=groups), ref_cc_rank(x, groups))
    got = across("bins", x, bins, dtype=dtype, groups=groups)
    assert_same(got, ref_bins(x, groups, bins))


@pytest.mark.parametrize("seed", range(8))
def test_random_category_ranks(seed, dtype):
    rng = np.random.default_rng(100 + seed)
    groups = int(rng.choice([1, 2, 6, 33, 90]))
    steps = int(rng.integers(1, 12))
    c, x = random_panel(rng, dtype, groups, steps)
    if groups > 1:  # a single series takes its own path (tested above)
        assert_same(across("neutralize", c, x, dtype=dtype, groups=groups), ref_neutralize(c, x, groups))
    assert_same(across("group_rank", c, x, dtype=dtype, groups=groups), ref_group_rank(c, x, groups))


@pytest.mark.parametrize("seed", range(8))
def test_random_zscores(seed, dtype):
    rng = np.random.default_rng(200 + seed)
    groups = int(rng.choice([6, 33, 90, 150]))
    steps = int(rng.integers(3, 12))
    c, x = random_panel(rng, dtype, groups, steps, inf_share=0.002)
    expected = ref_cc_zscore(x, groups)
    assert_mostly_numbers(expected[~np.isnan(x)])
    assert_same(across("cc_zscore", x, dtype=dtype, groups=groups), expected)
    expected = ref_group_zscore(c, x, groups)
    assert np.isfinite(expected).any()
    assert_same(across("group_zscore", c, x, dtype=dtype, groups=groups), expected)


def test_wide_panel_zscore(dtype):
    """cc_zscore sums a block's steps side by side instead of step by step: the same sums, also
    for steps of zero variance, of one valid value and with an infinity, and a short last block."""
    groups, steps = 2500, 55
    _, x = random_panel(np.random.default_rng(12), dtype, groups, steps, inf_share=0)
    by_step = x.reshape(groups, steps)  # a view: column t is step t
    by_step[:, 3] = 4.5
    by_step[1:, 20] = nan
    by_step[7, 40] = -inf
    by_step[::2, 50] = nan
    expected = ref_cc_zscore(x, groups)
    assert_mostly_numbers(expected[~np.isnan(x)])
    assert_same(across("cc_zscore", x, dtype=dtype, groups=groups), expected)


@pytest.mark.parametrize("ties", [False, True])
@pytest.mark.parametrize("groups", [600, 2100])  # wide cross-sections sort on wider digits
def test_large_cross_sections(groups, ties, dtype):
    rng = np.random.default_rng(groups)
    c, x = random_panel(rng, dtype, groups, 2, ties)
    assert_same(across("cc_rank", x, dtype=dtype, groups=groups), ref_cc_rank(x, groups))
    assert_same(across("bins", x, 7, dtype=dtype, groups=groups), ref_bins(x, groups, 7))
    assert_same(across("group_rank", c, x, dtype=dtype, groups=groups), ref_group_rank(c, x, groups))
    assert_same(across("neutralize", c, x, dtype=dtype, groups=groups), ref_neutralize(c, x, groups))


# ---- the accurate arithmetic of the array face (stable=True) ----------------------------------


def exact_zscores(values):
    """(x - mean) / sd of every value, in exact arithmetic over the float values, rounded once."""
    from exact_stats import _centred, _dec

    d, _ = _centred(values)  # n·x - Σx, integers over one denominator that cancels below
    n, s2 = len(d), sum(t * t for t in d)
    if s2 == 0:
        return [0.0] * n
    scale = _dec(n - 1).sqrt() / _dec(s2).sqrt()
    return [float(_dec(t) * scale) for t in d]


def _cents(level, count, seed):
    return level + np.round(np.random.default_rng(seed).uniform(-100, 100, count)) / 100


# Time steps of one panel of 8 instruments: levels near 1e6 with cent moves (the one-pass sums
# lose every digit there), float32 prices and returns of small spread, a bad tick as the first
# value (its sums are summed again about the mean), a constant cross-section.
ACCURATE_STEPS = [
    [100, 100.05, 99.95, 100, 100.1, 99.9, 100, 100],
    list(_cents(1e6, 8, 1)),
    [0.0, *_cents(1e6, 7, 2)],
    list(3e-4 * np.random.default_rng(3).standard_normal(8)),
    [1.1] * 8,
    [nan, 2.5, 2.5, nan, 2.5, 2.5, 2.5, 2.5],
    [7.25, *_cents(1e4, 6, 4), nan],
]


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_accurate_zscores_against_exact_arithmetic(dtype):
    import veva

    panel = np.array(ACCURATE_STEPS, dtype=dtype).T.copy()  # instruments x steps
    category = np.tile([[1.0], [2.0]], (4, panel.shape[1]))  # two interleaved categories
    bound = 1e-12 if dtype == np.float64 else 1e-5
    results = {
        "cc_zscore": veva.cc_zscore(panel, stable=True),
        "group_zscore": veva.group_zscore(category, panel, stable=True),
    }
    for name, got in results.items():
        for t in range(panel.shape[1]):
            members = [np.arange(8)] if name == "cc_zscore" else [np.arange(0, 8, 2), np.arange(1, 8, 2)]
            for rows in members:
                kept = [i for i in rows if panel[i, t] == panel[i, t]]
                exact = exact_zscores([panel[i, t] for i in kept])
                for i, z in zip(kept, exact):
                    # Equal values give exactly 0; any spread, however small, gives z-scores.
                    assert abs(got[i, t] - z) <= bound * max(abs(z), 1.0), (name, t, i, got[i, t], z)
                    assert (got[i, t] == 0) == (z == 0), (name, t, i)


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_plain_zscores_stay_the_flat_face(dtype):
    import veva

    panel = np.array(ACCURATE_STEPS, dtype=dtype).T.copy()
    category = np.tile([[1.0], [2.0]], (4, panel.shape[1]))
    for name, args in [("cc_zscore", (panel,)), ("group_zscore", (category, panel))]:
        flat = across(name, *(a.ravel() for a in args), dtype=dtype, groups=8)
        assert_same(getattr(veva, name)(*args, stable=False).ravel(), flat)


@pytest.mark.parametrize("stable, ddof", [(True, 1), (False, 1), (True, 0)])
@pytest.mark.parametrize("steps", [1, 3, 15])
def test_cc_zscore_of_a_few_steps_equals_their_steps_in_a_long_panel(stable, ddof, steps, dtype):
    """Panels shorter than a block of steps take a path of their own: the same bits as their steps
    inside a long panel (cent prices, NaN, a far first value, a constant step, near 1e6)."""
    import veva

    rng = np.random.default_rng(steps)
    x = np.round(20 + np.cumsum(rng.normal(0, 0.3, (37, 40)), axis=1), 2)
    x[rng.random(x.shape) < 0.1] = np.nan
    x[0, 5] = 1e4  # a first value far from its step's mean: the step is summed again about its mean
    x[:, 7] = 21.5  # a constant step
    x[:, 9] = np.nan  # no value
    x[3:, 11] = np.nan  # a single value
    x[:, 12] = 1e6 + np.round(rng.normal(0, 0.01, 37), 2)
    x = x.astype(dtype)
    whole = veva.cc_zscore(x, stable=stable, ddof=ddof)
    for t0 in range(0, 40 - steps, 4):
        part = veva.cc_zscore(np.ascontiguousarray(x[:, t0:t0 + steps]), stable=stable, ddof=ddof)
        np.testing.assert_array_equal(part.view(f"u{x.itemsize}"), whole[:, t0:t0 + steps].view(f"u{x.itemsize}"))
