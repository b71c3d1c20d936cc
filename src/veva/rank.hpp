#pragma once
// Rolling rank: the 1-based rank of the current value among the values of the last `periods`
// positions from s on (NaNs of the window rank below every number; equal values share the
// lowest rank). In the observed window (Range::min_count) NaNs are left out instead.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <span>

#include "veva/frame.hpp"
#include "veva/order_window.hpp"

namespace veva {

// The window's valid values as a set of slots that counts its members below a slot.
template <class T>
struct RankWindow {
    CountingSlots members;

    void begin_block(const BlockOrder<T>&) {}
    void load_block(const BlockOrder<T>& order) {
        members.reset(order.slots());
        order.for_previous_block([&](std::size_t k) { members.load(k); });
        members.rebuild();
    }
    void enter(std::size_t k) { members.insert(k); }
    void leave(std::size_t k) { members.erase(k); }
};

template <std::floating_point T>
Status ta_rank(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    if (auto err = check_lengths(r, input)) return err;
    if (periods == 1) {
        // Every value ranks first in a window of one, whatever the context.
        std::fill(r.begin(), r.end(), T(1));
        return {};
    }
    const bool strict = ctx.strict();
    run_series(
        ctx, r,
        [&](std::span<T> rs, Range rg, std::span<const T> xs) {
            if (periods == 0) {
                // No window: a value ranks first among nothing, a NaN counts no positions.
                for (std::size_t i = rg.s; i < rg.e; ++i) rs[i] = is_valid(xs[i]) ? T(1) : T(0);
                return;
            }
            RankWindow<T> window;
            slide_order(xs, rg.s, rg.e, periods, true, window, [&](std::size_t i, const BlockOrder<T>& order, std::size_t nans) {
                const std::size_t positions = std::min(i - rg.s + 1, periods);
                if (rg.min_count != 0) {  // the observed window: NaNs are not ranked
                    if (observed_due(rg.min_count, positions - nans, is_valid(xs[i]), true))
                        rs[i] = static_cast<T>(window.members.count_below(order.tie_lead(order.slot(i))) + 1);
                    return;
                }
                if (strict && positions < periods) return;
                if (!is_valid(xs[i])) {
                    rs[i] = static_cast<T>(positions);
                    return;
                }
                const std::size_t below = window.members.count_below(order.tie_lead(order.slot(i)));
                rs[i] = static_cast<T>(nans + below + 1);
            });
        },
        input);
    return {};
}

}  // namespace veva
