#pragma once
// Rank and z-score within category groups: at every time step the entries whose category and
// value are both valid are grouped by equal category value, and each value is ranked or
// standardised among the values of its category.
#include <algorithm>
#include <bit>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "veva/cross_section.hpp"
#include "veva/lane_math.hpp"
#include "veva/power_sums.hpp"
#include "veva/value_order.hpp"
#include "veva/vanishing.hpp"

namespace veva {

namespace detail {

inline bool is_kept(auto category, auto value) { return is_valid(category) && is_valid(value); }

// Dense numbers 0, 1, ... for the distinct categories of one cross-section (equal under ==), in
// order of first appearance. An open-addressing table on the categories' order keys; a task
// keeps one for all its cross-sections, and a new generation number empties it at once.
//
// Sums per category in series order are what sorting the entries stably by category and summing
// each run gives, without the sort.
template <class K>
class CategoryIds {
public:
    static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

    // Starts a cross-section of at most n entries.
    void start(std::size_t n) {
        const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(16, 2 * n));
        if (capacity > slots_.size()) {
            slots_.assign(capacity, Slot{});
            generation_ = 0;
            shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
        }
        if (++generation_ == 0) {  // wrapped: stale stamps could match again
            std::fill(slots_.begin(), slots_.end(), Slot{});
            generation_ = 1;
        }
        count_ = 0;
    }

    std::uint32_t id(K key) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t h = hash(key);; h = (h + 1) & mask) {
            Slot& slot = slots_[h];
            if (slot.generation != generation_) {
                slot = {key, count_, generation_};
                return count_++;
            }
            if (slot.key == key) return slot.id;
        }
    }

    std::size_t count() const { return count_; }

private:
    struct Slot {
        K key = 0;
        std::uint32_t id = 0;
        std::uint32_t generation = 0;
    };

    // Fibonacci hashing: the top bits of the key times 2^64 / golden ratio.
    std::size_t hash(K key) const {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> shift_);
    }

    std::vector<Slot> slots_;
    std::uint32_t generation_ = 0;
    std::uint32_t count_ = 0;
    unsigned shift_ = 64;
};

// The category id of every entry of a cross-section (none where category or value is NaN), and
// per category the count and the power sums of its values in series order. Anchored sums are of
// the deviations from the category's first value (`anchor`); plain ones have the anchor +0, from
// which every value deviates by itself, bit for bit.
template <std::floating_point T>
struct CategorySums {
    CategoryIds<OrderKey<T>> ids;
    std::vector<std::uint32_t> id_of;
    std::vector<std::size_t> count;
    std::vector<PowerSums<T, 2>> sums;
    std::vector<T> anchor;

    void collect(std::span<const T> category, std::span<const T> x, bool anchored = false) {
        const std::size_t n = x.size();
        ids.start(n);
        id_of.resize(n);
        count.clear();
        sums.clear();
        anchor.clear();
        for (std::size_t i = 0; i < n; ++i) {
            const T v = x[i];
            if (!is_kept(category[i], v)) {
                id_of[i] = decltype(ids)::none;
                continue;
            }
            const std::uint32_t id = ids.id(value_key(category[i]));
            if (id == count.size()) {
                count.push_back(0);
                sums.emplace_back(2);
                anchor.push_back(anchored ? v : T(0));
            }
            id_of[i] = id;
            ++count[id];
            sums[id].enter(v - anchor[id]);
        }
    }
};

template <std::floating_point T>
struct GroupRankWork {
    ValueSort<T> sort;
};

template <std::floating_point T>
void group_rank_step(GroupRankWork<T>& work, std::span<T> out, std::span<const T> category, std::span<const T> x) {
    std::fill(out.begin(), out.end(), NaN<T>);
    ValueSort<T>& sort = work.sort;
    sort.clear();
    for (std::size_t i = 0; i < x.size(); ++i)
        if (is_kept(category[i], x[i])) sort.add_value(x[i], i);
    // Sorting by value and then, stably, by category orders by category, then by value.
    sort.sort();
    for (auto& entry : sort.entries()) entry.key = value_key(category[entry.position]);
    const auto sorted = sort.sort();

    // The categories are valid, so their tie runs are exactly the runs of equal categories.
    for_each_tie_run(sorted, [&](std::size_t first, std::size_t end) {
        const std::size_t size = end - first;
        if (size == 1) {
            out[sorted[first].position] = T(0.5);
            return;
        }
        const auto members = sorted.subspan(first, size);
        const T v = static_cast<T>(size);
        auto key_of_member = [&](std::size_t i) { return value_key(x[members[i].position]); };
        for_each_tie_run(size, key_of_member, [&](std::size_t g, std::size_t o) {
            const T rank = mean_rank<T>(g, o) / v;
            for (std::size_t i = g; i < o; ++i) out[members[i].position] = rank;
        });
    });
}

// `accurate`: the sums of each category are anchored at its first value, and summed again about
// the mean where that value lies more than four standard deviations from it (as cc_zscore's);
// only a category of equal values has no spread.
template <std::floating_point T>
struct GroupZscoreWork {
    bool accurate = false;
    std::size_t ddof = 1;  // the standard deviation's divisor is n - ddof (NaN where n <= ddof)
    CategorySums<T> sums;
    std::vector<T> offset, sd;  // the mean's distance from the anchor
    std::vector<std::uint8_t> far;
};

template <std::floating_point T>
void group_zscore_step(GroupZscoreWork<T>& work, std::span<T> out, std::span<const T> category,
                       std::span<const T> x) {
    CategorySums<T>& sums = work.sums;
    sums.collect(category, x, work.accurate);
    const std::size_t categories = sums.count.size();
    if (work.accurate) {
        work.far.assign(categories, 0);
        bool any_far = false;
        for (std::size_t id = 0; id < categories; ++id) {
            const PowerSums<T, 2>& s = sums.sums[id];
            const T n = static_cast<T>(sums.count[id]);
            if (s.too_few(sums.count[id]) || !mean_off_centre(s.s1, s.s2, n, T(4))) continue;
            work.far[id] = 1;
            any_far = true;
            sums.anchor[id] += s.s1 / n;
            sums.sums[id] = PowerSums<T, 2>(2);
        }
        if (any_far)
            for (std::size_t i = 0; i < x.size(); ++i) {
                const std::uint32_t id = sums.id_of[i];
                if (id != sums.ids.none && work.far[id]) sums.sums[id].enter(x[i] - sums.anchor[id]);
            }
    }
    // Per category: NaN offset for fewer than two members (the positions stay NaN), zero spread
    // for |var| < epsilon (accurate: var <= 0). No test for a negative variance in the plain
    // arithmetic: one below -epsilon gives NaN through the square root.
    work.offset.resize(categories);
    work.sd.resize(categories);
    for (std::size_t id = 0; id < categories; ++id) {
        const std::size_t c = sums.count[id];
        T& offset = work.offset[id];
        T& sd = work.sd[id];
        if (sums.sums[id].too_few(c) || c <= work.ddof) {
            offset = NaN<T>;
            continue;
        }
        const T n = static_cast<T>(c);
        const T var = sums.sums[id].variance(n, static_cast<T>(work.ddof));
        offset = sums.sums[id].s1 / n;
        const bool vanishes = work.accurate ? var <= T(0) : near_zero(var, vanishing<T>);
        sd = vanishes ? T(0) : std::sqrt(var);
    }
    for (std::size_t i = 0; i < x.size(); ++i) {
        const std::uint32_t id = sums.id_of[i];
        T z = NaN<T>;
        if (id != sums.ids.none && is_valid(work.offset[id]))
            z = work.sd[id] == T(0) ? T(0) : ((x[i] - sums.anchor[id]) - work.offset[id]) / work.sd[id];
        out[i] = z;
    }
}

}  // namespace detail

template <std::floating_point T>
Status ta_group_rank(const Context& ctx, std::span<T> r, std::span<const T> category, std::span<const T> input) {
    if (auto err = check_lengths(r, input, category)) return err;
    const Panel panel = panel_of(ctx, r.size());
    if (auto err = check_whole_series(panel, r.size())) return err;
    run_cross_sections(panel, r, [] { return detail::GroupRankWork<T>{}; }, detail::group_rank_step<T>, category,
                       input);
    return {};
}

template <std::floating_point T>
Status ta_group_zscore(const Context& ctx, std::span<T> r, std::span<const T> category, std::span<const T> input) {
    if (auto err = check_lengths(r, input, category)) return err;
    const Panel panel = panel_of(ctx, r.size());
    if (auto err = check_whole_series(panel, r.size())) return err;
    const bool accurate = ctx.variant.stable_sums;
    auto make_work = [&] {
        detail::GroupZscoreWork<T> work;
        work.accurate = accurate;
        work.ddof = ctx.variant.ddof;
        return work;
    };
    run_cross_sections(panel, r, make_work, detail::group_zscore_step<T>,
                       category, input);
    return {};
}

}  // namespace veva
