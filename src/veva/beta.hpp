/*
 * Computes a rolling beta: the least-squares slope of the input on the benchmark over each
 * window's valid pairs. ta_beta passes BetaAcc to run_benchmark_stat, which checks lengths and
 * periods, then picks stable or plain sums. roll_benchmark_stat then routes by NaN policy:
 * positional windows when NaN is not skipped, a streaming pass in one case, otherwise each series'
 * return windows. BetaAcc turns the accumulated sums into the slope.
 */
#pragma once
// Rolling beta of an asset's returns (input) against a benchmark's: the least-squares slope of
// input on benchmark over the window's valid pairs.
#include <concepts>
#include <cstddef>
#include <span>

#include "veva/anchored_block.hpp"
#include "veva/lane_math.hpp"
#include "veva/pair_sums.hpp"
#include "veva/return_window.hpp"
#include "veva/anchored_block.hpp"

namespace veva {

template <class V>
struct BetaAcc : BenchmarkSums<V> {
    V value(std::size_t count, V, V) const {
        const V b = this->beta(static_cast<element_t<V>>(count));
        // The slope is computed for every count, but fewer than two pairs give NaN instead, since
        // one pair fixes no slope.
        return count < 2 ? this->nan() : b;
    }
};

// The frame of beta and alpha: equal lengths, periods >= 2, then the pairs of every series.
template <template <class> class Acc, bool stable, std::floating_point T>
void roll_benchmark_stat(const Context& ctx, std::span<T> r, std::span<const T> input, std::span<const T> benchmark,
                         std::size_t periods) {
    // Without NaN skipping, windows count positions; with_strict turns the runtime flag into a
    // compile-time one.
    if (!ctx.skip_nan()) {
        with_strict(ctx, [&]<bool strict>() {
            if constexpr (stable) run_pairs_positional_anchored<Acc, strict>(ctx, r, input, benchmark, periods);
            else run_pairs_positional<Acc, strict>(ctx, r, input, benchmark, periods);
        });
        return;
    }
    if constexpr (!stable) {
        // The streaming path over observed pairs serves only the plain sums, and only when
        // min_periods is nonzero.
        if (ctx.stream && ctx.variant.min_periods != 0) return stream_pairs_observed<Acc>(ctx, r, input, benchmark, periods);
    }
    run_series(
        ctx, r,
        [&](std::span<T> rs, Range rg, std::span<const T> as, std::span<const T> bs) {
            return_stat_series<Acc, stable>(ctx, rs, Pairs<T>{as, bs}, rg, periods);
        },
        input, benchmark);
}

template <template <class> class Acc, std::floating_point T>
Status run_benchmark_stat(const char* kernel, const Context& ctx, std::span<T> r, std::span<const T> input,
                          std::span<const T> benchmark, std::size_t periods) {
    if (auto err = check_lengths(r, input, benchmark)) return err;
    // Periods below 2 are rejected before any output is written.
    if (auto err = check_periods(kernel, periods, 2)) return err;
    if (ctx.variant.stable_sums) roll_benchmark_stat<Acc, true>(ctx, r, input, benchmark, periods);
    else roll_benchmark_stat<Acc, false>(ctx, r, input, benchmark, periods);
    return {};
}

template <std::floating_point T>
Status ta_beta(const Context& ctx, std::span<T> r, std::span<const T> input, std::span<const T> benchmark,
               std::size_t periods) {
    return run_benchmark_stat<BetaAcc>("beta", ctx, r, input, benchmark, periods);
}

}  // namespace veva
