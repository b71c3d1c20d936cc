#pragma once
// The windows of the return statistics (beta, alpha, sharpe). Without FLAG_SKIP_NAN they use
// the positional window of the rolling drivers, partial windows near the start of the series
// included (n = i + 1) unless FLAG_STRICT is set. With FLAG_SKIP_NAN they do not keep a
// valid-value window: at every position they scan backwards from i towards position 0 of the
// series (not stopping at s) and sum the last p valid entries afresh, newest first.
//
// The entries are single values (Values) or pairs (Pairs, pair_window.hpp). Accumulators are
// those of the matching driver: enter/leave/value(n) for values, enter/leave/value(n, a_i, b_i)
// for pairs; value gives NaN for fewer than two entries.
#include <cstddef>
#include <span>
#include <string>

#include "veva/error.hpp"
#include "veva/frame.hpp"
#include "veva/pair_window.hpp"
#include "veva/rolling.hpp"

namespace veva {

template <class T>
struct Values {
    std::span<const T> x;

    bool valid(std::size_t j) const { return is_valid(x[j]); }
};

template <class Acc, class T>
void enter_entry(Acc& acc, const Values<T>& in, std::size_t j) {
    acc.enter(in.x[j]);
}
template <class Acc, class T>
void enter_entry(Acc& acc, const Pairs<T>& in, std::size_t j) {
    acc.enter(in.a[j], in.b[j]);
}
template <class Acc, class T>
T entry_value(const Acc& acc, const Values<T>&, std::size_t n, std::size_t) {
    return acc.value(n);
}
template <class Acc, class T>
T entry_value(const Acc& acc, const Pairs<T>& in, std::size_t n, std::size_t i) {
    return acc.value(n, in.a[i], in.b[i]);
}

// At each valid i in [s, e): fresh sums over the last p valid entries of 0 .. i. Not strict:
// fewer entries are accepted when the scan reaches position 0 first. Strict: only when the p
// positions ending at i are all valid (they may lie before s).
template <bool strict, class T, class Acc, class Entries>
void scan_back(std::span<T> r, const Entries& in, Range rg, std::size_t p) {
    for (std::size_t i = rg.s; i < rg.e; ++i) {
        if (!in.valid(i)) continue;
        if (strict && i + 1 < p) continue;  // fewer than p positions up to i: no scan can fill
        Acc acc{};
        std::size_t n = 0;
        for (std::size_t j = i + 1; j-- > 0 && n < p;) {
            if (in.valid(j)) {
                enter_entry(acc, in, j);
                ++n;
            } else if constexpr (strict) {
                break;  // an invalid entry inside the last p positions: no output
            }
        }
        if (!strict || n == p) r[i] = entry_value(acc, in, n, i);
    }
}

// The entries of one series: its values, or the pairs of its two inputs.
template <class T>
Values<T> entries_of(std::span<const T> x) {
    return {x};
}
template <class T>
Pairs<T> entries_of(std::span<const T> a, std::span<const T> b) {
    return {a, b};
}

// Every series of a return statistic over one input or a pair, in the window mode the flags
// select: the positional window on the rolling drivers, the backward scan when skipping NaNs.
template <template <class> class Acc, class T, class... In>
void run_return_stat(const Context& ctx, std::span<T> r, std::size_t p, std::span<const In>... inputs) {
    with_window_mode(ctx, [&]<bool skip_nan, bool strict>() {
        if constexpr (skip_nan) {
            run_series(ctx, r, [&](std::span<T> rs, Range rg, auto... xs) {
                scan_back<strict, T, Acc<T>>(rs, entries_of(xs...), rg, p);
            }, inputs...);
        } else if constexpr (sizeof...(In) == 2) {
            run_pairs_positional<Acc, strict>(ctx, r, inputs..., p);
        } else {
            roll_frame<Acc, false, strict>(ctx, r, inputs..., p);
        }
    });
}

// "beta requires periods >= 2, got 1"
inline Status check_periods(const char* kernel, std::size_t periods, std::size_t least) {
    if (periods >= least) return {};
    return Error::invalid_period(std::string(kernel) + " requires periods >= " + std::to_string(least) + ", got " +
                                 std::to_string(periods));
}

}  // namespace veva
