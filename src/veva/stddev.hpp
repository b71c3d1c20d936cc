#pragma once
// Moving standard deviation: the square root of the sample variance.
#include <concepts>
#include <cstddef>
#include <span>
#include <type_traits>

#include "veva/ddof.hpp"
#include "veva/stats.hpp"

namespace veva {

template <class V>
struct StddevAcc : PowerSums<V, 2> {
    using PowerSums<V, 2>::PowerSums;
    template <class N>  // one count, or one per lane (the observed window)
    V value(N count) const {
        if constexpr (std::is_integral_v<N>)
            if (this->too_few(count)) return this->nan();
        const V v = this->sample_variance(as_count<element_t<V>>(count));
        return this->unless_too_few(count, lane_sqrt(select(v < V{}, V{}, v)));
    }
};

template <std::floating_point T>
Status ta_stddev(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    if (auto err = check_lengths(r, input)) return err;
    run_rolling_sums<StddevAcc>(ctx, r, input, periods, min_observations(ctx, periods, 2));
    rescale_ddof<Dispersion::deviation>(ctx, r, periods, input);
    return {};
}

}  // namespace veva
