#pragma once
// The accurate arithmetic of the running-sum statistics (the context's stable_sums variant).
//
// Running power sums lose accuracy in two ways. A window whose values sit far from zero compared
// with their spread cancels catastrophically in Σx² - (Σx)²/n and its higher analogues; and the
// rounding of every enter and leave stays in the sums, so along a long series it accumulates
// (a jump in level leaves the old level's rounding behind for good). Anchored<Acc, N> wraps an
// accumulator of running sums and removes both, keeping the accumulator protocol:
//
// - Anchor shift. The accumulator is fed the deviations x - c from an anchor c that is one of
//   the window's own values (exact when x and c lie within a factor two of each other), so its
//   sums measure the window's spread, not its level. Statistics that do not move with the level
//   (variance, moments, covariance, correlation, regression slopes) read the shifted sums as
//   they are; those that do (means, sums, Sharpe, alpha) add the anchor back (anchored_value).
// - Periodic rebuild. The window's entries are kept in a ring, and every (window + 32) entries
//   the sums are rebuilt from it around a fresh anchor (the newest value), so no rounding lives
//   longer than about one window and the anchor follows the series. The rebuild is one pass over
//   the window, about one extra entry per step.
//
// Blank entries. The lockstep driver enters a NaN lane as an all-zero entry that must change
// nothing, and the wrapper cannot tell it from a real all-zero entry: so all-zero entries stay
// out of the shifted sums, and `nonblank` counts the others. Where a result is due the window
// holds no NaN, so its n - nonblank all-zero entries are real; a copy of the sums takes them in
// (as deviations -c) before the formula, or, for an accumulator whose sums weigh entries by their
// place (`ordered`), a copy summed afresh from the ring. A lane without any other entry gets the
// anchor 0, where blanks are their own deviations.
#include <array>
#include <concepts>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "veva/lane_math.hpp"
#include "veva/lanes.hpp"
#include "veva/rolling.hpp"

namespace veva {

// The lanes of a mask (or a bool): any set, all set, a and b, not a.
template <class M>
[[gnu::always_inline]] inline bool any_lane(M m) {
    if constexpr (std::is_same_v<M, bool>) {
        return m;
    } else {
        bool any = false;
        for (std::size_t k = 0; k < sizeof(M) / sizeof(m[0]); ++k) any |= m[k] != 0;
        return any;
    }
}
template <class M>
[[gnu::always_inline]] inline bool all_lanes(M m) {
    if constexpr (std::is_same_v<M, bool>) {
        return m;
    } else {
        bool all = true;
        for (std::size_t k = 0; k < sizeof(M) / sizeof(m[0]); ++k) all &= m[k] != 0;
        return all;
    }
}
template <class M>
[[gnu::always_inline]] inline M both(M a, M b) {
    if constexpr (std::is_same_v<M, bool>) return a && b;
    else return a & b;
}
template <class M>
[[gnu::always_inline]] inline M either(M a, M b) {
    if constexpr (std::is_same_v<M, bool>) return a || b;
    else return a | b;
}
template <class M>
[[gnu::always_inline]] inline M negate(M a) {
    if constexpr (std::is_same_v<M, bool>) return !a;
    else return ~a;
}

// A first-in first-out ring of a window's entries, growing as needed (index 0: the oldest).
template <class Entry>
class EntryRing {
public:
    void push(const Entry& e) {
        if (size_ == buf_.size()) grow();
        buf_[(head_ + size_) & (buf_.size() - 1)] = e;
        ++size_;
    }
    void pop() {
        head_ = (head_ + 1) & (buf_.size() - 1);
        --size_;
    }
    std::size_t size() const { return size_; }
    const Entry& operator[](std::size_t k) const { return buf_[(head_ + k) & (buf_.size() - 1)]; }

private:
    void grow() {
        std::vector<Entry> bigger(buf_.empty() ? 16 : 2 * buf_.size());
        for (std::size_t k = 0; k < size_; ++k) bigger[k] = (*this)[k];
        buf_.swap(bigger);
        head_ = 0;
    }
    std::vector<Entry> buf_;
    std::size_t head_ = 0, size_ = 0;
};

// Entries between rebuilds beyond the window's own size: short windows rebuild no more often
// than this, long ones about once per window.
inline constexpr std::size_t rebuild_slack = 32;

template <template <class> class Acc, std::size_t N>
struct Anchored {
    template <class V>
    struct type {
        using E = element_t<V>;
        using Entry = std::array<V, N>;
        static constexpr bool lanes = requires { requires Acc<E>::lanes; };
        static constexpr std::size_t lane_tiles = 1;  // the wrapper's state: one tile keeps the processor busy

        Acc<V> sums;   // of the deviations from the anchor
        Acc<V> fresh;  // as constructed, for rebuilds
        Entry anchor{};
        V nonblank{};  // entries in the window other than all-zero ones
        std::shared_ptr<EntryRing<Entry>> ring;  // shared by copies: the pair driver snapshots accumulators
        std::size_t since_rebuild = 0;

        template <class... Args>
        explicit type(const Args&... args) : sums(args...), fresh(args...) {}

        template <class... U>
            requires(sizeof...(U) == N)
        void enter(U... v) {
            const Entry e{v...};
            if (!ring) ring = std::make_shared<EntryRing<Entry>>();
            ring->push(e);
            const auto blank = is_blank(e);
            // A lane's first entry after none: it needs an anchor of its own.
            const bool first = any_lane(both(negate(blank), nonblank == E(0)));
            nonblank += select(blank, V{}, splat<V>(E(1)));
            enter_shifted(sums, e, blank, std::make_index_sequence<N>{});
            if (first || ++since_rebuild > ring->size() + rebuild_slack) rebuild();
        }

        template <class... U>
            requires(sizeof...(U) == N)
        void leave(U... v) {
            const Entry e{v...};
            ring->pop();
            const auto blank = is_blank(e);
            nonblank -= select(blank, V{}, splat<V>(E(1)));
            leave_shifted(sums, e, blank, std::make_index_sequence<N>{});
            // A lane left with blanks only: its sums become exact zeros again, its anchor 0.
            if (any_lane(both(negate(blank), nonblank == E(0)))) rebuild();
        }

        V value(std::size_t n) const
            requires(N == 1)
        {
            return with_blanks(n, [&](const Acc<V>& s) {
                if constexpr (requires { s.anchored_value(n, anchor[0]); }) return s.anchored_value(n, anchor[0]);
                else return s.value(n);
            });
        }
        V value(std::size_t n, V a, V b) const
            requires(N == 2)
        {
            const V da = a - anchor[0], db = b - anchor[1];
            return with_blanks(n, [&](const Acc<V>& s) {
                if constexpr (requires { s.anchored_value(n, anchor[0], anchor[1], da, db); })
                    return s.anchored_value(n, anchor[0], anchor[1], da, db);
                else return s.value(n, da, db);
            });
        }

    private:
        static auto is_blank(const Entry& e) {
            auto blank = e[0] == E(0);
            for (std::size_t q = 1; q < N; ++q) blank = both(blank, e[q] == E(0));
            return blank;
        }
        template <std::size_t... q>
        [[gnu::always_inline]] void enter_shifted(Acc<V>& s, const Entry& e, auto blank,
                                                  std::index_sequence<q...>) const {
            s.enter(select(blank, V{}, e[q] - anchor[q])...);
        }
        template <std::size_t... q>
        [[gnu::always_inline]] void leave_shifted(Acc<V>& s, const Entry& e, auto blank,
                                                  std::index_sequence<q...>) const {
            s.leave(select(blank, V{}, e[q] - anchor[q])...);
        }

        // The anchor of every lane becomes its newest non-blank entry (0 without one), and the
        // sums are summed afresh from the ring.
        [[gnu::noinline]] void rebuild() {
            const EntryRing<Entry>& w = *ring;
            Entry found_anchor{};
            decltype(is_blank(Entry{})) found{};  // no lane yet
            for (std::size_t k = w.size(); k-- > 0;) {
                const auto take = both(negate(is_blank(w[k])), negate(found));
                for (std::size_t q = 0; q < N; ++q) found_anchor[q] = select(take, w[k][q], found_anchor[q]);
                found = either(found, take);
                if (all_lanes(found)) break;
            }
            anchor = found_anchor;
            sums = fresh;
            for (std::size_t k = 0; k < w.size(); ++k) enter_shifted(sums, w[k], is_blank(w[k]), std::make_index_sequence<N>{});
            since_rebuild = 0;
        }

        // finish(sums) once the window's real all-zero entries are in them.
        template <class Finish>
        [[gnu::always_inline]] V with_blanks(std::size_t n, Finish&& finish) const {
            auto anchored = anchor[0] != E(0);
            for (std::size_t q = 1; q < N; ++q) anchored = either(anchored, anchor[q] != E(0));
            const V blanks = select(anchored, splat<V>(static_cast<E>(n)) - nonblank, V{});
            if (!any_lane(blanks > E(0))) return finish(sums);
            if constexpr (requires { requires Acc<V>::ordered; }) {
                Acc<V> s = fresh;
                for (std::size_t k = 0; k < ring->size(); ++k) enter_deviation(s, (*ring)[k], std::make_index_sequence<N>{});
                return finish(s);
            }
            Acc<V> s = sums;
            for (E k = 0; any_lane(blanks > k); ++k) {
                const auto due = blanks > k;
                add_blank(s, due, std::make_index_sequence<N>{});
            }
            // An accumulator that keeps the newest entry took it as a blank: give it its deviation.
            if constexpr (requires { s.current; }) s.current = (*ring)[ring->size() - 1][0] - anchor[0];
            return finish(s);
        }
        template <std::size_t... q>
        void enter_deviation(Acc<V>& s, const Entry& e, std::index_sequence<q...>) const {
            s.enter((e[q] - anchor[q])...);
        }
        template <std::size_t... q>
        void add_blank(Acc<V>& s, auto due, std::index_sequence<q...>) const {
            s.enter(select(due, -anchor[q], V{})...);
        }
    };
};

// The rolling driver with the sums the context selects.
template <template <class> class Acc, class T, class X, class... Args>
void run_rolling_sums(const Context& ctx, std::span<T> r, X x, std::size_t p, const Args&... args) {
    if (ctx.variant.stable_sums) run_rolling<Anchored<Acc, 1>::template type>(ctx, r, x, p, args...);
    else run_rolling<Acc>(ctx, r, x, p, args...);
}

}  // namespace veva
