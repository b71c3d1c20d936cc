#pragma once
// Rolling beta of an asset's returns (input) against a benchmark's: the least-squares slope of
// input on benchmark over the window's valid pairs.
#include <concepts>
#include <cstddef>
#include <span>

#include "veva/lane_math.hpp"
#include "veva/return_window.hpp"

namespace veva {

// Sa, Sb, Sbb and Sab over pairs (a, b) = (input, benchmark); V is the element type or a vector
// of lanes (rolling.hpp).
template <class V>
struct BenchmarkSums {
    using E = element_t<V>;
    static constexpr bool lanes = true;
    static constexpr std::size_t lane_tiles = 1;  // several sums: one tile keeps the processor busy

    V sa{}, sb{}, sbb{}, sab{};
    void enter(V a, V b) {
        sa += a;
        sb += b;
        sbb += b * b;
        sab += a * b;
    }
    void leave(V a, V b) {
        sa -= a;
        sb -= b;
        sbb -= b * b;
        sab -= a * b;
    }
    // NaN when the benchmark does not vary (D = 0); a NaN D passes and gives NaN.
    V beta(E n) const {
        const V d = sbb * n - sb * sb;
        return select(d != E(0), (sab * n - sb * sa) / d, nan());
    }
    static V nan() { return splat<V>(NaN<E>); }
};

template <class V>
struct BetaAcc : BenchmarkSums<V> {
    V value(std::size_t count, V, V) const {
        const V b = this->beta(static_cast<element_t<V>>(count));
        return count < 2 ? this->nan() : b;
    }
};

// The frame of beta and alpha: equal lengths, periods >= 2, then the pairs of every series.
template <template <class> class Acc, std::floating_point T>
Status run_benchmark_stat(const char* kernel, const Context& ctx, std::span<T> r, std::span<const T> input,
                          std::span<const T> benchmark, std::size_t periods) {
    if (auto err = check_lengths(r, input, benchmark)) return err;
    if (auto err = check_periods(kernel, periods, 2)) return err;
    if (!ctx.skip_nan()) {
        if (ctx.strict()) run_pairs_positional<Acc, true>(ctx, r, input, benchmark, periods);
        else run_pairs_positional<Acc, false>(ctx, r, input, benchmark, periods);
        return {};
    }
    run_series(
        ctx, r,
        [&](std::span<T> rs, Range rg, std::span<const T> as, std::span<const T> bs) {
            return_stat_series<Acc<T>>(ctx, rs, Pairs<T>{as, bs}, rg, periods);
        },
        input, benchmark);
    return {};
}

template <std::floating_point T>
Status ta_beta(const Context& ctx, std::span<T> r, std::span<const T> input, std::span<const T> benchmark,
               std::size_t periods) {
    return run_benchmark_stat<BetaAcc>("beta", ctx, r, input, benchmark, periods);
}

}  // namespace veva
