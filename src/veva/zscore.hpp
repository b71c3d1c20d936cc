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

// How the valid values of one step are written.
enum class ZscoreCase : unsigned char { AllNaN, Zero, Scaled };

// Sums of a block of steps, and what they give for each step.
template <class T>
struct ZscoreBlock {
    explicit ZscoreBlock(std::size_t width)
        : sum(width), sum_sq(width), mean(width), sd(width), count(width), cases(width) {}
    std::vector<T> sum, sum_sq, mean, sd;
    std::vector<std::size_t> count;
    std::vector<ZscoreCase> cases;
};

// The block's steps side by side: every series adds its `width` consecutive values to the sums
// of their steps, so the reads are contiguous while each step still sums in series order.
template <std::floating_point T>
void cc_zscore_block(ZscoreBlock<T>& block, const Panel& panel, std::span<T> r, std::span<const T> x,
                     std::size_t t0, std::size_t width) {
    const bool ahead = t0 + 2 * width <= panel.steps;
    for (std::size_t j = 0; j < width; ++j) block.sum[j] = block.sum_sq[j] = T(0), block.count[j] = 0;
    for (std::size_t k = 0; k < panel.groups; ++k) {
        const T* xs = x.data() + k * panel.steps + t0;
        prefetch_next_block<false>(xs, width, ahead);
        for (std::size_t j = 0; j < width; ++j) {
            // Adding +0.0 for a NaN leaves a sum unchanged (a sum that starts at +0.0 is never -0.0).
            const T v = xs[j];
            const bool valid = is_valid(v);
            block.sum[j] += valid ? v : T(0);
            block.sum_sq[j] += valid ? v * v : T(0);
            block.count[j] += valid;
        }
    }
    for (std::size_t j = 0; j < width; ++j) {
        const std::size_t c = block.count[j];
        if (c < 2) {
            block.cases[j] = ZscoreCase::AllNaN;
            continue;
        }
        const T n = static_cast<T>(c);
        const T sum = block.sum[j];
        const T var = (block.sum_sq[j] - sum * sum / n) / static_cast<T>(c - 1);
        // Zero variance (or a negative one, left by rounding): every valid value is the mean.
        if (var < T(0) || std::abs(var) < std::numeric_limits<T>::epsilon()) {
            block.cases[j] = ZscoreCase::Zero;
            continue;
        }
        block.cases[j] = ZscoreCase::Scaled;
        block.mean[j] = sum / n;
        block.sd[j] = std::sqrt(var);
    }
    for (std::size_t k = 0; k < panel.groups; ++k) {
        const T* xs = x.data() + k * panel.steps + t0;
        T* rs = r.data() + k * panel.steps + t0;
        prefetch_next_block<true>(rs, width, ahead);
        for (std::size_t j = 0; j < width; ++j) {
            const T v = xs[j];
            T z = NaN<T>;
            if (is_valid(v) && block.cases[j] != ZscoreCase::AllNaN)
                z = block.cases[j] == ZscoreCase::Zero ? T(0) : (v - block.mean[j]) / block.sd[j];
            rs[j] = z;
        }
    }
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
        panel, [](std::size_t width) { return detail::ZscoreBlock<T>(width); },
        [&](detail::ZscoreBlock<T>& block, std::size_t t0, std::size_t width) {
            detail::cc_zscore_block(block, panel, r, input, t0, width);
        });
    return {};
}

}  // namespace veva
