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
#include <span>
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
    // The sign follows the data: a mask, not a branch (~bits for a negative number, bits | sign
    // for a positive one).
    const K negative = K{0} - (bits >> (8 * sizeof(K) - 1));
    return bits ^ (negative | sign);
}

template <class K>
struct KeyedPosition {
    K key;
    std::size_t position;
};

// Insertion sort, stable: cheap when every entry is close to its place.
template <class K>
void insertion_sort_by_key(KeyedPosition<K>* entries, std::size_t n) {
    for (std::size_t i = 1; i < n; ++i) {
        const KeyedPosition<K> e = entries[i];
        std::size_t j = i;
        for (; j > 0 && e.key < entries[j - 1].key; --j) entries[j] = entries[j - 1];
        entries[j] = e;
    }
}

// One LSD radix sort of entries by key, stable, with digits of `bits` bits: a single pass counts
// every digit, then each digit whose value is not the same for every key moves the entries once.
template <int bits, class K>
void radix_sort_by_key(std::vector<KeyedPosition<K>>& entries, std::vector<KeyedPosition<K>>& scratch) {
    constexpr std::size_t radix = std::size_t{1} << bits;
    constexpr K mask = static_cast<K>(radix - 1);
    constexpr std::size_t digits = (8 * sizeof(K) + bits - 1) / bits;
    const std::size_t n = entries.size();
    std::vector<std::uint32_t> counts(digits * radix, 0);
    for (const auto& e : entries)
        for (std::size_t d = 0; d < digits; ++d) ++counts[d * radix + ((e.key >> (bits * d)) & mask)];
    scratch.resize(n);
    for (std::size_t d = 0; d < digits; ++d) {
        std::uint32_t* count = counts.data() + d * radix;
        if (count[(entries[0].key >> (bits * d)) & mask] == n) continue;  // every key has this digit
        std::uint32_t sum = 0;
        for (std::size_t b = 0; b < radix; ++b) sum += std::exchange(count[b], sum);
        for (const auto& e : entries) scratch[count[(e.key >> (bits * d)) & mask]++] = e;
        entries.swap(scratch);
    }
}

// Sorts entries by key, stable. `scratch` is a buffer the sort may resize and use.
template <class K>
void stable_sort_by_key(std::vector<KeyedPosition<K>>& entries, std::vector<KeyedPosition<K>>& scratch) {
    const std::size_t n = entries.size();
    if (n <= 48) {
        // Few entries: insertion sort beats the fixed cost of the radix passes.
        return insertion_sort_by_key(entries.data(), n);
    }
    if (n > std::numeric_limits<std::uint32_t>::max()) {
        // Beyond the reach of the 32-bit digit counters.
        std::stable_sort(entries.begin(), entries.end(), [](const auto& l, const auto& r) { return l.key < r.key; });
        return;
    }
    // Wider digits take fewer passes over the entries but more over the counters: worth it
    // once the entries outnumber the counters of a digit.
    if (n >= 2048) return radix_sort_by_key<11>(entries, scratch);
    radix_sort_by_key<8>(entries, scratch);
}

// Positions put in the order of their keys, stable, through a short form of each key: two radix
// digits of key - lo from the highest bit that varies down (lo and hi bound the keys), held in
// a 64-bit word above the position, so that each of the two radix passes moves 8 bytes per
// entry. A row's keys are given whole, key 0 marking a position left out (the key below every
// number's: NaN). Keys that differ mostly differ in their short keys too, so after the passes one
// look at the keys in their new order tells whether the short keys sufficed; where they did not,
// the positions of each run of equal short keys are put in order, by insertion where the run is
// short, else by the same sort over the run's own (narrower) range of keys; the run is in
// position order, so the order stays stable. The passes count and place their entries without a
// branch on the data. Positions are below 2^32.
template <class K>
class ShortKeySort {
public:
    static std::uint32_t position(std::uint64_t entry) { return static_cast<std::uint32_t>(entry); }

    // Sorts the positions 0 .. n - 1 by their keys key_of(position), leaving out those whose key
    // is 0; returns the entries in key order, whose high 32 bits the caller may use until the
    // next sort. sorted_keys()[i] is then the key of entry i.
    template <class KeyOf>
    std::span<std::uint64_t> sort(std::size_t n, KeyOf&& key_of) {
        keys_.resize(n);
        entries_.resize(n);
        scratch_.resize(n);
        sorted_.resize(n);
        K* keys = keys_.data();
        std::uint64_t* e = entries_.data();
        // The keys' range, and for keys of both signs the range of each sign (see radix_passes);
        // a left-out key (0) takes no part.
        K lo = std::numeric_limits<K>::max(), hi = 0, below_top = 0, above_bottom = std::numeric_limits<K>::max();
        std::size_t m = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const K key = key_of(i), above = above_zero(key);
            keys[i] = key;
            lo = std::min(lo, static_cast<K>(key - 1));  // 0 - 1 is above every key
            hi = std::max(hi, key);
            below_top = std::max(below_top, static_cast<K>(key & ~above));
            above_bottom = std::min(above_bottom, static_cast<K>(key | ~above));
            m += key != 0;
        }
        ++lo;
        size_ = m;
        if (m == 0) return {};
        if (m <= short_run || lo == hi) {
            std::size_t c = 0;
            for (std::size_t i = 0; i < n; ++i) {
                e[c] = i;
                c += keys[i] != 0;
            }
            if (lo != hi) insert_run(e, m, keys);
        } else if (m >= 256) {
            radix_passes<11>(e, scratch_.data(), n, keys, Bounds{lo, hi, below_top, above_bottom});
        } else {
            radix_passes<8>(e, scratch_.data(), n, keys, Bounds{lo, hi, below_top, above_bottom});
        }
        K* sorted = sorted_.data();
        bool in_order = true;
        distinct_ = true;
        K last = 0;
        for (std::size_t i = 0; i < m; ++i) {
            const K key = keys[position(e[i])];
            sorted[i] = key;
            in_order &= last <= key;
            distinct_ &= last != key;
            last = key;
        }
        if (!in_order) {
            finish_short_runs(e, scratch_.data(), m, keys);
            sorted[0] = keys[position(e[0])];
            distinct_ = true;
            for (std::size_t i = 1; i < m; ++i) {
                sorted[i] = keys[position(e[i])];
                distinct_ &= sorted[i] != sorted[i - 1];
            }
        }
        return {e, m};
    }
    std::span<const K> sorted_keys() const { return {sorted_.data(), size_}; }
    // Whether the last sort's keys were all different.
    bool distinct() const { return distinct_; }

private:
    static constexpr std::size_t short_run = 32;  // runs ordered by insertion

    struct Bounds {
        K lo, hi;                 // every key
        K below_top, above_bottom;  // the highest key below zero, the lowest above (keys of both signs)
    };

    static K above_zero(K key) { return K{0} - (key >> (8 * sizeof(K) - 1)); }  // all ones or none

    // The entries (position in the low 32 bits) sorted by their short keys: every run of equal
    // short keys put in order by the keys.
    void finish_short_runs(std::uint64_t* e, std::uint64_t* spare, std::size_t n, const K* keys) {
        for (std::size_t g = 0; g < n;) {
            std::size_t o = g + 1;
            while (o < n && (e[o] >> 32) == (e[g] >> 32)) ++o;
            if (o - g > 1) {
                K run_lo = keys[position(e[g])], run_hi = run_lo;
                for (std::size_t i = g + 1; i < o; ++i) {
                    run_lo = std::min(run_lo, keys[position(e[i])]);
                    run_hi = std::max(run_hi, keys[position(e[i])]);
                }
                sort_range(e + g, spare + g, o - g, keys, run_lo, run_hi);
            }
            g = o;
        }
    }

    // Sorts n entries at e (position in the low 32 bits, every key in [lo, hi] and not 0) by
    // their keys; `spare` holds n entries.
    void sort_range(std::uint64_t* e, std::uint64_t* spare, std::size_t n, const K* keys, K lo, K hi) {
        if (n <= short_run || lo == hi) return insert_run(e, n, keys);
        K below_top = lo, above_bottom = hi;
        for (std::size_t i = 0; i < n; ++i) {
            const K key = keys[position(e[i])], above = above_zero(key);
            above_bottom = std::min(above_bottom, static_cast<K>(key | ~above));
            below_top = std::max(below_top, static_cast<K>(key & ~above));
        }
        // The entries hold the run's positions: they are the "row" the passes read.
        if (n >= 256) radix_passes<11>(e, spare, n, keys, Bounds{lo, hi, below_top, above_bottom}, true);
        else radix_passes<8>(e, spare, n, keys, Bounds{lo, hi, below_top, above_bottom}, true);
        finish_short_runs(e, spare, n, keys);
    }

    static void insert_run(std::uint64_t* e, std::size_t n, const K* keys) {
        for (std::size_t i = 1; i < n; ++i) {
            const std::uint64_t v = e[i];
            const K key = keys[position(v)];
            std::size_t j = i;
            for (; j > 0 && key < keys[position(e[j - 1])]; --j) e[j] = e[j - 1];
            e[j] = v;
        }
    }

    // LSD radix sort by two `bits`-bit digits of a short key that orders like the key: (key - lo)
    // from its highest varying bit down, left above the positions. Keys of both signs (numbers
    // below and above zero) take half of the short keys each, over their own range, so that
    // values crowding near zero on either side stay apart. A digit that is the same for every
    // entry moves nothing. The entries come from the n positions of a row with their left-out
    // keys (0) skipped, or, `listed`, from the n positions already in e; they end in e.
    template <int bits>
    void radix_passes(std::uint64_t* e, std::uint64_t* spare, std::size_t n, const K* keys, const Bounds& b,
                      bool listed = false) {
        constexpr std::size_t radix = std::size_t{1} << bits;
        constexpr std::uint64_t mask = radix - 1;
        constexpr K sign = K{1} << (8 * sizeof(K) - 1);  // set in the keys of numbers above zero
        auto shift_for = [](K range, int width) {
            return std::max(0, static_cast<int>(std::bit_width(range)) - width);
        };
        counts_.assign(2 * radix, 0);
        std::uint32_t* low = counts_.data();
        std::uint32_t* high = low + radix;
        std::size_t m = 0;
        // Every position is written at the next free entry and counted only where its key is
        // not 0, so that the next position overwrites a left-out one.
        auto place = [&](std::size_t i, K key, std::uint64_t short_key) {
            const std::uint32_t kept = key != 0;
            e[m] = static_cast<std::uint64_t>(i) | (short_key << 32);
            low[short_key & mask] += kept;
            high[(short_key >> bits) & mask] += kept;
            m += kept;
        };
        auto each = [&](auto&& f) {
            if (listed) {
                for (std::size_t i = 0; i < n; ++i) {
                    const std::size_t p = position(e[i]);
                    f(p, keys[p]);
                }
            } else {
                for (std::size_t i = 0; i < n; ++i) f(i, keys[i]);
            }
        };
        if (((b.lo ^ b.hi) & sign) == 0) {
            const int shift = shift_for(static_cast<K>(b.hi - b.lo), 2 * bits);
            each([&](std::size_t i, K key) { place(i, key, static_cast<std::uint64_t>(static_cast<K>(key - b.lo) >> shift)); });
        } else {
            // Signs follow the data: selected by masks, not branched on.
            constexpr int half = 2 * bits - 1;
            const int below_shift = shift_for(static_cast<K>(b.below_top - b.lo), half);
            const int above_shift = shift_for(static_cast<K>(b.hi - b.above_bottom), half);
            each([&](std::size_t i, K key) {
                const std::uint64_t above = above_zero(key);
                const std::uint64_t up = (std::uint64_t{1} << half) |
                                         static_cast<std::uint64_t>(static_cast<K>(key - b.above_bottom) >> above_shift);
                const std::uint64_t down = static_cast<std::uint64_t>(static_cast<K>(key - b.lo) >> below_shift);
                place(i, key, (up & above) | (down & ~above));
            });
        }
        std::uint64_t *from = e, *to = spare;
        for (std::uint32_t* count : {low, high}) {
            const int at = count == low ? 32 : 32 + bits;
            if (count[(from[0] >> at) & mask] == m) continue;
            std::uint32_t sum = 0;
            for (std::size_t d = 0; d < radix; ++d) sum += std::exchange(count[d], sum);
            for (std::size_t i = 0; i < m; ++i) to[count[(from[i] >> at) & mask]++] = from[i];
            std::swap(from, to);
        }
        if (from != e) std::copy_n(from, m, e);
    }

    std::vector<K> keys_;  // by position
    std::vector<std::uint64_t> entries_, scratch_;
    std::vector<K> sorted_;  // the keys in their order
    std::vector<std::uint32_t> counts_;
    std::size_t size_ = 0;
    bool distinct_ = true;
};

}  // namespace veva
