#pragma once
// Cross-sectional z-score: each value standardised by the mean and the sample standard deviation
// of the valid values of its time step.
#include <cmath>
#include <concepts>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

#include "veva/cross_section.hpp"

namespace veva {

namespace detail {

// The sample variance (Q - S·S/c) / (c - 1) of c >= 2 values with sum S and sum of squares Q.
template <std::floating_point T>
inline T sample_variance(T sum, T sum_sq, std::size_t count) {
    return (sum_sq - sum * sum / static_cast<T>(count)) / static_cast<T>(count - 1);
}

// The running sums of the valid values of a block of steps, every step summed in series order.
template <class T>
struct StepSums {
    std::vector<T> sum, sum_sq;
    std::vector<std::size_t> count;

    void reset(std::size_t width) {
        sum.assign(width, T(0));
        sum_sq.assign(width, T(0));
        count.assign(width, 0);
    }

    // Adds one series' values at the block's steps, side by side: contiguous reads.
    void add(const T* xs) {
        for (std::size_t j = 0; j < sum.size(); ++j) {
            // Adding +0.0 for a NaN leaves a sum unchanged (a sum that starts at +0.0 is never -0.0).
            const T v = xs[j];
            const bool valid = is_valid(v);
            sum[j] += valid ? v : T(0);
            sum_sq[j] += valid ? v * v : T(0);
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

    void set(const StepSums<T>& sums) {
        const std::size_t width = sums.sum.size();
        mean.resize(width);
        sd.resize(width);
        cases.resize(width);
        for (std::size_t j = 0; j < width; ++j) {
            const std::size_t c = sums.count[j];
            if (c < 2) {
                cases[j] = Case::AllNaN;
                continue;
            }
            const T var = sample_variance(sums.sum[j], sums.sum_sq[j], c);
            // Zero variance (or a negative one, left by rounding): every valid value is the mean.
            if (var < T(0) || std::abs(var) < std::numeric_limits<T>::epsilon()) {
                cases[j] = Case::Zero;
                continue;
            }
            cases[j] = Case::Scaled;
            mean[j] = sums.sum[j] / static_cast<T>(c);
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
