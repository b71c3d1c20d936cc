#pragma once
// The cumulative mode of the aggregating kernels (periods 0): one running aggregate over the
// evaluated positions of a series, written from the first valid observation on; a NaN
// position after it repeats the aggregate.
#include <span>

#include "veva/frame.hpp"
#include "veva/recurrence.hpp"

namespace veva {

template <class T>
struct CumulativeState {
    T acc;
    bool seen = false;
};

template <class T, class Combine>
void run_cumulative(const Context& ctx, std::span<T> r, std::span<const T> x, T initial, Combine combine) {
    run_recurrence(ctx, r, CumulativeState<T>{initial}, [&](CumulativeState<T>& state, T v) {
        if (is_valid(v)) {
            state.acc = combine(state.acc, v);
            state.seen = true;
        }
        return state.seen ? state.acc : NaN<T>;
    }, x);
}

}  // namespace veva
