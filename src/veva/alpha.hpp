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
        const V alpha = (this->sy - this->sx * this->beta(n)) / n;  // a NaN beta stays NaN
        return count < 2 ? this->nan() : alpha;
    }
    // The same from sums of deviations from the anchors: the means move with them, beta does not.
    V anchored_value(std::size_t count, V anchor_a, V anchor_b, V, V) const {
        const element_t<V> n = static_cast<element_t<V>>(count);
        const V alpha = (anchor_a + this->sy / n) - this->beta(n) * (anchor_b + this->sx / n);
        return count < 2 ? this->nan() : alpha;
    }
};

template <std::floating_point T>
Status ta_alpha(const Context& ctx, std::span<T> r, std::span<const T> input, std::span<const T> benchmark,
                std::size_t periods) {
    return run_benchmark_stat<AlphaAcc>("alpha", ctx, r, input, benchmark, periods);
}

}  // namespace veva
