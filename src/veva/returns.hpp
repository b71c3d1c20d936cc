#pragma once
// Forward returns: the return of a trade entered at the open `delay` positions after t and left
// at the close of the `periods`-th position held.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>

#include "veva/frame.hpp"

namespace veva {

template <std::floating_point T>
Status ta_fret(const Context& ctx, std::span<T> r, std::span<const T> open, std::span<const T> close,
               std::span<const T> is_calc, std::uint64_t delay, std::uint64_t periods) {
    if (auto err = check_lengths(r, open, close, is_calc)) return err;
    // Every series must be whole: a trailing partial series is refused.
    const std::size_t groups = ctx.groups == 0 ? 1 : ctx.groups;
    if (const std::size_t len = r.size(); len % groups != 0) return Error::length_mismatch(len, len - len % groups);
    run_series(
        ctx, r,
        [=](std::span<T> rs, Range rg, std::span<const T> o, std::span<const T> c, std::span<const T> m) {
            // No holding period: nothing to compute. Otherwise the exit position
            // t + delay + periods - 1 must lie before the end of the range; compared without
            // forming the sum, which could wrap for huge counts.
            if (periods == 0 || delay >= rg.e || periods - 1 >= rg.e - delay) return;
            const std::size_t exit_offset = delay + (periods - 1);
            for (std::size_t t = rg.s; t < rg.e - exit_offset; ++t) {
                const std::size_t u = t + delay;
                const T entry = o[u], exit = c[t + exit_offset], selected = m[u];
                const bool priced = selected != 0 && is_valid(selected) && entry != 0 && is_valid(entry) &&
                                    is_valid(exit);
                rs[t] = priced ? (exit - entry) / entry : NaN<T>;
            }
        },
        open, close, is_calc);
    return {};
}

}  // namespace veva
