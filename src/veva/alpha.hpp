#pragma once
// Rolling Jensen's alpha: the mean of the asset's returns minus beta times the mean of the
// benchmark's (no risk-free rate, no annualisation).
#include <concepts>
#include <cstddef>
#include <span>

#include "veva/beta.hpp"

namespace veva {

template <class V>
struct AlphaAcc : BenchmarkSums<V> {
    V value(std::size_t count, V, V) const {
        const element_t<V> n = static_cast<element_t<V>>(count);
        const V alpha = (this->sa - this->sb * this->beta(n)) / n;  // a NaN beta stays NaN
        return count < 2 ? this->nan() : alpha;
    }
};

template <std::floating_point T>
Status ta_alpha(const Context& ctx, std::span<T> r, std::span<const T> input, std::span<const T> benchmark,
                std::size_t periods) {
    return run_benchmark_stat<AlphaAcc>("alpha", ctx, r, input, benchmark, periods);
}

}  // namespace veva
