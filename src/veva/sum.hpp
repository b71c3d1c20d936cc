#pragma once
// Moving sum, and the cumulative sum that periods 0 selects.
#include <concepts>
#include <cstddef>
#include <span>

#include "veva/cumulative.hpp"
#include "veva/rolling.hpp"
#include "veva/stable_sums.hpp"

namespace veva {

template <class V>
struct SumAcc {
    static constexpr bool lanes = true;
    V sum{};
    void enter(V v) { sum += v; }
    void leave(V v) { sum -= v; }
    V value(std::size_t) const { return sum; }
    V anchored_value(std::size_t n, V anchor) const { return anchor * static_cast<element_t<V>>(n) + sum; }
};

template <std::floating_point T>
Status ta_sum(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    if (auto err = check_lengths(r, input)) return err;
    if (periods == 0) {
        run_cumulative(ctx, r, input, T(0), [](T acc, T v) { return acc + v; });
        return {};
    }
    run_rolling_sums<SumAcc>(ctx, r, input, periods);
    return {};
}

}  // namespace veva
