#pragma once
// The cumulative mode of the aggregating kernels (periods 0): one running aggregate over the
// evaluated positions of a series, written from the first valid observation on; a NaN
// position after it repeats the aggregate.
#include <span>

#include "veva/frame.hpp"

namespace veva {

template <class T, class Combine>
void run_cumulative(const Context& ctx, std::span<T> r, std::span<const T> x, T initial, Combine combine) {
    run_series(ctx, r, [&](std::span<T> rs, Range rg, std::span<const T> xs) {
        T acc = initial;
        bool seen = false;
        for (std::size_t i = rg.s; i < rg.e; ++i) {
            if (is_valid(xs[i])) {
                acc = combine(acc, xs[i]);
                seen = true;
            }
            if (seen) rs[i] = acc;
        }
    }, x);
}

}  // namespace veva
