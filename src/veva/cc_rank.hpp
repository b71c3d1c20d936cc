#pragma once
// Cross-sectional rank percentage and bin labels: each value's place in the value order of the
// G values of its time step.
#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "veva/cross_section.hpp"
#include "veva/frame.hpp"
#include "veva/value_order.hpp"

namespace veva {

namespace detail {

// A task's workspace for the ranks of its cross-sections: the sort of a step's values, and
// the scaled ranks of the last count m of valid values, kept while steps keep that count (steps
// without NaN all have it), for the ranks 1 .. m (by 1-based rank) and for the average ranks
// (by the sum of a tie run's first and last 1-based rank).
template <std::floating_point T>
struct CrossRanks {
    ShortKeySort<OrderKey<T>> order;
    std::vector<T> scaled;  // scaled[s]: rank s / 2 of m values as `norm` asks, for s = 2 .. 2m
    std::size_t scaled_count = 0, last_count = 0;
};

// Rank among the step's valid values (equal values share their average rank, or their lowest,
// their highest, or take them in series order as `ties` asks), divided by their number (or as
// `norm` asks); NaN for NaN.
//
// Every rank is scaled_rank(s / 2) of the sum s of two 1-based ranks: twice a value's own rank,
// or its tie run's first and last ranks for the average (a value alone in its run gets its own
// rank either way, as s / 2 is exact). The tie runs are found without a branch on the data: the
// first entry of each run forwards, its last backwards.
template <std::floating_point T>
void cc_rank_step(CrossRanks<T>& work, std::span<T> out, std::span<const T> x, Ties ties, Norm norm) {
    using K = OrderKey<T>;
    using Order = ShortKeySort<K>;
    const std::size_t n = x.size();
    std::fill(out.begin(), out.end(), NaN<T>);  // the valid ones are written below
    const std::span<std::uint64_t> sorted = work.order.sort(n, [x](std::size_t i) { return value_key(x[i]); });
    const std::size_t m = sorted.size();
    if (m == 0) return;
    const K* key = work.order.sorted_keys().data();
    // A count seen on two steps in a row is likely to stay: its ranks are scaled once into the
    // table; otherwise each rank is scaled where it is written (the same arithmetic).
    if (m != work.scaled_count && m == work.last_count) {
        work.scaled.resize(2 * m + 1);
        for (std::size_t s = 2; s <= 2 * m; ++s)
            work.scaled[s] = scaled_rank(static_cast<T>(s) * T(0.5), m, norm, Norm::pct);
        work.scaled_count = m;
    }
    work.last_count = m;
    auto run = [&](auto&& body) {
        // Table or arithmetic: chosen once per step, not per value.
        if (m == work.scaled_count) {
            const T* table = work.scaled.data();
            body([&](std::size_t i, std::size_t s) { out[Order::position(sorted[i])] = table[s]; });
        } else {
            body([&](std::size_t i, std::size_t s) {
                out[Order::position(sorted[i])] = scaled_rank(static_cast<T>(s) * T(0.5), m, norm, Norm::pct);
            });
        }
    };
    // The first entry of the run of entry i (forwards), its last (backwards).
    auto forwards = [&](auto&& at) {
        std::size_t first = 0;
        at(0, first);
        for (std::size_t i = 1; i < m; ++i) {
            first = key[i] == key[i - 1] ? first : i;
            at(i, first);
        }
    };
    auto backwards = [&](auto&& at) {
        std::size_t last = m - 1;
        at(last, last);
        for (std::size_t i = m - 1; i-- > 0;) {
            last = key[i] == key[i + 1] ? last : i;
            at(i, last);
        }
    };
    // Without equal values every tie rule gives each value its own rank.
    switch (work.order.distinct() ? Ties::first : ties) {
    case Ties::first:
        run([&](auto&& put) {
            for (std::size_t i = 0; i < m; ++i) put(i, 2 * i + 2);
        });
        return;
    case Ties::min:
        run([&](auto&& put) { forwards([&](std::size_t i, std::size_t first) { put(i, 2 * first + 2); }); });
        return;
    case Ties::max:
        run([&](auto&& put) { backwards([&](std::size_t i, std::size_t last) { put(i, 2 * last + 2); }); });
        return;
    default:  // average
        // The first entry of each run waits in the entry's high word, which the sort left free.
        run([&](auto&& put) {
            std::uint64_t* e = sorted.data();
            forwards([&](std::size_t i, std::size_t first) { e[i] = Order::position(e[i]) | (std::uint64_t{first} << 32); });
            backwards([&](std::size_t i, std::size_t last) { put(i, (e[i] >> 32) + last + 2); });
        });
        return;
    }
}

// Label from the average 0-based position of the value's tie run among all G entries, NaN
// entries included (they come first, so they push the labels of the numbers up).
template <std::floating_point T>
void bins_step(ValueSort<T>& sort, std::span<T> out, std::span<const T> x, std::uint64_t bins) {
    sort.clear();
    for (std::size_t i = 0; i < x.size(); ++i) sort.add_value(x[i], i);
    const auto sorted = sort.sort();
    const T B = static_cast<T>(bins);
    const T G = static_cast<T>(x.size());
    const T last_label = static_cast<T>(bins - 1);
    for_each_tie_run(sorted, [&](std::size_t g, std::size_t o) {
        T label = NaN<T>;
        if (sorted[g].key != nan_key) {
            const T position = mean_rank<T>(g, o) - T(1);
            label = std::floor(position * B / G);
            if (label >= B) label = last_label;
        }
        for (std::size_t i = g; i < o; ++i) out[sorted[i].position] = label;
    });
}

}  // namespace detail

template <std::floating_point T>
Status ta_cc_rank(const Context& ctx, std::span<T> r, std::span<const T> input) {
    if (auto err = check_lengths(r, input)) return err;
    if (group_count(ctx) == 1) {
        // One series: every valid value is alone in its cross-section.
        const T alone = scaled_rank(T(1), 1, ctx.variant.norm, Norm::pct);
        run_series(
            ctx, r,
            [alone](std::span<T> rs, Range rg, std::span<const T> xs) {
                for (std::size_t i = rg.s; i < rg.e; ++i) rs[i] = is_valid(xs[i]) ? alone : T(0);
            },
            input);
        return {};
    }
    const Panel panel = panel_of(ctx, r.size());
    if (auto err = check_whole_series(panel, r.size())) return err;
    const Ties ties = ctx.variant.ties;
    const Norm norm = ctx.variant.norm;
    run_cross_sections(
        panel, r, [] { return detail::CrossRanks<T>{}; },
        [ties, norm](detail::CrossRanks<T>& work, std::span<T> out, std::span<const T> x) {
            detail::cc_rank_step(work, out, x, ties, norm);
        },
        input);
    return {};
}

template <std::floating_point T>
Status ta_bins(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t bins) {
    if (auto err = check_lengths(r, input)) return err;
    const Panel panel = panel_of(ctx, r.size());
    if (auto err = check_whole_series(panel, r.size())) return err;
    if (bins == 0) {
        std::fill(r.begin(), r.end(), T(0));
        return {};
    }
    run_cross_sections(
        panel, r, [] { return ValueSort<T>{}; },
        [bins](ValueSort<T>& sort, std::span<T> out, std::span<const T> x) { detail::bins_step(sort, out, x, bins); },
        input);
    return {};
}

}  // namespace veva
