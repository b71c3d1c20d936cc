#pragma once
// Bars since events (barslast, barssince): the distance of every position of the range from an
// event of a boolean series.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>

#include "veva/frame.hpp"
#include "veva/recurrence.hpp"

namespace veva {

// A distance as a float. Through a signed integer: positions stay far below 2^63, and the signed
// conversion is one instruction where the unsigned one is a branchy sequence.
template <std::floating_point T>
inline T count_as(std::size_t distance) {
    return static_cast<T>(static_cast<std::int64_t>(distance));
}

// The positions since an event (`none` before the first): the state of both walks.
inline constexpr std::size_t no_event = static_cast<std::size_t>(-1);

// Distance from the most recent event at or before i; only events inside the range count (NaN
// before the first).
template <std::floating_point T>
Status ta_barslast(const Context& ctx, std::span<T> r, std::span<const boolean> input) {
    if (auto err = check_lengths(r, input)) return err;
    run_recurrence(ctx, r, no_event, [](std::size_t& since, boolean event) {
        if (event != 0) since = 0;
        else if (since != no_event) ++since;
        return since == no_event ? NaN<T> : count_as<T>(since);
    }, input);
    return {};
}

// Distance from the first event of the range; later events do not reset the count.
template <std::floating_point T>
Status ta_barssince(const Context& ctx, std::span<T> r, std::span<const boolean> input) {
    if (auto err = check_lengths(r, input)) return err;
    run_recurrence(ctx, r, no_event, [](std::size_t& since, boolean event) {
        if (since == no_event) {
            if (event == 0) return NaN<T>;
            since = 0;
        }
        return count_as<T>(since++);
    }, input);
    return {};
}

}  // namespace veva
