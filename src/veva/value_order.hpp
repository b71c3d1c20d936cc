#pragma once
// The value order of the cross-sectional and category kernels, and its tie runs.
//
// Value order: ascending; every NaN before every number (infinities included), NaNs equal to
// each other; stable, so equal values keep their original order.
// Tie run: a maximal run of consecutive sorted entries with values equal under `==` (-0.0 ties
// with 0.0); each NaN is a run of its own.
//
// Values are sorted through their order keys (key_sort.hpp), with one key below every number
// for all NaNs. Any stable sort realises the same order, so the stable radix sort on the keys
// gives the results of a stable comparison sort on the values.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "veva/frame.hpp"
#include "veva/key_sort.hpp"

namespace veva {

// The key of every NaN; no number has it (the smallest number, -inf, maps above it).
inline constexpr std::uint64_t nan_key = 0;

template <std::floating_point T>
inline OrderKey<T> value_key(T x) {
    // NaN follows the data: masked, not branched on (nan_key is 0).
    static_assert(nan_key == 0);
    return order_key(x) & (OrderKey<T>{0} - static_cast<OrderKey<T>>(is_valid(x)));
}

// Calls run(g, o) for every tie run [g, o) of n entries in value order, where key_at(i) is the
// order key of sorted entry i.
template <class KeyAt, class Run>
void for_each_tie_run(std::size_t n, KeyAt&& key_at, Run&& run) {
    for (std::size_t g = 0; g < n;) {
        const auto key = key_at(g);
        std::size_t o = g + 1;
        if (key != nan_key)
            while (o < n && key_at(o) == key) ++o;
        run(g, o);
        g = o;
    }
}

// The same over entries sorted by key.
template <class Entries, class Run>
void for_each_tie_run(const Entries& sorted, Run&& run) {
    for_each_tie_run(sorted.size(), [&](std::size_t i) { return sorted[i].key; }, run);
}

// Entries (key, position in the cross-section) to put in value order, kept by one task for all
// its cross-sections: after the first one neither the list nor the sort's buffer allocates again.
template <std::floating_point T>
class ValueSort {
public:
    using Key = OrderKey<T>;

    void clear() { entries_.clear(); }
    void add(Key key, std::size_t position) { entries_.push_back({key, position}); }
    void add_value(T value, std::size_t position) { add(value_key(value), position); }
    std::size_t size() const { return entries_.size(); }
    std::span<KeyedPosition<Key>> entries() { return entries_; }

    // Sorts the entries stably by key and returns them.
    std::span<KeyedPosition<Key>> sort() {
        stable_sort_by_key(entries_, scratch_);
        return entries_;
    }

private:
    std::vector<KeyedPosition<Key>> entries_, scratch_;
};

// (g + o + 1) * 0.5: the average of the 1-based ranks g + 1 .. o of the tie run [g, o), the
// integer sum converted to the element type.
template <std::floating_point T>
inline T mean_rank(std::size_t g, std::size_t o) {
    return static_cast<T>(g + o + 1) * T(0.5);
}

// A 1-based rank among n values as the array face's `norm` asks: r, r / n, or (r - 1) / (n - 1)
// (NaN for n = 1); `standard` is the kernel's own scaling.
template <std::floating_point T>
inline T scaled_rank(T rank, std::size_t n, Norm norm, Norm standard) {
    if (norm == Norm::standard) norm = standard;
    if (norm == Norm::pct) return rank / static_cast<T>(n);
    if (norm == Norm::unit) return (rank - T(1)) / static_cast<T>(n - 1);
    return rank;
}

}  // namespace veva
