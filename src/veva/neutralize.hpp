#pragma once
// Category neutralisation: at every time step each value minus the mean of its category, the
// residuals then ranked across the whole cross-section and scaled to [0, 1].
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>

#include "veva/cross_section.hpp"
#include "veva/group.hpp"
#include "veva/value_order.hpp"

namespace veva {

namespace detail {

template <std::floating_point T>
void neutralize_step(ValueSort<T>& sort, std::span<T> out, std::span<const T> category, std::span<const T> x) {
    std::fill(out.begin(), out.end(), NaN<T>);
    collect_by_category(sort, category, x);
    const auto entries = sort.sort();  // stable: each category's members stay in series order
    const std::size_t k = entries.size();
    if (k == 0) return;
    if (k == 1) {
        out[entries[0].index] = T(0.5);
        return;
    }
    // The residual list keeps the order of the entries, so each entry's key becomes the key of
    // its residual in place (a run's keys are rewritten only after the run has been measured).
    // A residual is NaN only where a category holds an infinity.
    for_each_category_run(entries, [&](std::size_t first, std::size_t end) {
        const auto members = entries.subspan(first, end - first);
        T sum = 0;
        for (const auto& m : members) sum += x[m.index];
        const T mean = sum / static_cast<T>(members.size());
        for (auto& m : members) m.key = order_key(x[m.index] - mean);
    });
    const auto residuals = sort.sort();
    const T last_position = static_cast<T>(k - 1);
    for_each_tie_run(residuals, [&](std::size_t g, std::size_t o) {
        const T rank = (mean_rank<T>(g, o) - T(1)) / last_position;
        for (std::size_t i = g; i < o; ++i) out[residuals[i].index] = rank;
    });
}

// With one series every position is its own cross-section: 0.5 where both values are valid.
// No pre-fill and no start: only the bound from `end` applies, and positions past it keep what
// `r` held before.
template <std::floating_point T>
void neutralize_one_series(const Context& ctx, std::span<T> r, std::span<const T> category, std::span<const T> x) {
    const auto len = static_cast<std::int64_t>(r.size());
    const std::int64_t n = ctx.end == 0 ? len : ctx.end > 0 ? std::min<std::int64_t>(ctx.end, len) : len + ctx.end;
    for (std::int64_t i = 0; i < n; ++i) r[i] = is_valid(x[i]) && is_valid(category[i]) ? T(0.5) : NaN<T>;
}

}  // namespace detail

template <std::floating_point T>
Status ta_neutralize(const Context& ctx, std::span<T> r, std::span<const T> category, std::span<const T> input) {
    if (auto err = check_lengths(r, input, category)) return err;
    const Panel panel = panel_of(ctx, r.size());
    if (auto err = check_whole_series(panel, r.size())) return err;
    if (panel.groups == 1) {
        detail::neutralize_one_series(ctx, r, category, input);
        return {};
    }
    run_cross_sections(panel, r, [] { return ValueSort<T>{}; }, detail::neutralize_step<T>, category, input);
    return {};
}

}  // namespace veva
