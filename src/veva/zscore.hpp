#pragma once
// Rolling z-score of the current value within its own window; cross-sectional z-score of each
// value among the valid values of its time step.
#include <cmath>
#include <concepts>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "veva/cross_section.hpp"
#include "veva/stats.hpp"

namespace veva {

template <class V>
struct ZScoreAcc : PowerSums<V, 2> {
    using E = element_t<V>;
    using PowerSums<V, 2>::PowerSums;
    V current{};  // the value entered last: the drivers enter the current value before output

    void enter(V v) {
        PowerSums<V, 2>::enter(v);
        current = v;
    }
    V value(std::size_t count) const {
        if (this->too_few(count)) return this->nan();
        const E n = static_cast<E>(count);
        const V v = this->sample_variance(n);
        const V z = (current - this->s1 / n) / lane_sqrt(v);
        return select((v < V{}) | near_zero(v, vanishing<E>), V{}, z);
    }
};

template <std::floating_point T>
Status ta_zscore(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    if (auto err = check_lengths(r, input)) return err;
    run_rolling<ZScoreAcc>(ctx, r, input, periods, min_observations(ctx, periods, 2));
    return {};
}

// ---- cross-sectional z-score ------------------------------------------------------------

namespace detail {

// The power sums of the valid values of a block of steps, every step summed in series order.
template <class T>
struct StepSums {
    std::vector<PowerSums<T, 2>> sums;
    std::vector<std::size_t> count;

    void reset(std::size_t width) {
        sums.assign(width, PowerSums<T, 2>(2));
        count.assign(width, 0);
    }

    // Adds one series' values at the block's steps, side by side: contiguous reads. A NaN enters
    // as +0.0, which leaves the sums unchanged (sums that start at +0.0 are never -0.0).
    void add(const T* xs) {
        for (std::size_t j = 0; j < sums.size(); ++j) {
            const T v = xs[j];
            const bool valid = is_valid(v);
            sums[j].enter(valid ? v : T(0));
            count[j] += valid;
        }
    }
};

// What each step's sums make of its values.
template <class T>
struct StepScales {
    enum class Case : unsigned char { AllNaN, Zero, Scaled };
    std::vector<T> mean, sd;
    std::vector<Case> cases;

    void set(const StepSums<T>& block) {
        const std::size_t width = block.sums.size();
        mean.resize(width);
        sd.resize(width);
        cases.resize(width);
        for (std::size_t j = 0; j < width; ++j) {
            const PowerSums<T, 2>& sums = block.sums[j];
            const std::size_t c = block.count[j];
            if (sums.too_few(c)) {
                cases[j] = Case::AllNaN;
                continue;
            }
            const T n = static_cast<T>(c);
            const T var = sums.sample_variance(n);
            // Zero variance (or a negative one, left by rounding): every valid value is the mean.
            if (var < T(0) || near_zero(var, vanishing<T>)) {
                cases[j] = Case::Zero;
                continue;
            }
            cases[j] = Case::Scaled;
            mean[j] = sums.s1 / n;
            sd[j] = std::sqrt(var);
        }
    }

    T operator()(std::size_t j, T v) const {
        if (!is_valid(v) || cases[j] == Case::AllNaN) return NaN<T>;
        return cases[j] == Case::Zero ? T(0) : (v - mean[j]) / sd[j];
    }
};

// A task's state: the sums of its current block, and of its next block, which are gathered
// while the current block is written, so that each pass over the G series serves both.
template <class T>
struct ZscoreWork {
    StepSums<T> current, next;
    StepScales<T> scales;
    bool current_ready = false;
};

template <std::floating_point T>
void cc_zscore_block(ZscoreWork<T>& work, const Panel& panel, std::span<T> r, std::span<const T> x,
                     std::size_t t0, std::size_t width, std::size_t next_width) {
    const std::size_t L = panel.steps;
    if (!work.current_ready) {
        work.current.reset(width);
        const bool ahead = t0 + 2 * width <= L;
        for (std::size_t k = 0; k < panel.groups; ++k) {
            prefetch_next_block<false>(x.data() + k * L + t0, width, ahead);
            work.current.add(x.data() + k * L + t0);
        }
    }
    work.scales.set(work.current);
    work.next.reset(next_width);
    const bool ahead = next_width > 0 && t0 + width + 2 * next_width <= L;
    for (std::size_t k = 0; k < panel.groups; ++k) {
        const T* xs = x.data() + k * L + t0;
        T* rs = r.data() + k * L + t0;
        prefetch_next_block<false>(xs + width, next_width, ahead);
        prefetch_next_block<true>(rs, width, ahead);
        for (std::size_t j = 0; j < width; ++j) rs[j] = work.scales(j, xs[j]);
        if (next_width) work.next.add(xs + width);
    }
    std::swap(work.current, work.next);
    work.current_ready = next_width > 0;
}

}  // namespace detail

template <std::floating_point T>
Status ta_cc_zscore(const Context& ctx, std::span<T> r, std::span<const T> input) {
    if (auto err = check_lengths(r, input)) return err;
    if (group_count(ctx) == 1) {
        // One series: no cross-section has two values, so the result is the frame's NaN pre-fill.
        run_series(ctx, r, [](std::span<T>, Range, std::span<const T>) {}, input);
        return {};
    }
    const Panel panel = panel_of(ctx, r.size());
    if (auto err = check_whole_series(panel, r.size())) return err;
    for_each_step_block<T>(
        panel, [](std::size_t) { return detail::ZscoreWork<T>{}; },
        [&](detail::ZscoreWork<T>& work, std::size_t t0, std::size_t width, std::size_t next_width) {
            detail::cc_zscore_block(work, panel, r, input, t0, width, next_width);
        });
    return {};
}

}  // namespace veva
