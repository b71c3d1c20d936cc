#pragma once
// Rank and z-score within category groups: at every time step the entries whose category and
// value are both valid are grouped by equal category value, and each value is ranked or
// standardised among the values of its category.
#include <cmath>
#include <concepts>
#include <cstddef>
#include <limits>
#include <span>

#include "veva/cross_section.hpp"
#include "veva/value_order.hpp"

namespace veva {

namespace detail {

// Collects the entries whose category and value are both valid, keyed by category.
template <std::floating_point T>
void collect_by_category(ValueSort<T>& sort, std::span<const T> category, std::span<const T> x) {
    sort.clear();
    for (std::size_t i = 0; i < x.size(); ++i)
        if (is_valid(category[i]) && is_valid(x[i])) sort.add_value(category[i], i);
}

// Calls run(first, end) for every category run [first, end) of entries sorted by category (the
// categories are valid, so their tie runs are exactly the runs of equal categories).
template <class Entries, class Run>
void for_each_category_run(const Entries& sorted, Run&& run) {
    for_each_tie_run(sorted, run);
}

template <std::floating_point T>
void group_rank_step(ValueSort<T>& sort, std::span<T> out, std::span<const T> category, std::span<const T> x) {
    std::fill(out.begin(), out.end(), NaN<T>);
    collect_by_category(sort, category, x);
    // Sorting by value and then, stably, by category orders by category, then by value.
    for (auto& entry : sort.entries()) entry.key = order_key(x[entry.index]);
    sort.sort();
    for (auto& entry : sort.entries()) entry.key = order_key(category[entry.index]);
    const auto sorted = sort.sort();

    for_each_category_run(sorted, [&](std::size_t first, std::size_t end) {
        const std::size_t size = end - first;
        if (size == 1) {
            out[sorted[first].index] = T(0.5);
            return;
        }
        const auto members = sorted.subspan(first, size);
        const T v = static_cast<T>(size);
        auto value_key = [&](std::size_t i) { return order_key(x[members[i].index]); };
        for_each_tie_run(size, value_key, [&](std::size_t g, std::size_t o) {
            const T rank = mean_rank<T>(g, o) / v;
            for (std::size_t i = g; i < o; ++i) out[members[i].index] = rank;
        });
    });
}

template <std::floating_point T>
void group_zscore_step(ValueSort<T>& sort, std::span<T> out, std::span<const T> category, std::span<const T> x) {
    std::fill(out.begin(), out.end(), NaN<T>);
    collect_by_category(sort, category, x);
    const auto sorted = sort.sort();  // stable: each category's members stay in series order

    for_each_category_run(sorted, [&](std::size_t first, std::size_t end) {
        const std::size_t count = end - first;
        if (count < 2) return;
        const auto members = sorted.subspan(first, count);
        T sum = 0, sum_sq = 0;
        for (const auto& m : members) {
            const T v = x[m.index];
            sum += v;
            sum_sq += v * v;
        }
        const T n = static_cast<T>(count);
        const T var = (sum_sq - sum * sum / n) / static_cast<T>(count - 1);
        // No test for a negative variance: one below -epsilon gives NaN through the square root.
        if (std::abs(var) < std::numeric_limits<T>::epsilon()) {
            for (const auto& m : members) out[m.index] = T(0);
            return;
        }
        const T mean = sum / n;
        const T sd = std::sqrt(var);
        for (const auto& m : members) out[m.index] = (x[m.index] - mean) / sd;
    });
}

}  // namespace detail

template <std::floating_point T>
Status ta_group_rank(const Context& ctx, std::span<T> r, std::span<const T> category, std::span<const T> input) {
    if (auto err = check_lengths(r, input, category)) return err;
    const Panel panel = panel_of(ctx, r.size());
    if (auto err = check_whole_series(panel, r.size())) return err;
    run_cross_sections(panel, r, [] { return ValueSort<T>{}; }, detail::group_rank_step<T>, category, input);
    return {};
}

template <std::floating_point T>
Status ta_group_zscore(const Context& ctx, std::span<T> r, std::span<const T> category, std::span<const T> input) {
    if (auto err = check_lengths(r, input, category)) return err;
    const Panel panel = panel_of(ctx, r.size());
    if (auto err = check_whole_series(panel, r.size())) return err;
    run_cross_sections(panel, r, [] { return ValueSort<T>{}; }, detail::group_zscore_step<T>, category, input);
    return {};
}

}  // namespace veva
