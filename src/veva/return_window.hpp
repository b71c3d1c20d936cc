#pragma once
// The windows of the return statistics (beta, alpha, sharpe). Without FLAG_SKIP_NAN they use
// the positional window, partial windows near the start of the series included (n = i + 1)
// unless FLAG_STRICT is set. With FLAG_SKIP_NAN they do not keep a valid-value window: at
// every position they scan backwards from i towards position 0 of the series (not stopping at
// s) and sum the last p valid entries afresh, newest first. The array face's observed window
// (min_periods) runs the valid-value drivers with their window object instead.
//
// The entries are single values (Values) or pairs (Pairs, pair_window.hpp). Accumulators are
// those of the matching driver: enter/leave/value(n) for values, enter/leave/value(n, a_i, b_i)
// for pairs; value gives NaN for fewer than two entries.
#include <cstddef>
#include <span>

#include "veva/frame.hpp"
#include "veva/infinities.hpp"
#include "veva/anchored_block.hpp"
#include "veva/pair_window.hpp"
#include "veva/rolling.hpp"

namespace veva {

template <class T>
struct Values {
    std::span<const T> x;

    bool valid(std::size_t j) const { return is_valid(x[j]); }
};

template <class Acc, class T, class Held>
void enter_entry(Acc& acc, const Values<T>& in, std::size_t j, Held& held) {
    acc.enter(held.enter(in.x[j]));
}
template <class Acc, class T, class Held>
void enter_entry(Acc& acc, const Pairs<T>& in, std::size_t j, Held& held) {
    acc.enter(held.enter(in.a[j]), held.enter(in.b[j]));
}
template <class Acc, class T>
T entry_value(const Acc& acc, const Values<T>&, std::size_t n, std::size_t) {
    return acc.value(n);
}
template <class Acc, class T>
T entry_value(const Acc& acc, const Pairs<T>& in, std::size_t n, std::size_t i) {
    return acc.value(n, in.a[i], in.b[i]);
}
// The inputs' elements at j, and their first elements.
template <class T>
std::array<T, 1> entry_at(const Values<T>& in, std::size_t j) {
    return {in.x[j]};
}
template <class T>
std::array<T, 2> entry_at(const Pairs<T>& in, std::size_t j) {
    return {in.a[j], in.b[j]};
}
template <class T>
std::array<const T*, 1> entry_inputs(const Values<T>& in) {
    return {in.x.data()};
}
template <class T>
std::array<const T*, 2> entry_inputs(const Pairs<T>& in) {
    return {in.a.data(), in.b.data()};
}

template <bool strict, class T, class Acc>
void roll_entries(std::span<T> r, const Values<T>& in, Range rg, std::size_t p, Acc acc) {
    roll_positional<strict>(r, in.x, rg, p, acc);
}
template <bool strict, class T, class Acc>
void roll_entries(std::span<T> r, const Pairs<T>& in, Range rg, std::size_t p, Acc acc) {
    roll_pairs_positional<strict>(r, in, rg, p, acc);
}

// At each valid i in [s, e): fresh sums over the last p valid entries of 0 .. i. Not strict:
// fewer entries are accepted when the scan reaches position 0 first. Strict: only when the p
// positions ending at i are all valid (they may lie before s).
//
// With the accurate sums (`anchored`) the entries enter as their deviations from the current entry
// (a value of the window), so that the sums measure the window's spread, not its level.
template <bool strict, class T, class Acc, class Entries, bool anchored = false>
void scan_back(std::span<T> r, const Entries in, Range rg, std::size_t p) {
    for (std::size_t i = rg.s; i < rg.e; ++i) {
        if (!in.valid(i)) continue;
        if (strict && i + 1 < p) continue;  // fewer than p positions up to i: no scan can fill
        Acc acc{};
        Held<InfinityRule::Nan> held;  // an infinite entry: no value
        auto at = entry_at(in, i);
        for (T& a : at) a = is_infinite(a) ? T(0) : a;  // as the sums read it
        std::size_t n = 0;
        for (std::size_t j = i + 1; j-- > 0 && n < p;) {
            if (in.valid(j)) {
                if constexpr (anchored) {
                    auto e = entry_at(in, j);
                    for (std::size_t q = 0; q < e.size(); ++q) e[q] = held.enter(e[q]) - at[q];
                    std::apply([&](auto... d) { acc.enter(d...); }, e);
                } else {
                    enter_entry(acc, in, j, held);
                }
                ++n;
            } else if constexpr (strict) {
                break;  // an invalid entry inside the last p positions: no output
            }
        }
        if (!strict || n == p)
            r[i] = held.template result<T>([&] {
                if constexpr (anchored) return anchored_result(acc, n, entry_at(in, i), at);
                else return entry_value(acc, in, n, i);
            });
    }
}

// The observed window (Range::min_count) of values or of pairs: the valid-value drivers with the
// window object that follows the range's rule.
template <class T, class Acc>
void roll_observed(std::span<T> r, const Values<T>& in, Range rg, std::size_t p, Acc acc) {
    roll_valid<false>(r, in.x, rg, p, acc);
}
template <class T, class Acc>
void roll_observed(std::span<T> r, const Pairs<T>& in, Range rg, std::size_t p, Acc acc) {
    roll_pairs_valid<false>(r, in, rg, p, acc);
}

// One series of a return statistic, in the window mode the flags (or the range) select.
// With the accurate sums (`accurate`, Acc<V> for lane vectors too), the observed window runs the
// accurate block of one series.
template <template <class> class Acc, bool accurate, class T, class Entries>
void return_stat_series(const Context& ctx, std::span<T> r, const Entries& in, Range rg, std::size_t p) {
    if (rg.min_count != 0) {
        if constexpr (accurate)
            block_anchored<AccurateWindow::valid, T, sizeof(T), Acc>(r.data(), entry_inputs(in), 1, rg, false, p, nullptr);
        else roll_observed(r, in, rg, p, Acc<T>{});
        return;
    }
    with_window_mode(ctx, [&]<bool skip_nan, bool strict>() {
        if constexpr (skip_nan) scan_back<strict, T, Acc<T>, Entries, accurate>(r, in, rg, p);
        else roll_entries<strict>(r, in, rg, p, Acc<T>{});
    });
}

}  // namespace veva
