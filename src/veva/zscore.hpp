#pragma once
// Rolling z-score of the current value within its own window.
#include <concepts>
#include <cstddef>
#include <span>
#include <type_traits>

#include "veva/lane_math.hpp"
#include "veva/stats.hpp"

namespace veva {

template <class V>
struct ZScoreAcc : PowerSums<V, 2>, InBothSums<ZScoreAcc<V>> {
    using E = element_t<V>;
    using PowerSums<V, 2>::PowerSums;
    V current{};  // the value entered last: the drivers enter the current value before output
    static constexpr bool of_current = true;

    void enter(V v) {
        PowerSums<V, 2>::enter(v);
        current = v;
    }
    template <bool accurate, class N>  // one count, or one per lane (the observed window)
    V evaluate(N count) const {
        if constexpr (std::is_integral_v<N>)
            if (this->too_few(count)) return this->nan();
        const auto n = as_count<E>(count);
        const V v = this->sample_variance(n);
        const V z = (current - this->s1 / n) / lane_sqrt(v);
        return this->unless_too_few(count, select((v < V{}) | this->template vanishes<accurate>(v, n), V{}, z));
    }
};

template <std::floating_point T>
Status ta_zscore(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    if (auto err = check_lengths(r, input)) return err;
    run_rolling_sums<ZScoreAcc>(ctx, r, input, periods, min_observations(ctx, periods, 2));
    rescale_ddof<Dispersion::standardised>(ctx, r, periods, input);
    return {};
}

}  // namespace veva
