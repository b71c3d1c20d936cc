#pragma once
// The operators of formulaic factors that the array face adds to the indicators: differences
// over time (delta), the residual of the time regression (resi), and two cross-sectional ones,
// scaling to a total absolute size (scale) and removing each category's mean (demean).
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "veva/cross_section.hpp"
#include "veva/elementwise.hpp"
#include "veva/frame.hpp"
#include "veva/group.hpp"
#include "veva/shift.hpp"
#include "veva/slope.hpp"

namespace veva {

namespace detail {

// r = input - r over every series, on the pool: the step that turns a shifted value into a
// difference and a fitted value into a residual (NaN where either is NaN).
template <std::floating_point T>
void input_minus_result(const Context& ctx, std::span<T> r, std::span<const T> input) {
    const SeriesSplit split = split_series(ctx, r.size());
    for_each_series(split, [&](std::size_t k) {
        const std::size_t offset = split.offset(k);
        map_lanes(r.data() + offset, split.size(k), [](auto x, auto other) { return x - other; },
                  input.data() + offset, static_cast<const T*>(r.data() + offset));
    });
}

// x·a / Σ|x| over the step's valid values (NaN stays NaN; an all-zero step gives NaN, 0/0).
template <std::floating_point T>
void scale_step(T a, std::span<T> out, std::span<const T> x) {
    T total = 0;
    for (const T v : x)
        if (is_valid(v)) total += std::abs(v);
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = x[i] * a / total;
}

// The mean of each category's values at one step, in two passes: the plain mean m, then m plus
// the mean of the deviations from m, which carries what the first sum lost to rounding.
template <std::floating_point T>
struct DemeanWork {
    CategoryIds<OrderKey<T>> ids;
    std::vector<std::uint32_t> id_of;
    std::vector<std::size_t> count;
    std::vector<T> sum, mean;
};

template <std::floating_point T>
void demean_step(DemeanWork<T>& work, std::span<T> out, std::span<const T> category, std::span<const T> x) {
    const std::size_t n = x.size();
    constexpr std::uint32_t none = decltype(work.ids)::none;
    work.ids.start(n);
    work.id_of.resize(n);
    work.count.clear();
    work.sum.clear();
    for (std::size_t i = 0; i < n; ++i) {
        if (!is_kept(category[i], x[i])) {
            work.id_of[i] = none;
            continue;
        }
        const std::uint32_t id = work.ids.id(value_key(category[i]));
        if (id == work.count.size()) {
            work.count.push_back(0);
            work.sum.push_back(T(0));
        }
        work.id_of[i] = id;
        ++work.count[id];
        work.sum[id] += x[i];
    }
    const std::size_t categories = work.count.size();
    work.mean.resize(categories);
    for (std::size_t id = 0; id < categories; ++id) {
        work.mean[id] = work.sum[id] / static_cast<T>(work.count[id]);
        work.sum[id] = T(0);
    }
    for (std::size_t i = 0; i < n; ++i)
        if (const std::uint32_t id = work.id_of[i]; id != none) work.sum[id] += x[i] - work.mean[id];
    for (std::size_t id = 0; id < categories; ++id)  // an infinite mean keeps its first pass
        if (std::isfinite(work.mean[id])) work.mean[id] += work.sum[id] / static_cast<T>(work.count[id]);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t id = work.id_of[i];
        out[i] = id == none ? NaN<T> : x[i] - work.mean[id];
    }
}

}  // namespace detail

// x minus the shifted x of `ref` (the same window rules: positions, or valid values with skip_nan).
template <std::floating_point T>
Status ta_delta(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    if (auto err = ta_ref(ctx, r, input, periods)) return err;
    detail::input_minus_result(ctx, r, input);
    return {};
}

// The value minus the time regression's line at the newest entry (the windows of slope).
template <std::floating_point T>
Status ta_resi(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    if (auto err = linear_reg_core<NewestFitFormula>(ctx, r, input, periods)) return err;
    detail::input_minus_result(ctx, r, input);
    return {};
}

template <std::floating_point T>
Status ta_scale(const Context& ctx, std::span<T> r, std::span<const T> input, T a) {
    if (auto err = check_lengths(r, input)) return err;
    const Panel panel = panel_of(ctx, r.size());
    if (auto err = check_whole_series(panel, r.size())) return err;
    run_cross_sections(
        panel, r, [] { return 0; },
        [a](int, std::span<T> out, std::span<const T> x) { detail::scale_step(a, out, x); }, input);
    return {};
}

template <std::floating_point T>
Status ta_demean(const Context& ctx, std::span<T> r, std::span<const T> category, std::span<const T> input) {
    if (auto err = check_lengths(r, input, category)) return err;
    const Panel panel = panel_of(ctx, r.size());
    if (auto err = check_whole_series(panel, r.size())) return err;
    run_cross_sections(panel, r, [] { return detail::DemeanWork<T>{}; }, detail::demean_step<T>, category, input);
    return {};
}

}  // namespace veva
