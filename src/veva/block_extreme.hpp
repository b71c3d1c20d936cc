#pragma once
// The extreme of a positional window without data-dependent branches. Positions are cut into
// blocks of `periods`; the window of i is the tail of the previous block plus the head of the
// current one, so its extreme is the better of two precomputed ones: the extreme of the previous
// block from the window start on (computed backwards once per block) and the running extreme of
// the current block up to i. Ties go to the most recent position, as with the monotonic deque,
// so both give the same position and value.
#include <cstddef>
#include <span>
#include <vector>

#include "veva/frame.hpp"
#include "veva/monotonic_deque.hpp"

namespace veva {

template <Extreme direction, class T>
class BlockExtreme {
public:
    // `most` bounds the block length (periods, capped by the series): buffers follow the data.
    explicit BlockExtreme(std::size_t most) : tail_values_(most), tail_positions_(most) {}

    // Enters the block of `block` positions starting at b; unless b is the first block (`first`),
    // the previous block's tail extremes are computed from x[b - block, b).
    void start_block(std::span<const T> x, std::size_t b, std::size_t block, std::size_t first) {
        head_value_ = NaN<T>;
        head_position_ = b;
        if (b == first) return;
        T best = NaN<T>;
        std::size_t at = b;
        for (std::size_t k = block; k-- > 0;) {
            const std::size_t j = b - block + k;
            const T v = x[j];
            const bool take = is_valid(v) && !holds_at_least(best, v);  // a later equal value stays
            best = take ? v : best;
            at = take ? j : at;
            tail_values_[k] = best;
            tail_positions_[k] = at;
        }
    }

    // Position i of the current block enters (a NaN becomes the extreme only while there is none).
    void push(std::size_t i, T v) {
        const bool take = holds_at_least(v, head_value_) || !is_valid(head_value_);  // ties go to i
        head_value_ = take ? v : head_value_;
        head_position_ = take ? i : head_position_;
    }

    // The extreme of the current block up to the last position pushed.
    T head_value() const { return head_value_; }
    std::size_t head_position() const { return head_position_; }

    // The extreme of the window that starts at position k of the previous block (0 < k < block)
    // and ends at the last position pushed; meaningful when the window holds no NaN. The head of
    // the block is more recent than the tail, so it wins ties.
    T value_with_tail(std::size_t k) const {
        return holds_at_least(head_value_, tail_values_[k]) ? head_value_ : tail_values_[k];
    }
    std::size_t position_with_tail(std::size_t k) const {
        return holds_at_least(head_value_, tail_values_[k]) ? head_position_ : tail_positions_[k];
    }

private:
    static bool holds_at_least(T held, T v) {
        if constexpr (direction == Extreme::Highest) return held >= v;
        else return held <= v;
    }

    std::vector<T> tail_values_;
    std::vector<std::size_t> tail_positions_;
    T head_value_ = NaN<T>;
    std::size_t head_position_ = 0;
};

}  // namespace veva
