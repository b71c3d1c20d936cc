#pragma once
// Simple moving average.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <span>

#include "veva/infinities.hpp"
#include "veva/rolling.hpp"
#include "veva/stable_sums.hpp"

namespace veva {

template <class V>
struct MeanAcc {
    static constexpr bool lanes = true;
    static constexpr InfinityRule infinities = InfinityRule::Sum;
    V sum{};
    void enter(V v) { sum += v; }
    void leave(V v) { sum -= v; }
    template <class N>  // one count, or one per lane (the observed window)
    V value(N n) const { return sum / as_count<element_t<V>>(n); }
};

// The accurate sums' mean (stable_sums.hpp).
template <class V>
struct CompensatedMeanAcc : CompensatedSum<V> {
    static constexpr InfinityRule infinities = InfinityRule::Sum;
    template <class N>
    V value(N n) const { return this->total() / as_count<element_t<V>>(n); }
};

template <std::floating_point T>
Status ta_ma(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    if (auto err = check_lengths(r, input)) return err;
    if (periods == 1) {
        // A window of one is the input itself, everywhere, whatever the context says.
        std::copy(input.begin(), input.end(), r.begin());
        return {};
    }
    if (ctx.variant.stable_sums) run_rolling<CompensatedMeanAcc>(ctx, r, input, periods);
    else run_rolling<MeanAcc>(ctx, r, input, periods);
    return {};
}

}  // namespace veva
