#pragma once
// Cross-sectional rank percentage and bin labels: each value's place in the value order of the
// G values of its time step.
#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>

#include "veva/cross_section.hpp"
#include "veva/frame.hpp"
#include "veva/value_order.hpp"

namespace veva {

namespace detail {

// Rank among the step's valid values (equal values share their average rank, or their lowest,
// their highest, or take them in series order as `ties` asks), divided by their number (or as
// `norm` asks); NaN for NaN.
template <std::floating_point T>
void cc_rank_step(ValueSort<T>& sort, std::span<T> out, std::span<const T> x, Ties ties, Norm norm) {
    sort.clear();
    for (std::size_t i = 0; i < x.size(); ++i) sort.add_value(x[i], i);
    auto sorted = sort.sort();
    std::size_t nans = 0;
    for (; nans < sorted.size() && sorted[nans].key == nan_key; ++nans) out[sorted[nans].position] = NaN<T>;
    const auto valid = sorted.subspan(nans);
    const std::size_t m = valid.size();
    for_each_tie_run(valid, [&](std::size_t g, std::size_t o) {
        if (ties == Ties::first) {
            for (std::size_t i = g; i < o; ++i)
                out[valid[i].position] = scaled_rank(static_cast<T>(i + 1), m, norm, Norm::pct);
            return;
        }
        const T shared = ties == Ties::min ? static_cast<T>(g + 1) : ties == Ties::max ? static_cast<T>(o)
                                                                                       : mean_rank<T>(g, o);
        const T rank = scaled_rank(shared, m, norm, Norm::pct);
        for (std::size_t i = g; i < o; ++i) out[valid[i].position] = rank;
    });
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
        panel, r, [] { return ValueSort<T>{}; },
        [ties, norm](ValueSort<T>& sort, std::span<T> out, std::span<const T> x) {
            detail::cc_rank_step(sort, out, x, ties, norm);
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
