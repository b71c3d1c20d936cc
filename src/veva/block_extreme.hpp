#pragma once
// The extreme of a positional window in constant time per step, without data-dependent
// branches. Positions are cut into blocks as long as the window: a window that ends at offset k
// of a block is the tail of the previous block from offset k + 1 on plus the head of the current
// block up to k. The running extreme of the head, and the extreme of every tail of the previous
// block (computed backwards once, when the block is complete), give the extreme of any window
// with one more comparison.
//
// The code reads the same for one element and for a vector of lanes (equal series in lockstep):
// extremes are lane-wise max/min, positions follow by lane selects. Ties go to the most recent
// position, as with the monotonic deque, so both give the same position and the same value (the
// sign of an equal zero included).
#include <cstddef>
#include <type_traits>

#include "veva/lane_math.hpp"
#include "veva/monotonic_deque.hpp"

namespace veva {

// Whether an earlier observation strictly beats a later one (and so stays the extreme).
template <Extreme direction, class V>
[[gnu::always_inline]] inline auto beats(V earlier, V later) {
    if constexpr (direction == Extreme::Highest) return earlier > later;
    else return earlier < later;
}

// The extreme of an earlier and a later observation, the later one on ties; this conditional
// is one max/min instruction, for one element or lane-wise.
template <Extreme direction, class V>
[[gnu::always_inline]] inline V later_extreme(V earlier, V later) {
    if constexpr (direction == Extreme::Highest) return earlier > later ? earlier : later;
    else return earlier < later ? earlier : later;
}

// `oldest`: ties of positions go to the oldest position instead (the values are the same).
template <Extreme direction, bool with_positions, class V, bool oldest = false>
class BlockExtreme {
public:
    using T = element_t<V>;
    // Offsets of positions from the start of the current block (the previous block's are
    // negative): integers for one series (selected without branches), exact floats in lanes.
    using Offset = std::conditional_t<is_lane_vector<V>, V, std::ptrdiff_t>;

    // `block` is the window length, capped by the series: buffers follow the data.
    explicit BlockExtreme(std::size_t block)
        : block_(block), values_(block), tails_(block), tail_offsets_(with_positions ? block : 0) {}

    // The next position enters (NaN included: results of windows holding a NaN are not read).
    [[gnu::always_inline]] void push(V v) {
        if (k_ == block_) close_block();
        values_.set(k_, v);
        if (k_ == 0) {
            head_ = v;
            head_offset_ = now_ = Offset{};
        } else {
            if constexpr (with_positions) {
                now_ += 1;
                if constexpr (oldest) head_offset_ = choose(beats<direction>(v, head_), now_, head_offset_);
                else head_offset_ = choose(beats<direction>(head_, v), head_offset_, now_);
            }
            head_ = later_extreme<direction>(head_, v);
        }
        ++k_;
    }

    // The extreme of the last n positions pushed (n <= block; a window reaching past the
    // current block needs a previous one).
    [[gnu::always_inline]] V value(std::size_t n) const {
        return n <= k_ ? head_ : later_extreme<direction>(tails_[k_ + block_ - n], head_);
    }

    // How many positions before the last one pushed the extreme of the last n lies.
    [[gnu::always_inline]] V bars(std::size_t n) const {
        Offset at = head_offset_;
        if (n > k_) {
            const std::size_t j = k_ + block_ - n;
            if constexpr (oldest) at = choose(beats<direction>(head_, tails_[j]), head_offset_, tail_offsets_[j]);
            else at = choose(beats<direction>(tails_[j], head_), tail_offsets_[j], head_offset_);
        }
        if constexpr (is_lane_vector<V>) return now_ - at;
        else return static_cast<T>(now_ - at);
    }

private:
    template <class C>
    [[gnu::always_inline]] static Offset choose(C c, Offset a, Offset b) {
        if constexpr (is_lane_vector<V>) return select(c, a, b);
        else return c ? a : b;
    }

    // The tail extremes of the completed block, offsets counted from the block that follows.
    [[gnu::always_inline]] void close_block() {
        V best = values_[block_ - 1];
        Offset here = Offset{} - 1;  // the offset of position j
        Offset at = here;
        tails_.set(block_ - 1, best);
        if constexpr (with_positions) tail_offsets_.set(block_ - 1, at);
        for (std::size_t j = block_ - 1; j-- > 0;) {
            if constexpr (with_positions) {
                here -= 1;
                if constexpr (oldest) at = choose(beats<direction>(best, values_[j]), at, here);
                else at = choose(beats<direction>(values_[j], best), here, at);
                tail_offsets_.set(j, at);
            }
            best = later_extreme<direction>(values_[j], best);
            tails_.set(j, best);
        }
        k_ = 0;
    }

    std::size_t block_;
    std::size_t k_ = 0;  // positions of the current block pushed so far
    LaneArray<V> values_;
    LaneArray<V> tails_;
    LaneArray<Offset> tail_offsets_;
    V head_{};
    Offset head_offset_{};
    Offset now_{};  // offset of the last position pushed
};

}  // namespace veva
