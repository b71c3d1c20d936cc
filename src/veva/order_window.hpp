#pragma once
// Order statistics of a sliding positional window in O(log periods) per step.
//
// The series is cut into blocks of B = min(periods, length) positions. A window of `periods`
// positions ending in block k lies inside blocks k - 1 and k, so it is enough to know the order
// of the values of those two blocks: each block is sorted once, by (value, position), and merged
// with the previous one. The merged order numbers the valid positions of the two blocks ("slots",
// ascending by value, equal values by position), and a window is a set of slots, kept in a bit
// set that answers the order questions (how many members lie below a slot; the next or previous
// member). Equal values compare numerically, so -0.0 and +0.0 tie and stay in position order,
// exactly as a stable sort of the window would leave them. All buffers are sized by the blocks,
// never by `periods` alone.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "veva/frame.hpp"
#include "veva/key_sort.hpp"
#include "veva/value_order.hpp"

namespace veva {

inline constexpr std::size_t no_slot = static_cast<std::size_t>(-1);

// The merged (value, position) order of the valid positions of the previous and the current block.
template <class T>
class BlockOrder {
public:
    // Positions [first, end) of x are ordered, in blocks of min(periods, end - first).
    BlockOrder(std::span<const T> x, std::size_t first, std::size_t end, std::size_t periods, bool with_ties)
        : x_(x), end_(end), block_(std::max<std::size_t>(1, std::min(periods, end - first))), with_ties_(with_ties) {
        // Each block's entries lie between two sentinel entries: one below every key, one above.
        previous_.resize(block_ + 2);
        current_.resize(block_ + 2);
        merged_.reserve(2 * block_);
        slot_of_.resize(2 * block_);
    }

    std::size_t block() const { return block_; }

    // Makes the block that starts at `a` current; the one before it becomes the previous block.
    void start_block(std::size_t a) {
        start_ = a;
        previous_.swap(current_);
        previous_count_ = current_count_;
        const std::size_t stop = std::min(a + block_, end_);
        // Positions ascend among equal keys: equal values stay in position order.
        const std::span<const std::uint64_t> sorted =
            sort_.sort(stop - a, [x = x_.data() + a](std::size_t i) { return value_key(x[i]); });
        const OrderKey<T>* key = sort_.sorted_keys().data();
        current_count_ = sorted.size();
        for (std::size_t i = 0; i < current_count_; ++i)
            current_[i + 1] = {key[i], a + ShortKeySort<OrderKey<T>>::position(sorted[i])};
        merge_blocks();
        if (with_ties_) tie_lead_.resize(merged_.size());
        values_.resize(merged_.size());
        for (std::size_t k = 0; k < merged_.size(); ++k) {
            slot_of_[merged_[k].position + block_ - a] = k;
            values_[k] = x_[merged_[k].position];
            if (with_ties_) tie_lead_[k] = (k > 0 && merged_[k].key == merged_[k - 1].key) ? tie_lead_[k - 1] : k;
        }
    }

    // Slots 0 .. slots() - 1 of the two blocks.
    std::size_t slots() const { return merged_.size(); }
    // Slot of a valid position of the previous or the current block.
    std::size_t slot(std::size_t position) const { return slot_of_[position + block_ - start_]; }
    T value(std::size_t slot) const { return values_[slot]; }
    std::size_t position(std::size_t slot) const { return merged_[slot].position; }
    // First slot holding a value equal to the slot's value (needs with_ties).
    std::size_t tie_lead(std::size_t slot) const { return tie_lead_[slot]; }

    // Calls f(slot) for every valid position of the previous block.
    template <class F>
    void for_previous_block(F&& f) const {
        for (std::size_t i = 1; i <= previous_count_; ++i) f(slot(previous_[i].position));
    }

private:
    using Entry = KeyedPosition<OrderKey<T>>;

    // Stable merge, the previous block first among equal values (its positions are earlier). Two
    // independent merges, one from the smallest entries up, one from the largest down, each
    // produce half of the order; the sentinels stand for an exhausted side. The choices are
    // selects rather than branches, as they follow the data.
    void merge_blocks() {
        const std::size_t np = previous_count_, nc = current_count_, n = np + nc;
        merged_.resize(n);
        if (n == 0) return;
        using K = OrderKey<T>;
        for (auto* side : {&previous_, &current_}) {
            const std::size_t count = side == &previous_ ? np : nc;
            (*side)[0].key = 0;  // below every key (0 is no number's key)
            (*side)[count + 1].key = std::numeric_limits<K>::max();  // above every key
        }
        // Masked pointer bits: compilers turn a plain select of this kind into a branch.
        auto pick = [](const Entry* yes, const Entry* no, bool choose) {
            const auto mask = std::uintptr_t{0} - choose;
            return reinterpret_cast<const Entry*>((reinterpret_cast<std::uintptr_t>(yes) & mask) |
                                                  (reinterpret_cast<std::uintptr_t>(no) & ~mask));
        };
        const Entry* p = previous_.data() + 1;
        const Entry* c = current_.data() + 1;
        const Entry* p_back = previous_.data() + np;
        const Entry* c_back = current_.data() + nc;
        Entry* front = merged_.data();
        Entry* back = merged_.data() + n - 1;
        for (std::size_t i = 0; i < n / 2; ++i) {
            const bool take_current = c->key < p->key;
            *front++ = *pick(c, p, take_current);
            c += take_current;
            p += !take_current;
            const bool take_previous = p_back->key > c_back->key;
            *back-- = *pick(p_back, c_back, take_previous);
            p_back -= take_previous;
            c_back -= !take_previous;
        }
        if (n % 2 != 0) *front = *pick(c, p, c->key < p->key);
    }

    std::span<const T> x_;
    std::size_t end_;
    std::size_t block_;
    bool with_ties_;
    std::size_t start_ = 0;
    std::vector<Entry> previous_, current_;  // sorted, between sentinels
    std::size_t previous_count_ = 0, current_count_ = 0;
    ShortKeySort<OrderKey<T>> sort_;
    std::vector<Entry> merged_;
    std::vector<std::size_t> slot_of_;  // by position - (start - block)
    std::vector<T> values_;             // by slot
    std::vector<std::size_t> tie_lead_;
};

// A set of slots that counts its members below a slot: one bit per slot and a Fenwick tree of
// the members per 64-slot word.
class CountingSlots {
public:
    void reset(std::size_t slots) {
        words_.assign((slots + 63) / 64, 0);
        tree_.assign(words_.size() + 1, 0);
    }
    // Adds slots without updating the counts; rebuild() must follow.
    void load(std::size_t k) { words_[k >> 6] |= bit(k); }
    void rebuild() {
        for (std::size_t w = 0; w < words_.size(); ++w) tree_[w + 1] = std::popcount(words_[w]);
        for (std::size_t i = 1; i < tree_.size(); ++i)
            if (const std::size_t up = i + (i & (0 - i)); up < tree_.size()) tree_[up] += tree_[i];
    }
    void insert(std::size_t k) {
        words_[k >> 6] |= bit(k);
        add(k >> 6, 1);
    }
    void erase(std::size_t k) {
        words_[k >> 6] &= ~bit(k);
        add(k >> 6, -1);
    }
    // Members whose slot is below k.
    std::size_t count_below(std::size_t k) const {
        std::int64_t n = std::popcount(words_[k >> 6] & (bit(k) - 1));
        for (std::size_t i = k >> 6; i > 0; i &= i - 1) n += tree_[i];
        return static_cast<std::size_t>(n);
    }

private:
    static std::uint64_t bit(std::size_t k) { return std::uint64_t{1} << (k & 63); }
    void add(std::size_t word, std::int64_t delta) {
        for (std::size_t i = word + 1; i < tree_.size(); i += i & (0 - i)) tree_[i] += delta;
    }

    std::vector<std::uint64_t> words_;
    std::vector<std::int64_t> tree_;  // tree_[i]: members of a range of words ending at word i - 1
};

// A set of slots that finds the next and the previous member: a bit per slot, and above every 64
// bits of a level one bit telling whether any of them is set, up to a single word.
class OrderedSlots {
    // Not std::uint64_t (unsigned long, like std::size_t): stores to the words then cannot
    // alias the counters and cursors that users keep beside them, which stay in registers.
    using Word = unsigned long long;

public:
    void reset(std::size_t slots) {
        levels_ = 0;
        std::size_t total = 0;
        std::size_t bits = std::max<std::size_t>(slots, 1);
        do {
            const std::size_t words = (bits + 63) / 64;
            offset_[levels_] = total;
            words_in_[levels_] = words;
            ++levels_;
            total += words;
            bits = words;
        } while (bits > 1);
        words_.assign(total, 0);
    }
    // Members change, and are found, mostly within a word of the finest level; the levels
    // above are visited only when a word empties or fills, or a search leaves its word.
    [[gnu::always_inline]] void insert(std::size_t k) {
        Word& w = words_[k >> 6];
        const Word was = w;
        w = was | bit(k);
        if (was == 0) mark_above(k >> 6);
    }
    [[gnu::always_inline]] void erase(std::size_t k) {
        Word& w = words_[k >> 6];
        w &= ~bit(k);
        if (w == 0) clear_above(k >> 6);
    }
    // Adds slots without updating the levels above; rebuild() must follow.
    void load(std::size_t k) { words_[k >> 6] |= bit(k); }
    void rebuild() {
        for (std::size_t l = 1; l < levels_; ++l)
            for (std::size_t w = 0; w < words_in_[l - 1]; ++w)
                if (words_[offset_[l - 1] + w] != 0) words_[offset_[l] + (w >> 6)] |= bit(w);
    }
    // The smallest member >= k, or no_slot.
    [[gnu::always_inline]] std::size_t next(std::size_t k) const {
        if ((k >> 6) < words_in_[0]) {
            if (const Word m = words_[k >> 6] & (~Word{0} << (k & 63)); m != 0)
                return (k & ~std::size_t{63}) | static_cast<std::size_t>(std::countr_zero(m));
        }
        return next_beyond(k);
    }
    // The largest member <= k, or no_slot (also for k = no_slot, "before 0").
    [[gnu::always_inline]] std::size_t prev(std::size_t k) const {
        if ((k >> 6) < words_in_[0]) {
            if (const Word m = words_[k >> 6] & (~Word{0} >> (63 - (k & 63))); m != 0)
                return (k & ~std::size_t{63}) | static_cast<std::size_t>(63 - std::countl_zero(m));
            return prev_beyond(k);
        }
        return no_slot;
    }

private:
    void mark_above(std::size_t k) {
        for (std::size_t l = 1; l < levels_; ++l, k >>= 6) {
            Word& w = words_[offset_[l] + (k >> 6)];
            const bool had_any = w != 0;
            w |= bit(k);
            if (had_any) return;
        }
    }
    void clear_above(std::size_t k) {
        for (std::size_t l = 1; l < levels_; ++l, k >>= 6) {
            Word& w = words_[offset_[l] + (k >> 6)];
            w &= ~bit(k);
            if (w != 0) return;
        }
    }
    std::size_t next_beyond(std::size_t k) const {
        std::size_t l = 0;
        for (;; ++l, ++k) {
            if (l == levels_ || (k >> 6) >= words_in_[l]) return no_slot;
            const Word m = words_[offset_[l] + (k >> 6)] & (~Word{0} << (k & 63));
            if (m != 0) {
                k = (k & ~std::size_t{63}) | static_cast<std::size_t>(std::countr_zero(m));
                break;
            }
            k >>= 6;
        }
        for (; l > 0; --l) k = (k << 6) | static_cast<std::size_t>(std::countr_zero(words_[offset_[l - 1] + k]));
        return k;
    }
    std::size_t prev_beyond(std::size_t k) const {
        std::size_t l = 0;
        for (;; ++l) {
            if (l == levels_) return no_slot;
            const Word m = words_[offset_[l] + (k >> 6)] & (~Word{0} >> (63 - (k & 63)));
            if (m != 0) {
                k = (k & ~std::size_t{63}) | static_cast<std::size_t>(63 - std::countl_zero(m));
                break;
            }
            if ((k >> 6) == 0) return no_slot;
            k = (k >> 6) - 1;
        }
        for (; l > 0; --l) k = (k << 6) | static_cast<std::size_t>(63 - std::countl_zero(words_[offset_[l - 1] + k]));
        return k;
    }

    static Word bit(std::size_t k) { return Word{1} << (k & 63); }

    std::vector<Word> words_;               // every level, finest first
    std::array<std::size_t, 12> offset_{};  // 64^11 bits cover any slot count
    std::array<std::size_t, 12> words_in_{};
    std::size_t levels_ = 0;
};

// Slides a window of `periods` positions over positions [first, end) of x: at every i the value
// at i enters and the one at i - periods (when >= first) leaves. A window statistic provides
//     void begin_block(const BlockOrder<T>&);        // before the order moves to the next block
//     void load_block(const BlockOrder<T>&);         // after: the window is the previous block
//     void enter(std::size_t slot); void leave(std::size_t slot);   // valid values only
// and at(i, order, nans) is called after every step, with the NaN positions of the window.
template <class T, class Stat, class At>
void slide_order(std::span<const T> x, std::size_t first, std::size_t end, std::size_t periods, bool with_ties,
                 Stat& stat, At&& at) {
    if (first >= end) return;
    BlockOrder<T> order(x, first, end, periods, with_ties);
    const std::size_t block = order.block();
    std::size_t nans = 0;
    for (std::size_t a = first; a < end; a += block) {
        stat.begin_block(order);
        order.start_block(a);
        stat.load_block(order);
        for (std::size_t i = a, stop = std::min(a + block, end); i < stop; ++i) {
            if (is_valid(x[i])) stat.enter(order.slot(i));
            else ++nans;
            if (i - first >= periods) {
                if (is_valid(x[i - periods])) stat.leave(order.slot(i - periods));
                else --nans;
            }
            at(i, order, nans);
        }
    }
}

}  // namespace veva
