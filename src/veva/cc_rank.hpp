#pragma once
// Cross-sectional rank percentage and bin labels: each value's place in the value order of the
// G values of its time step.
#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "veva/cross_section.hpp"
#include "veva/frame.hpp"
#include "veva/value_order.hpp"

namespace veva {

namespace detail {

// A task's workspace for the ranks of its cross-sections: the order keys of a step, its valid
// positions in value order, and the scaled ranks 1 .. m of the last count m of valid values
// (the same for every step without NaN, so each is divided once per task).
template <std::floating_point T>
struct CrossRanks {
    std::vector<OrderKey<T>> keys;
    ShortKeySort<OrderKey<T>> order;
    std::vector<T> scaled;  // scaled[i]: rank i + 1 of `scaled.size()` values, as `norm` asks
};

// Rank among the step's valid values (equal values share their average rank, or their lowest,
// their highest, or take them in series order as `ties` asks), divided by their number (or as
// `norm` asks); NaN for NaN.
template <std::floating_point T>
void cc_rank_step(CrossRanks<T>& work, std::span<T> out, std::span<const T> x, Ties ties, Norm norm) {
    using K = OrderKey<T>;
    const std::size_t n = x.size();
    work.keys.resize(n);
    K* keys = work.keys.data();
    auto& order = work.order;
    order.clear();
    K lo = std::numeric_limits<K>::max(), hi = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const K key = value_key(x[i]);
        keys[i] = key;
        if (key == static_cast<K>(nan_key)) {
            out[i] = NaN<T>;
            continue;
        }
        lo = std::min(lo, key);
        hi = std::max(hi, key);
        order.add(static_cast<std::uint32_t>(i));
    }
    const std::size_t m = order.size();
    if (m == 0) return;
    const std::span<const std::uint64_t> sorted = order.sort(keys, lo, hi);
    if (work.scaled.size() != m) {
        work.scaled.resize(m);
        for (std::size_t i = 0; i < m; ++i) work.scaled[i] = scaled_rank(static_cast<T>(i + 1), m, norm, Norm::pct);
    }
    const T* scaled = work.scaled.data();
    using Order = ShortKeySort<K>;
    for (std::size_t g = 0; g < m;) {
        std::size_t o = g + 1;
        while (o < m && Order::same_short_key(sorted[o], sorted[g])) ++o;
        if (o == g + 1) {  // a key of its own: every tie rule gives rank g + 1
            out[Order::position(sorted[g])] = scaled[g];
            g = o;
            continue;
        }
        const auto run = sorted.subspan(g, o - g);
        for_each_tie_run(run.size(), [&](std::size_t i) { return keys[Order::position(run[i])]; },
                         [&](std::size_t a, std::size_t b) {
                             const std::size_t first = g + a, end = g + b;
                             if (ties == Ties::first) {
                                 for (std::size_t i = first; i < end; ++i) out[Order::position(sorted[i])] = scaled[i];
                                 return;
                             }
                             const T rank = ties == Ties::min   ? scaled[first]
                                            : ties == Ties::max ? scaled[end - 1]
                                                                : scaled_rank(mean_rank<T>(first, end), m, norm, Norm::pct);
                             for (std::size_t i = first; i < end; ++i) out[Order::position(sorted[i])] = rank;
                         });
        g = o;
    }
}

// Label from the average 0-based position of the value's tie run among all G entries, NaN
// entries included (they come first, so they push the labels of the numbers up).
template <std::floating_point T>
void bins_step(ValueSort<T>& sort, std::span<T> out, std::span<const T> x, std::uint64_t bins) {
    sort.clear();
    for (std::size_t i = 0; i < x.size(); ++i) sort.add_value(x[i], i);
    const auto sorted = sort.sort();
    const T B = static_cast<T>(bins);
    const T G = static_cast<T>(x.size());
    const T last_label = static_cast<T>(bins - 1);
    for_each_tie_run(sorted, [&](std::size_t g, std::size_t o) {
        T label = NaN<T>;
        if (sorted[g].key != nan_key) {
            const T position = mean_rank<T>(g, o) - T(1);
            label = std::floor(position * B / G);
            if (label >= B) label = last_label;
        }
        for (std::size_t i = g; i < o; ++i) out[sorted[i].position] = label;
    });
}

}  // namespace detail

template <std::floating_point T>
Status ta_cc_rank(const Context& ctx, std::span<T> r, std::span<const T> input) {
    if (auto err = check_lengths(r, input)) return err;
    if (group_count(ctx) == 1) {
        // One series: every valid value is alone in its cross-section.
        const T alone = scaled_rank(T(1), 1, ctx.variant.norm, Norm::pct);
        run_series(
            ctx, r,
            [alone](std::span<T> rs, Range rg, std::span<const T> xs) {
                for (std::size_t i = rg.s; i < rg.e; ++i) rs[i] = is_valid(xs[i]) ? alone : T(0);
            },
            input);
        return {};
    }
    const Panel panel = panel_of(ctx, r.size());
    if (auto err = check_whole_series(panel, r.size())) return err;
    const Ties ties = ctx.variant.ties;
    const Norm norm = ctx.variant.norm;
    run_cross_sections(
        panel, r, [] { return detail::CrossRanks<T>{}; },
        [ties, norm](detail::CrossRanks<T>& work, std::span<T> out, std::span<const T> x) {
            detail::cc_rank_step(work, out, x, ties, norm);
        },
        input);
    return {};
}

template <std::floating_point T>
Status ta_bins(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t bins) {
    if (auto err = check_lengths(r, input)) return err;
    const Panel panel = panel_of(ctx, r.size());
    if (auto err = check_whole_series(panel, r.size())) return err;
    if (bins == 0) {
        std::fill(r.begin(), r.end(), T(0));
        return {};
    }
    run_cross_sections(
        panel, r, [] { return ValueSort<T>{}; },
        [bins](ValueSort<T>& sort, std::span<T> out, std::span<const T> x) { detail::bins_step(sort, out, x, bins); },
        input);
    return {};
}

}  // namespace veva
