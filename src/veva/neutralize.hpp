#pragma once
// Category neutralisation: at every time step each value minus the mean of its category, the
// residuals then ranked across the whole cross-section and scaled to [0, 1].
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "veva/cross_section.hpp"
#include "veva/group.hpp"
#include "veva/value_order.hpp"

namespace veva {

namespace detail {

template <std::floating_point T>
struct NeutralizeWork {
    CategorySums<T> sums;
    std::vector<T> mean;
    ValueSort<T> residuals;
};

template <std::floating_point T>
void neutralize_step(NeutralizeWork<T>& work, std::span<T> out, std::span<const T> category,
                     std::span<const T> x) {
    std::fill(out.begin(), out.end(), NaN<T>);
    CategorySums<T>& sums = work.sums;
    sums.collect(category, x);
    work.mean.resize(sums.count.size());
    for (std::size_t id = 0; id < sums.count.size(); ++id)
        work.mean[id] = sums.sums[id].s1 / static_cast<T>(sums.count[id]);

    ValueSort<T>& residuals = work.residuals;
    residuals.clear();
    // A category of one member has the residual 0, also when its value is infinite (where
    // x - x / 1 would be NaN).
    for (std::size_t i = 0; i < x.size(); ++i)
        if (const std::uint32_t id = sums.id_of[i]; id != sums.ids.none)
            residuals.add_value(sums.count[id] == 1 ? T(0) : x[i] - work.mean[id], i);
    const std::size_t k = residuals.size();
    if (k == 0) return;
    if (k == 1) {
        out[residuals.entries()[0].position] = T(0.5);
        return;
    }
    const auto sorted = residuals.sort();
    // The residuals are listed category by category (in ascending category order, each in series
    // order); collected here in series order instead, which changes the order of the NaN residuals
    // only (equal numbers share their rank). So those get their category order back. A residual
    // is NaN only where a category holds an infinity.
    const auto nans = std::find_if(sorted.begin(), sorted.end(), [](const auto& e) { return e.key != nan_key; });
    if (nans - sorted.begin() > 1)
        std::stable_sort(sorted.begin(), nans, [&](const auto& a, const auto& b) {
            return value_key(category[a.position]) < value_key(category[b.position]);
        });
    const T last_position = static_cast<T>(k - 1);
    for_each_tie_run(sorted, [&](std::size_t g, std::size_t o) {
        const T rank = (mean_rank<T>(g, o) - T(1)) / last_position;
        for (std::size_t i = g; i < o; ++i) out[sorted[i].position] = rank;
    });
}

// With one series every position is its own cross-section: 0.5 where both values are valid.
// No pre-fill and no start: only the bound from `end` applies, and positions past it keep what
// `r` held before.
template <std::floating_point T>
void neutralize_one_series(const Context& ctx, std::span<T> r, std::span<const T> category, std::span<const T> x) {
    const auto len = static_cast<std::int64_t>(r.size());
    const std::int64_t n = ctx.end == 0 ? len : ctx.end > 0 ? std::min<std::int64_t>(ctx.end, len) : len + ctx.end;
    for (std::int64_t i = 0; i < n; ++i) r[i] = is_kept(category[i], x[i]) ? T(0.5) : NaN<T>;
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
    run_cross_sections(panel, r, [] { return detail::NeutralizeWork<T>{}; }, detail::neutralize_step<T>, category,
                       input);
    return {};
}

}  // namespace veva
