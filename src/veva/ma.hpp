#pragma once
// Simple moving average.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <span>

#include "veva/rolling.hpp"
#include "veva/stable_sums.hpp"

namespace veva {

template <class V>
struct MeanAcc {
    static constexpr bool lanes = true;
    V sum{};
    void enter(V v) { sum += v; }
    void leave(V v) { sum -= v; }
    V value(std::size_t n) const { return sum / static_cast<element_t<V>>(n); }
    V anchored_value(std::size_t n, V anchor) const { return anchor + value(n); }  // sums of deviations
};

template <std::floating_point T>
Status ta_ma(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    if (auto err = check_lengths(r, input)) return err;
    if (periods == 1) {
        // A window of one is the input itself, everywhere, whatever the context says.
        std::copy(input.begin(), input.end(), r.begin());
        return {};
    }
    run_rolling_sums<MeanAcc>(ctx, r, input, periods);
    return {};
}

}  // namespace veva
