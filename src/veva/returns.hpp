#pragma once
// Forward returns: the return of a trade entered at the open `delay` positions after t and left
// at the close of the `periods`-th position held.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>

#include "veva/frame.hpp"
#include "veva/range_fill.hpp"
#include "veva/elementwise.hpp"

namespace veva {

// The return from `entry` to `exit` where the entry is selected and both prices are usable:
// the mask is neither 0 nor NaN, the entry price neither 0 nor NaN, the exit price not NaN.
template <std::floating_point T, class V = typename ElementLanes<T>::V>
V forward_return(V entry, V exit, V selected) {
    using L = ElementLanes<T>;
    const V zero{};
    const typename L::M priced =
        (selected != zero) & (selected == selected) & (entry != zero) & (entry == entry) & (exit == exit);
    return L::blend(priced, (exit - entry) / entry, zero + NaN<T>);
}

template <std::floating_point T>
Status ta_fret(const Context& ctx, std::span<T> r, std::span<const T> open, std::span<const T> close,
               std::span<const T> is_calc, std::uint64_t delay, std::uint64_t periods) {
    if (auto err = check_lengths(r, open, close, is_calc)) return err;
    // Every series must be whole: a trailing partial series is refused.
    const std::size_t groups = ctx.groups == 0 ? 1 : ctx.groups;
    if (const std::size_t len = r.size(); len % groups != 0) return Error::length_mismatch(len, len - len % groups);
    run_series<Prefill::No>(
        ctx, r,
        [=](std::span<T> rs, Range rg, std::span<const T> o, std::span<const T> c, std::span<const T> m) {
            // Returns are computed at s <= t < s + count, where the exit position
            // t + delay + periods - 1 lies before the end of the range (compared without forming
            // the sum, which could wrap for huge counts); none without a holding period.
            std::size_t exit_offset = 0, count = 0;
            if (periods != 0 && delay < rg.e && periods - 1 < rg.e - delay) {
                exit_offset = delay + (periods - 1);
                const std::size_t end = rg.e - exit_offset;
                count = end > rg.s ? end - rg.s : 0;
            }
            const std::size_t first = rg.s;
            fill_outside(rs, first, first + count, NaN<T>);
            if (count == 0) return;
            // Element k of each slice below belongs to position first + k of the result.
            map_lanes(rs.data() + first, count,
                      [](auto entry, auto exit, auto selected) { return forward_return<T>(entry, exit, selected); },
                      o.data() + first + delay, c.data() + first + exit_offset, m.data() + first + delay);
        },
        open, close, is_calc);
    return {};
}

}  // namespace veva
