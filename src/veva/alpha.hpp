#pragma once
// Rolling Jensen's alpha: the mean of the asset's returns minus beta times the mean of the
// benchmark's (no risk-free rate, no annualisation).
#include <concepts>
#include <cstddef>
#include <span>

#include "veva/beta.hpp"

namespace veva {

template <class T>
struct AlphaAcc : BenchmarkSums<T> {
    T value(std::size_t count, T, T) const {
        if (count < 2) return NaN<T>;
        const T n = static_cast<T>(count);
        return (this->sa - this->sb * this->beta(n)) / n;  // a NaN beta stays NaN
    }
};

template <std::floating_point T>
Status ta_alpha(const Context& ctx, std::span<T> r, std::span<const T> input, std::span<const T> benchmark,
                std::size_t periods) {
    return run_benchmark_stat<AlphaAcc<T>>("alpha", ctx, r, input, benchmark, periods);
}

}  // namespace veva
