#pragma once
// Rolling quantile: the q-quantile of the valid values of the positional window, by linear
// interpolation between the two order statistics around (n - 1) * q; at valid positions, or
// in the observed window (Range::min_count) wherever it holds enough values.
#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <span>

#include "veva/frame.hpp"
#include "veva/order_window.hpp"

namespace veva {

// The window's valid values as a set of slots, with a cursor on one member and its rank. Each
// step moves the wanted rank by at most a few members, so the cursor walks O(1) members per step.
template <class T>
class QuantileWindow {
public:
    std::size_t count() const { return count_; }

    void begin_block(const BlockOrder<T>& order) {
        if (cursor_ != no_slot) cursor_position_ = order.position(cursor_);
    }
    void load_block(const BlockOrder<T>& order) {
        members_.reset(order.slots());
        order.for_previous_block([&](std::size_t k) { members_.load(k); });
        members_.rebuild();
        if (cursor_ != no_slot) cursor_ = order.slot(cursor_position_);
    }
    // Whether a member lies below the cursor follows the data: counted, not branched on.
    void enter(std::size_t k) {
        members_.insert(k);
        ++count_;
        if (cursor_ == no_slot) {
            cursor_ = k;
            cursor_rank_ = 0;
        } else {
            cursor_rank_ += k < cursor_;
        }
    }
    void leave(std::size_t k) {
        members_.erase(k);
        --count_;
        cursor_rank_ -= k < cursor_;
        if (k == cursor_) {
            // The cursor's member left: stand on its successor (same rank) or its predecessor.
            if (count_ == 0) {
                cursor_ = no_slot;
            } else if (const std::size_t next = members_.next(k); next != no_slot) {
                cursor_ = next;
            } else {
                cursor_ = members_.prev(k);
                --cursor_rank_;
            }
        }
    }
    // The slot of the member of 0-based rank `rank` (< count()). The wanted rank moves by at most
    // one member per step while the count stays: then the neighbour is selected, not branched to.
    std::size_t seek(std::size_t rank) {
        if (rank + 1 >= cursor_rank_ && rank <= cursor_rank_ + 1) {
            const std::size_t up = members_.next(cursor_ + 1), down = members_.prev(cursor_ - 1);
            const std::size_t go_up = std::size_t{0} - (rank > cursor_rank_);
            const std::size_t go_down = std::size_t{0} - (rank < cursor_rank_);
            cursor_ = (up & go_up) | (down & go_down) | (cursor_ & ~(go_up | go_down));
            cursor_rank_ = rank;
            return cursor_;
        }
        for (; cursor_rank_ < rank; ++cursor_rank_) cursor_ = members_.next(cursor_ + 1);
        for (; cursor_rank_ > rank; --cursor_rank_) cursor_ = members_.prev(cursor_ - 1);
        return cursor_;
    }
    // The member after a member.
    std::size_t after(std::size_t k) const { return members_.next(k + 1); }

private:
    OrderedSlots members_;
    std::size_t count_ = 0;
    std::size_t cursor_ = no_slot;
    std::size_t cursor_rank_ = 0;
    std::size_t cursor_position_ = 0;
};

template <std::floating_point T>
Status ta_quantile(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods, T q) {
    if (auto err = check_lengths(r, input)) return err;
    if (periods == 0 || !(q >= T(0) && q <= T(1))) {
        std::fill(r.begin(), r.end(), NaN<T>);
        return {};
    }
    const bool strict = ctx.strict();
    run_series(
        ctx, r,
        [&](std::span<T> rs, Range rg, std::span<const T> xs) {
            // The window of s reaches periods - 1 positions back (warm-up).
            const std::size_t first = warmup_start(rg, periods - 1);
            QuantileWindow<T> window;
            // The interpolation point follows the count of values, which changes only with NaNs.
            std::size_t counted = 0, lo_index = 0;
            T frac = 0;
            slide_order(xs, first, rg.e, periods, false, window, [&](std::size_t i, const BlockOrder<T>& order, std::size_t) {
                if (i < rg.s) return;
                const std::size_t n = window.count();
                if (rg.min_count != 0 ? !observed_due(rg.min_count, n, is_valid(xs[i]), false) : !is_valid(xs[i]))
                    return;
                if (strict && (i + 1 < periods || n != periods)) return;
                if (n != counted) {
                    counted = n;
                    const T h = static_cast<T>(n - 1) * q;
                    const T floor_h = std::floor(h);
                    // floor(h) <= n - 1 unless n - 1 rounded up in a narrow float type.
                    lo_index = std::min(static_cast<std::size_t>(floor_h), n - 1);
                    frac = h - floor_h;
                }
                const std::size_t lo = window.seek(lo_index);
                const T low = order.value(lo);
                const T high = lo_index + 1 < n ? order.value(window.after(lo)) : low;
                // A weight of 0 takes no part: an infinity the quantile does not reach cannot make it NaN.
                const T upper = frac == T(0) ? std::copysign(T(0), high) : frac * high;
                rs[i] = (T(1) - frac) * low + upper;
            });
        },
        input);
    return {};
}

}  // namespace veva
