#pragma once
// The accurate arithmetic of the running-sum statistics (the context's stable_sums variant).
//
// Running sums lose accuracy in two ways. A window whose values sit far from zero compared
// with their spread cancels catastrophically in Σx² - (Σx)²/n and its higher analogues; and the
// rounding of every enter and leave stays in the sums, so along a long series it accumulates
// (a jump in level leaves the old level's rounding behind for good). Anchored<Acc, N> wraps an
// accumulator of running sums and removes both, keeping the accumulator protocol:
//
// - Anchor shift. The accumulator is fed the deviations x - c from an anchor c that is one of
//   the window's own values (exact when x and c lie within a factor two of each other), so its
//   sums measure the window's spread, not its level. Statistics that do not move with the level
//   (variance, moments, covariance, correlation, regression slopes) read the shifted sums as
//   they are; those that do (Sharpe, alpha, intercept, lwma) add the anchor back (anchored_value).
// - Periodic rebuild. The window's entries are kept in a ring, and every (window + 32) entries
//   the sums are rebuilt from it around a fresh anchor (the value nearest the window's mean),
//   so no rounding lives longer than about one window; sooner where the series has drifted
//   from the anchor by twice the window's reach, so that the anchor follows the series. A
//   rebuild is a few passes over the window: amortised, one to four extra entries per step.
//
// Blank entries. The lockstep driver enters a NaN lane as an all-zero entry that must change
// nothing, and the wrapper cannot tell it from a real all-zero entry: so all-zero entries stay
// out of the shifted sums, and `nonblank` counts the others. Where a result is due the window
// holds no NaN, so its n - nonblank all-zero entries are real; a copy of the sums takes them in
// (as deviations -c) before the formula, or, for an accumulator whose sums weigh entries by their
// place (`ordered`), a copy summed afresh from the ring. A lane without any other entry gets the
// anchor 0, where blanks are their own deviations. (The one-series drivers enter valid values
// only: there every all-zero entry is real.)
//
// Plain sums and means need no anchor (they have no powers to cancel), only to keep their
// rounding from piling up: CompensatedSum carries it along (two-sum), with no ring to keep.
//
// Limits. An entry far from the rest (a bad tick, a zero among high prices, a jump in level)
// leaves a rounding residue of its own size in the running sums when it leaves; the next rebuild,
// at most window + 32 entries later, clears it. Until then results are accurate relative to that
// entry's scale rather than the window's.
#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "veva/lane_math.hpp"
#include "veva/lanes.hpp"
#include "veva/power_sums.hpp"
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

// Entries between rebuilds beyond the window's own size: short windows rebuild no more often
// than this, long ones about once per window.
inline constexpr std::size_t rebuild_slack = 32;

// The wrapper is called from the lockstep driver's AVX2 clones: what it runs on every step is
// inlined there (always_inline, flatten), and its rare out-of-line parts take and return no
// vector by value, whose passing differs between the clones and the baseline code.
template <template <class> class Acc, std::size_t N>
struct Anchored {
    template <class V>
    struct type {
        using E = element_t<V>;
        using Entry = std::array<V, N>;
        using Mask = decltype(std::declval<V>() == E(0));
        // The ring keeps the entries' bits as integers, so that its stores cannot alias the
        // accumulator's sums (which then stay in registers).
        using Bits = std::conditional_t<is_lane_vector<V>, Mask,
                                        std::conditional_t<sizeof(V) == 8, std::uint64_t, std::uint32_t>>;
        using Stored = std::array<Bits, N>;
        static constexpr bool lanes = requires { requires Acc<E>::lanes; };
        static constexpr std::size_t lane_tiles = block_tiles<Acc, E>;

        Acc<V> sums;   // of the deviations from the anchor
        Acc<V> fresh;  // as constructed, for rebuilds
        Entry anchor{};
        Entry reach{};  // per input, the farthest deviation from the anchor at the last rebuild
        V nonblank{};  // entries in the window other than all-zero ones
        // The ring of the window's entries (index 0: the oldest at `head`), in a store that
        // copies share: the pair driver snapshots accumulators to evaluate them later.
        std::shared_ptr<void> store;
        Stored* ring = nullptr;
        std::size_t capacity = 0, head = 0, size = 0;
        std::size_t since_rebuild = 0;

        template <class... Args>
        explicit type(const Args&... args) : sums(args...), fresh(args...) {}

        template <class... U>
            requires(sizeof...(U) == N)
        [[gnu::always_inline]] void enter(U... v) {
            const Entry e{v...};
            if (size == capacity) [[unlikely]]
                grow();
            Stored& slot = ring[(head + size++) & (capacity - 1)];
            for (std::size_t q = 0; q < N; ++q) slot[q] = std::bit_cast<Bits>(e[q]);
            const Mask blank = is_blank(e);
            // A lane's first entry after none: it needs an anchor of its own.
            const bool first = any_lane(both(negate(blank), nonblank == E(0)));
            nonblank += select(blank, V{}, splat<V>(E(1)));
            enter_shifted(sums, e, blank);
            // The rebuild's schedule is looked at every fourth entry (and at a lane's first).
            if ((++since_rebuild & 3) == 0 || first) [[unlikely]]
                maintain(first);
        }

        template <class... U>
            requires(sizeof...(U) == N)
        [[gnu::always_inline]] void leave(U... v) {
            const Entry e{v...};
            head = (head + 1) & (capacity - 1);
            --size;
            const Mask blank = is_blank(e);
            nonblank -= select(blank, V{}, splat<V>(E(1)));
            leave_shifted(sums, e, blank);
            // A lane left with blanks only: its sums become exact zeros again, its anchor 0.
            if (any_lane(both(negate(blank), nonblank == E(0)))) [[unlikely]]
                rebuild();
        }

        [[gnu::always_inline]] V value(std::size_t n) const
            requires(N == 1)
        {
            return evaluate(n, Entry{});
        }
        [[gnu::always_inline]] V value(std::size_t n, V a, V b) const
            requires(N == 2)
        {
            return evaluate(n, Entry{a, b});
        }

    private:
        Entry entry(std::size_t k) const {
            const Stored& slot = ring[(head + k) & (capacity - 1)];
            Entry e;
            for (std::size_t q = 0; q < N; ++q) e[q] = std::bit_cast<V>(slot[q]);
            return e;
        }

        static V magnitude(V v) { return select(v < V{}, -v, v); }

        // An entry beyond twice the window's reach at the last rebuild, or (for sums that can
        // tell) a window whose mean has left the anchor by more than its own spread: the series
        // has moved away from the anchor, and the formulas cancel the distance's powers.
        [[gnu::always_inline]] bool drifted(const Entry& e, Mask blank) const {
            Mask far{};
            for (std::size_t q = 0; q < N; ++q)
                far = either(far, both(negate(blank), magnitude(e[q] - anchor[q]) > reach[q] * E(2)));
            if constexpr (requires { sums.off_centre(nonblank); }) far = either(far, sums.off_centre(nonblank));
            return any_lane(far);
        }

        static Mask is_blank(const Entry& e) {
            Mask blank = e[0] == E(0);
            for (std::size_t q = 1; q < N; ++q) blank = both(blank, e[q] == E(0));
            return blank;
        }
        [[gnu::always_inline]] void enter_shifted(Acc<V>& s, const Entry& e, Mask blank) const {
            [&]<std::size_t... q>(std::index_sequence<q...>) [[gnu::always_inline]] {
                s.enter(select(blank, V{}, e[q] - anchor[q])...);
            }(std::make_index_sequence<N>{});
        }
        [[gnu::always_inline]] void leave_shifted(Acc<V>& s, const Entry& e, Mask blank) const {
            [&]<std::size_t... q>(std::index_sequence<q...>) [[gnu::always_inline]] {
                s.leave(select(blank, V{}, e[q] - anchor[q])...);
            }(std::make_index_sequence<N>{});
        }
        // e - anchor, all-zero entries included; `due` lanes only (the others enter +0).
        [[gnu::always_inline]] void enter_deviation(Acc<V>& s, const Entry& e, Mask due) const {
            [&]<std::size_t... q>(std::index_sequence<q...>) [[gnu::always_inline]] {
                s.enter(select(due, e[q] - anchor[q], V{})...);
            }(std::make_index_sequence<N>{});
        }

        // The store is aligned for the widest lanes explicitly: code built without AVX may
        // take the entries' alignment for less than the AVX2 clones do.
        [[gnu::noinline]] void grow() {
            static constexpr std::align_val_t alignment{64};
            const std::size_t bigger = capacity ? 2 * capacity : 16;
            Stored* fresh_ring = static_cast<Stored*>(::operator new(bigger * sizeof(Stored), alignment));
            for (std::size_t k = 0; k < size; ++k) std::memcpy(&fresh_ring[k], &ring[(head + k) & (capacity - 1)], sizeof(Stored));
            store = std::shared_ptr<void>(fresh_ring, [](void* p) { ::operator delete(p, alignment); });
            ring = fresh_ring;
            capacity = bigger;
            head = 0;
        }

// Out of line, and with no vector passed by value: the lockstep driver's AVX2 clones inline
// only small accumulators, and pass vectors unlike the baseline code.
#if defined(__x86_64__) && defined(__GNUC__)
        [[gnu::noinline, gnu::target("avx2")]] void rebuild()
            requires(sizeof(V) == 32)
        {
            rebuild_here();
        }
        [[gnu::noinline, gnu::target("avx2")]] void maintain(bool first)
            requires(sizeof(V) == 32)
        {
            maintain_here(first);
        }
#endif
        [[gnu::noinline]] void rebuild() { rebuild_here(); }
        [[gnu::noinline]] void maintain(bool first) { maintain_here(first); }

        // A rebuild is due at a lane's first entry, after window + 32 entries, or where the
        // series has drifted; it costs a few passes over the window, so drift calls for one only
        // after a quarter of the window has entered since the last (a few entries' work each).
        [[gnu::always_inline]] void maintain_here(bool first) {
            const Entry newest = entry(size - 1);
            if (first || since_rebuild > size + rebuild_slack ||
                (4 * since_rebuild >= size && drifted(newest, is_blank(newest))))
                rebuild_here();
        }

        // Every lane's anchor becomes its non-blank entry nearest to their mean (0 without one):
        // a value of the window, so that a window of equal values has deviations of exactly 0.
        // The sums are summed afresh from the ring, and `reach` becomes the farthest deviation.
        [[gnu::always_inline]] void rebuild_here() {
            Entry total{};
            V count{};
            for (std::size_t k = 0; k < size; ++k) {
                const Entry e = entry(k);
                const Mask blank = is_blank(e);
                for (std::size_t q = 0; q < N; ++q) total[q] += select(blank, V{}, e[q]);
                count += select(blank, V{}, splat<V>(E(1)));
            }
            Entry nearest{}, gap;
            gap.fill(splat<V>(std::numeric_limits<E>::infinity()));
            for (std::size_t k = 0; k < size; ++k) {
                const Entry e = entry(k);
                const Mask valid = negate(is_blank(e));
                for (std::size_t q = 0; q < N; ++q) {
                    const V distance = magnitude(e[q] - total[q] / count);
                    const Mask closer = both(valid, distance < gap[q]);
                    nearest[q] = select(closer, e[q], nearest[q]);
                    gap[q] = select(closer, distance, gap[q]);
                }
            }
            anchor = nearest;
            sums = fresh;
            reach = Entry{};
            for (std::size_t k = 0; k < size; ++k) {
                const Entry e = entry(k);
                const Mask blank = is_blank(e);
                enter_shifted(sums, e, blank);
                for (std::size_t q = 0; q < N; ++q) {
                    const V distance = select(blank, V{}, magnitude(e[q] - anchor[q]));
                    reach[q] = select(distance > reach[q], distance, reach[q]);
                }
            }
            since_rebuild = 0;
        }

        // The all-zero entries of the window that count (see above), per lane.
        [[gnu::always_inline]] V real_blanks(std::size_t n) const {
            Mask anchored = anchor[0] != E(0);
            for (std::size_t q = 1; q < N; ++q) anchored = either(anchored, anchor[q] != E(0));
            return select(anchored, splat<V>(static_cast<E>(n)) - nonblank, V{});
        }

        [[gnu::always_inline]] V finish(const Acc<V>& s, std::size_t n, const Entry& current) const {
            if constexpr (N == 1) {
                if constexpr (requires { s.anchored_value(n, anchor[0]); }) return s.anchored_value(n, anchor[0]);
                else return s.value(n);
            } else {
                const V da = current[0] - anchor[0], db = current[1] - anchor[1];
                if constexpr (requires { s.anchored_value(n, anchor[0], anchor[1], da, db); })
                    return s.anchored_value(n, anchor[0], anchor[1], da, db);
                else return s.value(n, da, db);
            }
        }

        [[gnu::always_inline]] V evaluate(std::size_t n, const Entry& current) const {
            if (any_lane(nonblank < static_cast<E>(n))) [[unlikely]] {
                const V blanks = real_blanks(n);
                if (any_lane(blanks > E(0))) {
                    V out;
                    evaluate_with_blanks(n, blanks, current, out);
                    return out;
                }
            }
            return finish(sums, n, current);
        }

        // finish() of the sums with the window's real all-zero entries in them.
        [[gnu::noinline]] void evaluate_with_blanks(std::size_t n, const V& blanks, const Entry& current,
                                                    V& out) const {
            Mask all{};
            all = negate(all);
            if constexpr (requires { requires Acc<V>::ordered; }) {
                Acc<V> s = fresh;
                for (std::size_t k = 0; k < size; ++k) enter_deviation(s, entry(k), all);
                out = finish(s, n, current);
                return;
            }
            Acc<V> s = sums;
            const Entry origin{};
            for (E k = 0; any_lane(blanks > k); ++k) enter_deviation(s, origin, blanks > k);
            // An accumulator that keeps the newest entry took it as a blank: give it its deviation.
            if constexpr (requires { s.current; }) s.current = entry(size - 1)[0] - anchor[0];
            out = finish(s, n, current);
        }
    };
};

// s + c += x with compensation: c collects what every addition to s rounded away, so s + c keeps
// the sum to about one rounding however many terms came and went. The rounding error of s + x is
// found exactly by Knuth's two-sum (six additions, no comparison: cheaper in lanes than
// Neumaier's branch on the larger magnitude, and the same error). Adding +0 changes neither (the
// lockstep lanes' promise).
template <class V>
[[gnu::always_inline]] inline void compensated_add(V& s, V& c, V x) {
    const V t = s + x;
    const V x_part = t - s;                       // what of t came from x
    c += (s - (t - x_part)) + (x - x_part);        // what t lost of s and of x
    s = t;
}

// Σx with compensation: the running sum s and, in c, the rounding error of every
// addition, so that s + c is the window's sum to about one rounding, however long the series and
// whatever levels have passed through. A +0 entering or leaving changes neither (lanes).
template <class V>
struct CompensatedSum {
    static constexpr bool lanes = true;
    V s{}, c{};

    void enter(V x) { compensated_add(s, c, x); }
    void leave(V x) { compensated_add(s, c, -x); }
    V total() const { return s + c; }
};

// The rolling driver with the sums the context selects.
template <template <class> class Acc, class T, class X, class... Args>
void run_rolling_sums(const Context& ctx, std::span<T> r, X x, std::size_t p, const Args&... args) {
    if (ctx.variant.stable_sums) run_rolling<Anchored<Acc, 1>::template type>(ctx, r, x, p, args...);
    else run_rolling<Acc>(ctx, r, x, p, args...);
}

}  // namespace veva
