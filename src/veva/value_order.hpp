#pragma once
// The value order of the cross-sectional and category kernels, and its tie runs.
//
// Value order: ascending; every NaN before every number (infinities included), NaNs equal to
// each other; stable, so equal values keep their original order.
// Tie run: a maximal run of consecutive sorted entries with values equal under `==` (-0.0 ties
// with 0.0); each NaN is a run of its own.
//
// Values are sorted through an order key, an unsigned integer of the value's width whose integer
// order is the value order. Any stable sort realises the same order, so a stable radix sort on
// the keys gives the results of a stable comparison sort on the values, in linear time.
#include <algorithm>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "veva/frame.hpp"

namespace veva {

template <std::floating_point T>
using OrderKey = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;

// Every NaN has this key, and no number has it (the smallest number, -inf, maps above it).
inline constexpr std::uint64_t nan_key = 0;

template <std::floating_point T>
inline OrderKey<T> order_key(T x) {
    using K = OrderKey<T>;
    static_assert(sizeof(K) == sizeof(T));
    if (!is_valid(x)) return static_cast<K>(nan_key);
    constexpr K sign = K{1} << (8 * sizeof(K) - 1);
    const K bits = std::bit_cast<K>(x + T(0));  // -0.0 + 0.0 is +0.0: both zeros get one key
    // Negative numbers: flipping every bit reverses their magnitude order and puts them below
    // the positive ones, which only gain the sign bit.
    return (bits & sign) ? static_cast<K>(~bits) : static_cast<K>(bits | sign);
}

// One entry to sort: its key and its index in the cross-section (series order).
template <class K>
struct Keyed {
    K key;
    std::uint32_t index;
};

// Stable sort of keyed entries by key. Keeps its buffers between calls, so that a task sorting
// many cross-sections allocates once.
//
// Least significant digit first, over the bits in which the keys differ only: values of one
// magnitude share their sign and exponent bits, whole-number categories share most mantissa
// bits, so these cost no pass. Up to 11 bits per digit for large lists; a digit whose value is
// the same for every entry changes nothing and is skipped.
template <class K>
class KeySorter {
public:
    // Sorts `items` stably by key (their storage may be exchanged with the spare buffer).
    void sort(std::vector<Keyed<K>>& items) {
        const std::size_t n = items.size();
        if (n <= insertion_limit) {
            insertion_sort(items);
            return;
        }
        K differing = 0;
        for (const Keyed<K>& item : items) differing |= item.key ^ items[0].key;
        if (differing == 0) return;  // all equal: already in stable order

        const unsigned low = static_cast<unsigned>(std::countr_zero(differing));
        const unsigned span = static_cast<unsigned>(std::bit_width(differing)) - low;
        const unsigned max_bits = std::clamp<unsigned>(static_cast<unsigned>(std::bit_width(n)) - 1, 8, 11);
        const unsigned passes = (span + max_bits - 1) / max_bits;
        const unsigned bits = (span + passes - 1) / passes;
        const std::size_t radix = std::size_t{1} << bits;
        const K mask = static_cast<K>(radix - 1);
        auto digit = [&](K key, unsigned pass) {
            return static_cast<std::size_t>((key >> (low + pass * bits)) & mask);
        };

        counts_.assign(passes * radix, 0);
        for (const Keyed<K>& item : items)
            for (unsigned pass = 0; pass < passes; ++pass) ++counts_[pass * radix + digit(item.key, pass)];

        spare_.resize(n);
        for (unsigned pass = 0; pass < passes; ++pass) {
            std::uint32_t* count = counts_.data() + pass * radix;
            if (count[digit(items[0].key, pass)] == n) continue;
            std::uint32_t offset = 0;
            for (std::size_t d = 0; d < radix; ++d) offset += std::exchange(count[d], offset);
            for (const Keyed<K>& item : items) spare_[count[digit(item.key, pass)]++] = item;
            items.swap(spare_);
        }
    }

private:
    static constexpr std::size_t insertion_limit = 32;

    static void insertion_sort(std::span<Keyed<K>> items) {
        for (std::size_t i = 1; i < items.size(); ++i) {
            const Keyed<K> item = items[i];
            std::size_t j = i;
            for (; j > 0 && items[j - 1].key > item.key; --j) items[j] = items[j - 1];
            items[j] = item;
        }
    }

    std::vector<Keyed<K>> spare_;
    std::vector<std::uint32_t> counts_;
};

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

// Entries to put in value order, kept by one task for all its cross-sections: after the first
// cross-section neither the list nor the sorter allocates again.
template <std::floating_point T>
class ValueSort {
public:
    using Key = OrderKey<T>;

    void clear() { items_.clear(); }
    void add(Key key, std::size_t index) { items_.push_back({key, static_cast<std::uint32_t>(index)}); }
    void add_value(T value, std::size_t index) { add(order_key(value), index); }
    std::size_t size() const { return items_.size(); }
    std::span<Keyed<Key>> entries() { return items_; }

    // Sorts the entries stably by key and returns them.
    std::span<Keyed<Key>> sort() {
        sorter_.sort(items_);
        return items_;
    }

private:
    std::vector<Keyed<Key>> items_;
    KeySorter<Key> sorter_;
};

// (g + o + 1) * 0.5: the average of the 1-based ranks g + 1 .. o of the tie run [g, o), the
// integer sum converted to the element type.
template <std::floating_point T>
inline T mean_rank(std::size_t g, std::size_t o) {
    return static_cast<T>(g + o + 1) * T(0.5);
}

}  // namespace veva
