#pragma once
// Recurrences along each series whose value at a position follows from a small state and the
// inputs there (fills, scans, distances from events, cumulative aggregates): the same step
// serves whole series and a stream's bars (stream_frame.hpp), which keeps the state per
// instrument.
#include <cstddef>
#include <span>
#include <type_traits>

#include "veva/frame.hpp"
#include "veva/range_fill.hpp"
#include "veva/stream_frame.hpp"

namespace veva {

// r[i] = step(state, x[i]...) over each series' evaluation range, the state starting as `fresh`
// at the range's start; NaN outside the range. In a stream, over its bars.
template <class State, class T, class Step, class... X>
void run_recurrence(const Context& ctx, std::span<T> r, const State& fresh, const Step& step, std::span<X>... x) {
    static_assert(std::is_trivially_copyable_v<State>);
    if (ctx.stream) {
        stream_bars<State>(ctx, r, [&] { return fresh; }, step, x...);
        return;
    }
    run_series<Prefill::No>(
        ctx, r,
        [&](std::span<T> rs, Range rg, auto... xs) {
            fill_outside(rs, rg.s, rg.e, NaN<T>);
            State state = fresh;
            for (std::size_t i = rg.s; i < rg.e; ++i) rs[i] = step(state, xs[i]...);
        },
        x...);
}

}  // namespace veva
