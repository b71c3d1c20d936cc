"""Plain-Python references of the windows over entries: single values or pairs of series.

An entry at position j is the tuple of the inputs' values there; it is valid when none of them
is NaN (a pair with one NaN is invalid as a whole). An infinite value of a valid entry enters as 0,
and a window holding one has no value (Held). Accumulators take the entry's values:
enter(*entry), leave(*entry), value(n, *current_entry), computing with NumPy scalars of the
element type.
"""

from __future__ import annotations

from reference import SKIP_NAN, STRICT, Held, is_valid, run_frame


def entry_validity(inputs, n):
    return [all(is_valid(x[j]) for x in inputs) for j in range(n)]


def entry_rolling_reference(acc_factory, r, inputs, periods, flags=0, start=0, end=0, groups=0, partial=True):
    """Running-sum windows over entries, stated by membership.

    After step i the window holds: positional, the valid entries of max(0, i - p + 1) .. i;
    valid-value, the last p valid entries of s .. i. The sums replay that: the entering entry is
    added first, then every entry that is no longer held leaves, in position order.
    partial=False: the positional window yields output only from i = p - 1 on, strict or not.
    """
    strict, skip = bool(flags & STRICT), bool(flags & SKIP_NAN)

    def series(rs, s, e, *xs):
        ok = entry_validity(xs, len(rs))
        entry = lambda j: tuple(x[j] for x in xs)

        def members(i):
            if skip:
                held = [j for j in range(s, i + 1) if ok[j]]
                return held[max(0, len(held) - periods) :] if periods else []
            return [j for j in range(max(0, i - periods + 1), i + 1) if ok[j]]

        acc, infinities = acc_factory(), Held()
        held = [] if skip else members(s - 1)  # the positional warm-up before s
        for j in held:
            acc.enter(*map(infinities.enter, entry(j)))
        for i in range(s, e):
            now = members(i)
            if ok[i]:
                acc.enter(*map(infinities.enter, entry(i)))
            for j in sorted((set(held) | ({i} if ok[i] else set())) - set(now)):
                acc.leave(*map(infinities.leave, entry(j)))
            held = now
            if not ok[i]:
                continue
            last_p = range(i - periods + 1, i + 1)
            if skip:
                if strict and not (i - periods + 1 >= s and all(ok[j] for j in last_p)):
                    continue
                n = periods if strict else len(now)
            else:
                if not all(ok[j] for j in range(max(0, i - periods + 1), i + 1)):
                    continue
                if (strict or not partial) and i < periods - 1:
                    continue
                n = periods if strict or not partial else min(i + 1, periods)
            if not infinities.any():
                rs[i] = acc.value(n, *entry(i))

    return run_frame(series, r, *inputs, start=start, end=end, groups=groups)


def scan_back_reference(acc_factory, r, inputs, periods, flags=0, start=0, end=0, groups=0):
    """The backward scan: fresh sums over the last p valid entries of 0 .. i, newest first."""
    strict = bool(flags & STRICT)

    def series(rs, s, e, *xs):
        ok = entry_validity(xs, len(rs))
        for i in range(s, e):
            if not ok[i]:
                continue
            collected = [j for j in range(i, -1, -1) if ok[j]][:periods]
            passed_invalid = not all(ok[collected[-1] : i + 1])
            if strict and (len(collected) != periods or passed_invalid):
                continue
            acc, infinities = acc_factory(), Held()
            for j in collected:
                acc.enter(*(infinities.enter(x[j]) for x in xs))
            if not infinities.any():
                rs[i] = acc.value(len(collected), *(x[i] for x in xs))

    return run_frame(series, r, *inputs, start=start, end=end, groups=groups)



def random_layout(rng, flags):
    """Array length and context for a randomized comparison: up to three series of 6 to 20
    positions (and a short remainder series now and then), the range often the whole series."""
    groups = int(rng.integers(0, 4))
    n = (groups or 1) * int(rng.integers(6, 21)) + int(rng.integers(0, 2))
    start = int(rng.integers(-8, 8)) if rng.random() < 0.5 else 0
    end = int(rng.integers(-5, 12)) if rng.random() < 0.4 else 0
    return n, dict(start=start, end=end, groups=groups, flags=flags)
