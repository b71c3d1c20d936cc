#pragma once
// Moving sum, and the cumulative sum that periods 0 selects.
#include <concepts>
#include <cstddef>
#include <span>

#include "veva/cumulative.hpp"
#include "veva/infinities.hpp"
#include "veva/rolling.hpp"
#include "veva/stable_sums.hpp"

namespace veva {

template <class V>
struct SumAcc {
    static constexpr bool lanes = true;
    static constexpr InfinityRule infinities = InfinityRule::Sum;
    V sum{};
    void enter(V v) { sum += v; }
    void leave(V v) { sum -= v; }
    template <class N>  // one count, or one per lane (the observed window)
    V value(N) const { return sum; }
};

// The accurate sums' moving sum (stable_sums.hpp).
template <class V>
struct CompensatedSumAcc : CompensatedSum<V> {
    static constexpr InfinityRule infinities = InfinityRule::Sum;
    template <class N>
    V value(N) const { return this->total(); }
};

template <std::floating_point T>
Status ta_sum(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    if (auto err = check_lengths(r, input)) return err;
    if (periods == 0) {
        run_cumulative(ctx, r, input, T(0), [](T acc, T v) { return acc + v; });
        return {};
    }
    if (ctx.variant.stable_sums) run_rolling<CompensatedSumAcc>(ctx, r, input, periods);
    else run_rolling<SumAcc>(ctx, r, input, periods);
    return {};
}

}  // namespace veva
