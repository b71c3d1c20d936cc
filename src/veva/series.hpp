#pragma once
// Bars since events (barslast, barssince) and the shift `ref`.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>

#include "veva/frame.hpp"
#include "veva/range_fill.hpp"
#include "veva/skip_nan_window.hpp"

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

// Right shift by `periods` positions, reading before the range; or, skipping NaNs, by
// `periods` valid observations of the range: the value that leaves a valid-value window of
// `periods` observations when the current one enters.
template <std::floating_point T>
Status ta_ref(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    if (auto err = check_lengths(r, input)) return err;
    if (ctx.skip_nan()) {
        run_series(
            ctx, r,
            [periods](std::span<T> rs, Range rg, std::span<const T> xs) {
                SkipNanWindow window(periods, rg.s);
                for (std::size_t i = rg.s; i < rg.e; ++i) {
                    // The window's head always stands on a valid observation, so a non-empty
                    // departure starts with the one valid value that left.
                    const auto departed = window.advance(xs, i);
                    if (is_valid(xs[i]) && departed.from != departed.to) rs[i] = xs[departed.from];
                }
            },
            input);
    } else {
        run_series<Prefill::No>(
            ctx, r,
            [periods](std::span<T> rs, Range rg, std::span<const T> xs) {
                const std::size_t first = std::max(rg.s, periods);  // positions below periods have no source
                fill_outside(rs, first, rg.e, NaN<T>);
                if (first >= rg.e) return;
                std::copy(xs.begin() + (first - periods), xs.begin() + (rg.e - periods), rs.begin() + first);
            },
            input);
    }
    return {};
}

}  // namespace veva
