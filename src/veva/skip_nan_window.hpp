#pragma once
// The valid-value window: the last `periods` valid observations of the evaluated positions,
// NaNs inside it are simply not part of it.
#include <cstddef>
#include <span>

#include "veva/frame.hpp"

namespace veva {

class SkipNanWindow {
public:
    // Positions [from, to) that left the window in one advance.
    struct Departed {
        std::size_t from;
        std::size_t to;
    };

    SkipNanWindow(std::size_t periods, std::size_t s) : periods_(periods), head_(s) {}

    // Moves the window to end at i (called for every evaluated i in increasing order).
    template <class T>
    Departed advance(std::span<const T> x, std::size_t i) {
        return advance_where([x](std::size_t j) { return is_valid(x[j]); }, i);
    }

    // The same move for observations that are not single values (a pair is valid when neither
    // of its elements is NaN): valid_at(j) tells whether the observation at j is valid.
    template <class ValidAt>
    Departed advance_where(ValidAt&& valid_at, std::size_t i) {
        const std::size_t old_head = head_;
        if (valid_at(i)) ++valid_count_;
        while (valid_count_ > periods_) {
            if (valid_at(head_)) --valid_count_;
            ++head_;
        }
        while (head_ <= i && !valid_at(head_)) ++head_;
        return {old_head, head_};
    }

    std::size_t valid_count() const { return valid_count_; }
    std::size_t head() const { return head_; }
    std::size_t periods() const { return periods_; }

    // The `periods` positions ending at i are all valid and inside the evaluated range.
    bool is_full(std::size_t i) const { return valid_count_ == periods_ && i + 1 - head_ == periods_; }

private:
    std::size_t periods_;
    std::size_t head_;
    std::size_t valid_count_ = 0;
};

}  // namespace veva
