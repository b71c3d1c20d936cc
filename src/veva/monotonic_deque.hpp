#pragma once
// The monotonic deque of a sliding extremum: the positions that can still become the extreme of
// the window, oldest first. Values are strictly decreasing from front to back for the highest
// tracker (strictly increasing for the lowest), so the front is the extreme of the window; a new
// value evicts every older one it equals or beats, so ties resolve to the most recent position.
#include <bit>
#include <cstddef>
#include <vector>

namespace veva {

enum class Extreme { Highest, Lowest };

template <Extreme direction, class T>
class MonotonicDeque {
public:
    // `most_held` bounds how many positions the deque holds at once (the window length plus the
    // one entering, capped by the series length): the ring never grows past the data.
    explicit MonotonicDeque(std::size_t most_held) : ring_(std::bit_ceil(most_held + 1)), mask_(ring_.size() - 1) {}

    // A valid observation v at position i joins the window.
    void push(std::size_t i, T v) {
        while (tail_ != head_ && evicts(v, ring_[(tail_ - 1) & mask_].value)) --tail_;
        ring_[tail_++ & mask_] = {v, i};
    }

    // Drops the front while it lies before `first` (the oldest position still in the window).
    void expire_before(std::size_t first) {
        while (head_ != tail_ && ring_[head_ & mask_].position < first) ++head_;
    }

    bool empty() const { return head_ == tail_; }
    T front_value() const { return ring_[head_ & mask_].value; }
    std::size_t front_position() const { return ring_[head_ & mask_].position; }

private:
    struct Entry {
        T value;
        std::size_t position;
    };

    static bool evicts(T v, T back) {
        if constexpr (direction == Extreme::Highest) return v >= back;
        else return v <= back;
    }

    std::vector<Entry> ring_;
    std::size_t mask_;
    std::size_t head_ = 0;  // running counters, taken modulo the ring size
    std::size_t tail_ = 0;
};

}  // namespace veva
