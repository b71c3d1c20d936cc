#pragma once
// The valid-value window: the last `periods` valid observations of the evaluated positions,
// NaNs inside it are simply not part of it.
//
// The same object is the observed window when the series' range asks for it (Range::min_count
// > 0, the array face's `min_periods`): the last `periods` positions, whatever they hold, with
// their NaNs left out, due for a result once at least min_count valid observations are in it.
// Kernels walk both alike: they enter the current value when valid, leave the valid values of
// the departed positions, and ask `due` whether position i gets a result.
#include <algorithm>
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
    // The window the range's rule selects.
    SkipNanWindow(std::size_t periods, Range rg) : periods_(periods), head_(rg.s), min_count_(rg.min_count) {}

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
        if (min_count_ != 0) {  // observed: the positions before i + 1 - periods depart
            for (; i - head_ >= periods_; ++head_)
                if (valid_at(head_)) --valid_count_;
            return {old_head, head_};
        }
        while (valid_count_ > periods_) {
            if (valid_at(head_)) --valid_count_;
            ++head_;
        }
        while (head_ <= i && !valid_at(head_)) ++head_;
        return {old_head, head_};
    }

    // Between the positions of a stream, which numbers them as its ring needs: how far the
    // window's head lies behind position i, and the head placed that far behind i. A window the
    // stream resumes lies within the last `periods` positions, which its ring holds: a saved state
    // that says otherwise (damaged, or made up) is held to that, so that the window never reads
    // outside the ring; its values are then as wrong as the state, but no worse.
    std::size_t behind(std::size_t i) const { return i - head_; }
    void renumber(std::size_t i, std::size_t behind) {
        head_ = i - std::min({behind, periods_, i});
        valid_count_ = std::min(valid_count_, periods_);
    }

    std::size_t valid_count() const { return valid_count_; }
    std::size_t head() const { return head_; }
    std::size_t periods() const { return periods_; }

    // The `periods` positions ending at i are all valid and inside the evaluated range.
    bool is_full(std::size_t i) const { return valid_count_ == periods_ && i + 1 - head_ == periods_; }

    // Whether position i gets a result, given whether its observation is valid. The valid-value
    // window: where it is (strict: and the window is full). The observed window: once min_count
    // valid observations are in it, where the observation is valid too if the result is about
    // it (`of_current`: a z-score or a rank of the current value).
    template <bool strict>
    bool due(std::size_t i, bool current_valid, bool of_current = false) const {
        if (min_count_ != 0) return observed_due(min_count_, valid_count_, current_valid, of_current);
        return current_valid && (!strict || is_full(i));
    }
    // The observations a result at a due position is computed from (strict: the full window).
    template <bool strict>
    std::size_t count() const {
        return strict && min_count_ == 0 ? periods_ : valid_count_;
    }

private:
    std::size_t periods_;
    std::size_t head_;
    std::size_t valid_count_ = 0;
    std::size_t min_count_ = 0;
};

}  // namespace veva
