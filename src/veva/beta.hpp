#pragma once
// Rolling beta of an asset's returns (input) against a benchmark's: the least-squares slope of
// input on benchmark over the window's valid pairs.
#include <concepts>
#include <cstddef>
#include <span>

#include "veva/return_window.hpp"

namespace veva {

// Sa, Sb, Sbb and Sab over pairs (a, b) = (input, benchmark).
template <class T>
struct BenchmarkSums {
    T sa{}, sb{}, sbb{}, sab{};
    void enter(T a, T b) {
        sa += a;
        sb += b;
        sbb += b * b;
        sab += a * b;
    }
    void leave(T a, T b) {
        sa -= a;
        sb -= b;
        sbb -= b * b;
        sab -= a * b;
    }
    // NaN when the benchmark does not vary (D = 0); a NaN D passes and gives NaN.
    T beta(T n) const {
        const T d = sbb * n - sb * sb;
        return d != 0 ? (sab * n - sb * sa) / d : NaN<T>;
    }
};

template <class T>
struct BetaAcc : BenchmarkSums<T> {
    T value(std::size_t count, T, T) const { return count < 2 ? NaN<T> : this->beta(static_cast<T>(count)); }
};

// The frame of beta and alpha: equal lengths, periods >= 2, then the pairs of every series.
template <class Acc, std::floating_point T>
Status run_benchmark_stat(const char* kernel, const Context& ctx, std::span<T> r, std::span<const T> input,
                          std::span<const T> benchmark, std::size_t periods) {
    if (auto err = check_lengths(r, input, benchmark)) return err;
    if (auto err = check_periods(kernel, periods, 2)) return err;
    run_series(
        ctx, r,
        [&](std::span<T> rs, Range rg, std::span<const T> as, std::span<const T> bs) {
            return_stat_series<Acc>(ctx, rs, Pairs<T>{as, bs}, rg, periods);
        },
        input, benchmark);
    return {};
}

template <std::floating_point T>
Status ta_beta(const Context& ctx, std::span<T> r, std::span<const T> input, std::span<const T> benchmark,
               std::size_t periods) {
    return run_benchmark_stat<BetaAcc<T>>("beta", ctx, r, input, benchmark, periods);
}

}  // namespace veva
