#pragma once
// Sorting float values by their numeric order without comparisons: every value maps to an
// unsigned key that orders like the value (both zeros on one key), and a stable LSD radix sort
// orders (key, position) entries, so equal values keep their order of position.
#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

namespace veva {

template <class T>
using OrderKey = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;

// Orders like the (non-NaN) values: negative numbers have their bits flipped, positive ones the
// sign bit set. Adding +0 first turns -0 into +0, so both zeros share one key.
template <std::floating_point T>
OrderKey<T> order_key(T v) {
    using K = OrderKey<T>;
    constexpr K sign = K{1} << (8 * sizeof(K) - 1);
    const K bits = std::bit_cast<K>(static_cast<T>(v + T(0)));
    return (bits & sign) ? ~bits : (bits | sign);
}

template <class K>
struct KeyedPosition {
    K key;
    std::size_t position;
};

// Sorts entries by key, stable. `scratch` is a buffer the sort may resize and use.
template <class K>
void stable_sort_by_key(std::vector<KeyedPosition<K>>& entries, std::vector<KeyedPosition<K>>& scratch) {
    const std::size_t n = entries.size();
    if (n <= 48) {
        // Few entries: insertion sort beats the fixed cost of the radix passes.
        for (std::size_t i = 1; i < n; ++i) {
            const KeyedPosition<K> e = entries[i];
            std::size_t j = i;
            for (; j > 0 && e.key < entries[j - 1].key; --j) entries[j] = entries[j - 1];
            entries[j] = e;
        }
        return;
    }
    if (n > std::numeric_limits<std::uint32_t>::max()) {
        // Beyond the reach of the 32-bit digit counters.
        std::stable_sort(entries.begin(), entries.end(), [](const auto& l, const auto& r) { return l.key < r.key; });
        return;
    }
    constexpr std::size_t digits = sizeof(K);
    std::array<std::array<std::uint32_t, 256>, digits> counts{};
    for (const auto& e : entries)
        for (std::size_t d = 0; d < digits; ++d) ++counts[d][(e.key >> (8 * d)) & 0xff];
    scratch.resize(n);
    for (std::size_t d = 0; d < digits; ++d) {
        auto& count = counts[d];
        if (count[(entries[0].key >> (8 * d)) & 0xff] == n) continue;  // every key has this digit
        std::uint32_t sum = 0;
        for (auto& c : count) sum += std::exchange(c, sum);
        for (const auto& e : entries) scratch[count[(e.key >> (8 * d)) & 0xff]++] = e;
        entries.swap(scratch);
    }
}

}  // namespace veva
