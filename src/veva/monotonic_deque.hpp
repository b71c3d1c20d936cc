#pragma once
// The monotonic deque of a sliding extremum: the positions that can still become the extreme of
// the window, oldest first. Values are strictly decreasing from front to back for the highest
// tracker (strictly increasing for the lowest), so the front is the extreme of the window; a new
// value evicts every older one it equals or beats, so ties resolve to the most recent position.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace veva {

enum class Extreme { Highest, Lowest };

// `oldest`: a new value evicts only the values it beats, so the front is the oldest of tied extremes.
template <Extreme direction, class T, bool oldest = false>
class MonotonicDeque {
public:
    // `most_held` bounds how many positions the deque holds at once (the window plus the one
    // entering, capped by the series length). The entries live in a flat buffer of twice that,
    // slid back to its start when the back reaches the end: memory follows the data, and the
    // hot path has no wrap-around.
    explicit MonotonicDeque(std::size_t most_held)
        : capacity_(2 * most_held), values_(capacity_), positions_(capacity_) {}

    // A valid observation v at position i joins the window.
    void push(std::size_t i, T v) {
        std::size_t tail = tail_;
        while (tail != head_ && evicts(v, values_[tail - 1])) --tail;
        if (tail == capacity_) tail = compact(tail);
        values_[tail] = v;
        positions_[tail] = i;
        tail_ = tail + 1;
    }

    // Drops the front while it lies before `first` (the oldest position still in the window).
    void expire_before(std::size_t first) {
        while (head_ != tail_ && positions_[head_] < first) ++head_;
    }

    bool empty() const { return head_ == tail_; }
    T front_value() const { return values_[head_]; }
    std::size_t front_position() const { return positions_[head_]; }

private:
    static bool evicts(T v, T back) {
        if constexpr (oldest) {
            if constexpr (direction == Extreme::Highest) return v > back;
            else return v < back;
        } else {
            if constexpr (direction == Extreme::Highest) return v >= back;
            else return v <= back;
        }
    }

    std::size_t compact(std::size_t tail) {
        std::copy(values_.begin() + head_, values_.begin() + tail, values_.begin());
        std::copy(positions_.begin() + head_, positions_.begin() + tail, positions_.begin());
        tail -= head_;
        head_ = 0;
        return tail;
    }

    std::size_t capacity_;
    std::vector<T> values_;
    std::vector<std::size_t> positions_;
    std::size_t head_ = 0;
    std::size_t tail_ = 0;
};

}  // namespace veva
