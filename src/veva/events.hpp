#pragma once
// Bars since events (barslast, barssince): the distance of every position of the range from an
// event of a boolean series.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>

#include "veva/frame.hpp"
#include "veva/range_fill.hpp"

namespace veva {

// A distance as a float. Through a signed integer: positions stay far below 2^63, and the signed
// conversion is one instruction where the unsigned one is a branchy sequence.
template <std::floating_point T>
inline T count_as(std::size_t distance) {
    return static_cast<T>(static_cast<std::int64_t>(distance));
}

// Distance from the most recent event at or before i; only events inside the range count.
template <std::floating_point T>
Status ta_barslast(const Context& ctx, std::span<T> r, std::span<const boolean> input) {
    if (auto err = check_lengths(r, input)) return err;
    run_series<Prefill::No>(
        ctx, r,
        [](std::span<T> rs, Range rg, std::span<const boolean> events) {
            std::size_t i = rg.s;
            while (i < rg.e && events[i] == 0) ++i;
            fill_outside(rs, i, rg.e, NaN<T>);  // NaN up to the first event, and outside the range
            std::size_t last = i;
            for (; i < rg.e; ++i) {
                if (events[i] != 0) last = i;
                rs[i] = count_as<T>(i - last);
            }
        },
        input);
    return {};
}

// Distance from the first event of the range; later events do not reset the count.
template <std::floating_point T>
Status ta_barssince(const Context& ctx, std::span<T> r, std::span<const boolean> input) {
    if (auto err = check_lengths(r, input)) return err;
    run_series<Prefill::No>(
        ctx, r,
        [](std::span<T> rs, Range rg, std::span<const boolean> events) {
            std::size_t first = rg.s;
            while (first < rg.e && events[first] == 0) ++first;
            fill_outside(rs, first, rg.e, NaN<T>);
            for (std::size_t i = first; i < rg.e; ++i) rs[i] = count_as<T>(i - first);
        },
        input);
    return {};
}

}  // namespace veva
