#pragma once
// The accurate arithmetic of the running-sum statistics (the context's stable_sums variant).
//
// Running sums lose accuracy in two ways. A window whose values sit far from zero compared
// with their spread cancels catastrophically in Σx² - (Σx)²/n and its higher analogues; and the
// rounding of every enter and leave stays in the sums, so along a long series it accumulates
// (a jump in level leaves the old level's rounding behind for good). Anchored<Acc, N> wraps an
// accumulator of running sums and removes both, keeping the accumulator protocol:
//
// - Anchor. The accumulator is fed the deviations x - c from an anchor c near the window's
//   mean, so its sums measure the window's spread, not its level. Statistics that do not move
//   with the level (variance, moments, covariance, correlation, regression slopes) read the
//   shifted sums as they are; those that do (Sharpe, alpha, intercept, lwma) add the anchor back
//   (anchored_value).
// - Following the mean. Every eighth entry (sixteenth for sums of at most second powers; every
//   entry while the window is short) the wrapper looks whether the mean has left the anchor: by
//   two standard deviations for sums that know their spread (off_centre), by the window's reach
//   at the last rebuild for those that know only their means, by an entry past twice that reach
//   for the others. Sums that can (shift) move
//   the anchor to the mean by their binomial expansions, which cancel by tens of times at most
//   there: a few operations, no pass over the window. Fourth powers cancel too much for that,
//   and a mean more than eight spreads off (a lane's first entries, a jump in level) would too:
//   those move the anchor by a rebuild.
// - Rebuild. The window's entries are kept in a ring, and every (window + 32) entries (sooner
//   where the anchor must move and cannot shift, at most every quarter window) the sums are
//   summed afresh around a new anchor, the value nearest the window's mean among the newest
//   entries: a value of the window, so that a window of equal values has deviations of exactly
//   0. No rounding, and nothing an outlier or a shift left in the sums, lives longer than about
//   a window. A rebuild is one pass over the window (two for sums that cannot tell their mean).
//
// Cost. What runs on every entry is inlined into the driver's loop and keeps the sums in
// registers: no call there may see the accumulator's address (see Anchored) or throw.
//
// Blank entries. The lockstep driver enters a NaN lane as an all-zero entry that must change
// nothing, and the wrapper cannot tell it from a real all-zero entry: so all-zero entries stay
// out of the shifted sums, and `blanks` counts them. Where a result is due the window holds no
// NaN, so its all-zero entries are real; a copy of the sums takes them in (as deviations -c)
// before the formula, or, for an accumulator whose sums weigh entries by their place
// (`ordered`), a copy summed afresh from the ring. A lane without any other entry gets the
// anchor 0, where blanks are their own deviations. (The one-series drivers enter valid values
// only: there every all-zero entry is real.)
//
// Where blocks of equal series run in lockstep in the positional window, sums that shift run a
// block of their own instead (anchored_block.hpp; the time regressions' in slope.hpp), which
// reads the inputs and so needs neither the ring nor blanks.
//
// Plain sums and means need no anchor (they have no powers to cancel), only to keep their
// rounding from piling up: CompensatedSum carries it along (two-sum), with no ring to keep.
//
// Far entries leaving. An entry far from the rest (a bad tick, a zero among high prices, a jump
// in level) leaves a rounding residue of its own size in the running sums when it leaves: where
// its squared deviation exceeds 256 times the spread of what stays (over Σd and Σd² kept beside
// the sums), the lane is rebuilt as it leaves, before its value is read.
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

#include "veva/infinities.hpp"
#include "veva/lane_math.hpp"
#include "veva/lanes.hpp"
#include "veva/power_sums.hpp"
#include "veva/rolling.hpp"

namespace veva {

// The lanes of a mask (or a bool): any set (lane_math.hpp), a and b, a or b, not a.
// Whether any lane of an integer vector (or an integer) is not 0.
template <class I>
[[gnu::always_inline]] inline bool any_set(I i) {
    if constexpr (std::is_integral_v<I>) {
        return i != 0;
    } else {
#if defined(__x86_64__) && defined(__GNUC__)
        if constexpr (sizeof(I) == 32) return any_lane(i);  // vptest reads every bit
#endif
        return any_lane(i != I{});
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

// How far past the window's reach at the last rebuild an entry may lie before the anchor is
// moved: deviations stay within a few times the window's spread, whose powers cancel mildly.
inline constexpr int drift_factor = 2;

// The newest entries among which a rebuild looks for the one nearest the window's mean.
inline constexpr std::size_t anchor_candidates = 8;

// How many spreads (standard deviations, or for sums that do not know theirs, halves of the
// window's reach at the last rebuild) a mean may drift from the anchor and still move it by a
// shift rather than a rebuild.
inline constexpr int far_drift = 8;

// Entries between looks at what the lanes have collected (drift) and at the ring's room: a look
// reads every lane, which costs more than the per-entry work it watches. Sums of at most second
// powers (products, squares: `degree` 2) cancel mildly when the mean drifts a little further
// between looks: they look half as often as higher powers (and sums that do not tell).
inline constexpr std::size_t look_every = 8;
inline constexpr std::size_t look_every_quadratic = 16;

// The ring's storage, shared by copies of an accumulator (the pair driver snapshots them) and
// counted by hand: everything but the allocation is inlined, so that the accumulator holding it
// never has its address taken by a call (see Anchored), and nothing throws: an accumulator with
// a destructor in a loop that may throw is kept in memory for the cleanup. A failed allocation
// is deferred to the frame (frame.hpp) and leaves a one-slot scratch ring, which keeps every
// access in bounds until the unit of work ends in std::bad_alloc.
template <class Slot>
class SharedSlots {
public:
    SharedSlots() = default;
    SharedSlots(const SharedSlots& o) noexcept : slots_(o.slots_) { acquire(); }
    SharedSlots& operator=(const SharedSlots& o) noexcept {
        if (slots_ != o.slots_) {
            o.acquire();
            release();
            slots_ = o.slots_;
        }
        return *this;
    }
    ~SharedSlots() { release(); }

    Slot* get() const { return slots_; }
    // `capacity` slots holding the `size` entries of the ring of `old_capacity` slots starting
    // at `head`, from slot 0 on. Returns the capacity it has: 1 where the allocation failed.
    std::size_t reallocate(std::size_t capacity, std::size_t old_capacity, std::size_t head,
                           std::size_t size) noexcept {
        Slot* fresh = allocate(capacity, slots_, old_capacity, head, size);
        release();
        slots_ = fresh;
        return fresh == scratch() ? 1 : capacity;
    }

private:
    static constexpr std::align_val_t alignment{64};  // for the widest lanes, whatever the caller's build
    static constexpr std::size_t header = 64;         // the count of owners, before the slots

    static std::size_t& owners(Slot* slots) {
        return *reinterpret_cast<std::size_t*>(reinterpret_cast<char*>(slots) - header);
    }
    // A slot to write to after a failed allocation, with a count of owners that never ends.
    static Slot* scratch() noexcept {
        struct alignas(64) Scratch {
            std::size_t owners = std::numeric_limits<std::size_t>::max() / 2;
            char pad[header - sizeof(std::size_t)];
            Slot slot;
        };
        static thread_local Scratch s;
        return &s.slot;
    }
    void acquire() const noexcept {
        if (slots_) ++owners(slots_);
    }
    void release() noexcept {
        if (slots_ && --owners(slots_) == 0) free(slots_);
    }
    [[gnu::noinline]] static Slot* allocate(std::size_t capacity, const Slot* from, std::size_t old_capacity,
                                            std::size_t head, std::size_t size) noexcept {
        const bool fits = capacity <= (std::numeric_limits<std::size_t>::max() - header) / sizeof(Slot);
        char* block = fits ? static_cast<char*>(::operator new(header + capacity * sizeof(Slot), alignment,
                                                                std::nothrow))
                           : nullptr;
        if (!block) {
            allocation_failed = true;
            return scratch();
        }
        *reinterpret_cast<std::size_t*>(block) = 1;
        Slot* slots = reinterpret_cast<Slot*>(block + header);
        for (std::size_t k = 0; k < size; ++k) std::memcpy(&slots[k], &from[(head + k) & (old_capacity - 1)], sizeof(Slot));
        return slots;
    }
    [[gnu::noinline]] static void free(Slot* slots) noexcept {
        ::operator delete(reinterpret_cast<char*>(slots) - header, alignment);
    }

    Slot* slots_ = nullptr;
};

// The statistic of sums of deviations from the anchors `at`, for n entries, given the current
// entry: statistics that do not move with the level read the sums as they are, those that do
// (anchored_value) add the anchors back. Two inputs pass the current pair's deviations.
template <class Sums, class V, std::size_t N>
[[gnu::always_inline]] inline V anchored_result(const Sums& s, std::size_t n, const std::array<V, N>& current,
                                                const std::array<V, N>& at) {
    if constexpr (N == 1) {
        if constexpr (requires { s.anchored_value(n, at[0]); }) return s.anchored_value(n, at[0]);
        else return s.value(n);
    } else {
        const V da = current[0] - at[0], db = current[1] - at[1];
        if constexpr (requires { s.anchored_value(n, at[0], at[1], da, db); })
            return s.anchored_value(n, at[0], at[1], da, db);
        else return s.value(n, da, db);
    }
}

// The per-entry work of the wrapper is inlined into its caller; its rare work (rebuilds, windows
// holding all-zero entries) runs out of line on copies of what it needs, so that no call ever
// takes the accumulator's address: an accumulator whose address reached a function not inlined
// could be changed by the result writes as far as the compiler knows, and its sums would live
// in memory instead of registers. The out-of-line parts take no vector by value either: the
// lockstep driver's AVX2 blocks pass vectors unlike code built without AVX.
template <template <class> class Acc, std::size_t N>
struct Anchored {
    template <class V>
    struct type {
        using E = element_t<V>;
        using Entry = std::array<V, N>;
        using Mask = decltype(std::declval<V>() == E(0));
        // Per-lane counts in the mask's integer lanes (a set lane of a mask is -1).
        using Count = std::conditional_t<is_lane_vector<V>, Mask, std::ptrdiff_t>;
        // The ring keeps the entries' bits as integers, so that its stores cannot alias the
        // accumulator's sums (which then stay in registers).
        using Bits = std::conditional_t<is_lane_vector<V>, Mask,
                                        std::conditional_t<sizeof(V) == 8, std::uint64_t, std::uint32_t>>;
        using Stored = std::array<Bits, N>;
        static constexpr bool lanes = requires { requires Acc<E>::lanes; };
        static constexpr InfinityRule infinities = infinity_rule<Acc<E>>;  // the drivers count them
        // A series alone runs as a block of one lane (rolling.hpp): it enters a NaN as a blank, as
        // the lanes of a block do, and so gets the bits it would get in any of them.
        static constexpr bool alone_as_a_lane = lanes;
        // Sums that tell whether their mean has left the anchor (off_centre) are asked at each
        // look; for the others every entry is held against the limit.
        static constexpr bool tells_drift = requires(const Acc<V>& s, V count) { s.off_centre(count, E(2)); };
        // Sums that weigh entries by their place in the window.
        static constexpr bool ordered = requires { requires Acc<V>::ordered; };
        // A result about the current observation (rolling.hpp).
        static constexpr bool of_current = requires { requires Acc<V>::of_current; };
        // Sums that tell their means spare a rebuild its first pass.
        static constexpr bool knows_means = requires(const Acc<V>& s, V count) {
            { s.means(count) } -> std::same_as<Entry>;
        };
        // Sums that can also move their origin (shift) follow a drifting mean so, without a rebuild.
        static constexpr bool shifts = knows_means && [] {
            if constexpr (N == 1) return requires(Acc<V>& s, V count) { s.shift(count, count); };
            else return requires(Acc<V>& s, V count) { s.shift(count, count, count); };
        }();
        // One tile: the wrapper's own state (anchor, counts) beside the sums of two tiles would not
        // stay in registers.
        static constexpr std::size_t lane_tiles = 1;
        static constexpr std::size_t interval = [] {
            if constexpr (requires { Acc<E>::degree; }) return Acc<E>::degree <= 2 ? look_every_quadratic : look_every;
            else return look_every;
        }();

        // A view of the ring: the window's entries, index 0 the oldest.
        struct Window {
            const Stored* ring;
            std::size_t capacity, head, size;

            [[gnu::always_inline]] Entry operator[](std::size_t k) const {
                const Stored& slot = ring[(head + k) & (capacity - 1)];
                Entry e;
                for (std::size_t q = 0; q < N; ++q) e[q] = std::bit_cast<V>(slot[q]);
                return e;
            }
        };
        // What a rebuild makes, from the window's mean and count of non-blank entries where the
        // sums tell them (else the rebuild counts them first).
        struct Rebuilt {
            Acc<V> sums;
            Entry anchor, limit;
            Entry centre;
            V valid;
            Entry firsts, squares;
        };
        // What a window with all-zero entries is evaluated from.
        struct WithBlanks {
            Acc<V> sums, fresh;
            Entry anchor, current;
            Count blanks;
            Window window;
            std::size_t n;
        };

        Acc<V> sums;   // of the deviations from the anchor
        Acc<V> fresh;  // as constructed, for rebuilds
        Entry anchor{};
        // Per input, Σd and Σd² of the window's entries: the spread a far entry leaving is held against.
        Entry firsts{}, squares{};
        Entry limit{};      // per input, the deviation beyond which the anchor has fallen behind
        Count blanks{};     // all-zero entries in the window
        Mask drifted{};     // lanes with an entry beyond the limit since the last look
        SharedSlots<Stored> store;
        // The ring: `size` entries, the newest in the slot before byte offset `tail` (taken modulo
        // the ring's bytes, so that an entry costs a mask and a store).
        std::size_t capacity = 0, size = 0, tail = 0, tail_mask = 0;
        // Per lane, entries since its last rebuild (as of the last look); between the last look
        // and the next, and until the next.
        Count since_rebuild{};
        std::size_t look_interval = 0, until_look = 1;

        template <class... Args>
        explicit type(const Args&... args) : sums(args...), fresh(args...) {}

        template <class... U>
            requires(sizeof...(U) == N)
        [[gnu::always_inline]] void enter(U... v) {
            const Entry e{v...};
            if (--until_look == 0) [[unlikely]]
                look();
            Stored& slot = *reinterpret_cast<Stored*>(reinterpret_cast<char*>(store.get()) +
                                                      (tail & tail_mask));
            tail += sizeof(Stored);
            ++size;
            for (std::size_t q = 0; q < N; ++q) slot[q] = std::bit_cast<Bits>(e[q]);
            const Mask blank = is_blank(e);
            count(blank, +1);
            const Entry d = deviations(e, blank, anchor);
            add(sums, d);
            for (std::size_t q = 0; q < N; ++q) firsts[q] += d[q], squares[q] += d[q] * d[q];
            // A blank's deviation is 0, never beyond the limit; a lane's first entry (limit 0) is.
            if constexpr (!tells_drift && !shifts)
                for (std::size_t q = 0; q < N; ++q) drifted = either(drifted, magnitude(d[q]) > limit[q]);
        }

        template <class... U>
            requires(sizeof...(U) == N)
        [[gnu::always_inline]] void leave(U... v) {
            const Entry e{v...};
            --size;
            const Mask blank = is_blank(e);
            count(blank, -1);
            const Entry d = deviations(e, blank, anchor);
            remove(sums, d);
            // An entry leaving leaves the rounding of its own powers in the sums: where it lay far
            // beyond the spread of what stays (n·d² > 256·(n·Σd² - (Σd)²) after it left), the lane
            // is rebuilt at once, before its value is read.
            const V n = entered();
            Mask far_left{};
            for (std::size_t q = 0; q < N; ++q) {
                const V square = d[q] * d[q];
                firsts[q] -= d[q];
                squares[q] -= square;
                far_left = either(far_left, both(n > E(1), square * n > E(256) * (n * squares[q] - firsts[q] * firsts[q])));
            }
            if (any_lane(far_left)) [[unlikely]]
                rebuild_lanes(far_left);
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
        [[gnu::always_inline]] static V magnitude(V v) { return select(v < V{}, -v, v); }

        // +0 in every input, all bits clear (the lockstep driver's blank; a -0 is an entry).
        [[gnu::always_inline]] static Mask is_blank(const Entry& e) {
            Bits bits = std::bit_cast<Bits>(e[0]);
            for (std::size_t q = 1; q < N; ++q) bits |= std::bit_cast<Bits>(e[q]);
            return bits == Bits{};
        }
        [[gnu::always_inline]] void count(Mask blank, int direction) {
            if constexpr (is_lane_vector<V>) blanks -= direction > 0 ? blank : -blank;
            else blanks += blank ? direction : 0;
        }
        [[gnu::always_inline]] static V as_value(Count c) {
            if constexpr (is_lane_vector<V>) return __builtin_convertvector(c, V);
            else return static_cast<V>(c);
        }
        // e - at, and 0 for a blank entry.
        [[gnu::always_inline]] static Entry deviations(const Entry& e, Mask blank, const Entry& at) {
            Entry d;
            for (std::size_t q = 0; q < N; ++q) d[q] = select(blank, V{}, e[q] - at[q]);
            return d;
        }
        [[gnu::always_inline]] static void add(Acc<V>& s, const Entry& d) {
            [&]<std::size_t... q>(std::index_sequence<q...>) __attribute__((always_inline)) {
                s.enter(d[q]...);
            }(std::make_index_sequence<N>{});
        }
        [[gnu::always_inline]] static void remove(Acc<V>& s, const Entry& d) {
            [&]<std::size_t... q>(std::index_sequence<q...>) __attribute__((always_inline)) {
                s.leave(d[q]...);
            }(std::make_index_sequence<N>{});
        }
        [[gnu::always_inline]] Window window() const {
            return {store.get(), capacity, (tail / sizeof(Stored) - size) & (capacity - 1), size};
        }

        [[gnu::always_inline]] V entered() const { return splat<V>(static_cast<E>(size)) - as_value(blanks); }

        // The lanes whose sums tell that they have left the anchor: their mean is more than
        // `times` standard deviations off it, or (for sums that only know their means) more than
        // `times` / 2 reaches of the last rebuild; for other sums, the lanes whose entries went
        // past the limit (two reaches).
        [[gnu::always_inline]] Mask drift(E times) const {
            if constexpr (tells_drift) {
                return sums.off_centre(entered(), times);
            } else if constexpr (shifts) {
                const Entry mean = sums.means(entered());
                Mask off = magnitude(mean[0]) * E(2) > limit[0] * (times / E(drift_factor));
                for (std::size_t q = 1; q < N; ++q)
                    off = either(off, magnitude(mean[q]) * E(2) > limit[q] * (times / E(drift_factor)));
                return off;
            } else {
                return drifted;
            }
        }

        // The drifted lanes move their anchor to their mean (as rounded), and the sums shift by
        // exactly the distance moved.
        [[gnu::always_inline]] void follow_mean(Mask off) {
            // Sums that weigh entries by their place know the places of a window without blanks only.
            if constexpr (ordered) off = both(off, blanks == Count{});
            const V count = select(off, entered(), V{});
            const Entry mean = sums.means(count);
            Entry moved, delta;
            for (std::size_t q = 0; q < N; ++q) {
                moved[q] = select(off, anchor[q] + mean[q], anchor[q]);
                delta[q] = moved[q] - anchor[q];
            }
            [&]<std::size_t... q>(std::index_sequence<q...>) __attribute__((always_inline)) {
                sums.shift(count, delta[q]...);
            }(std::make_index_sequence<N>{});
            for (std::size_t q = 0; q < N; ++q) {
                squares[q] = shifted_squares(squares[q], firsts[q], count, delta[q]);
                firsts[q] = firsts[q] - count * delta[q];
            }
            anchor = moved;
            drifted = Mask{};
        }

        // The lanes `due` summed afresh from the ring (see rebuild_here); the others keep theirs.
        [[gnu::always_inline]] void rebuild_lanes(Mask due) {
            Rebuilt out{fresh, {}, {}, {}, {}, {}, {}};
            if constexpr (knows_means) {
                out.valid = entered();
                const Entry mean = sums.means(out.valid);
                for (std::size_t q = 0; q < N; ++q) out.centre[q] = anchor[q] + mean[q];
            }
            rebuild(window(), out);
            if constexpr (is_lane_vector<V>) {
                blend_lanes(due, sums, out.sums);
                for (std::size_t q = 0; q < N; ++q) {
                    anchor[q] = select(due, out.anchor[q], anchor[q]);
                    limit[q] = select(due, out.limit[q], limit[q]);
                    firsts[q] = select(due, out.firsts[q], firsts[q]);
                    squares[q] = select(due, out.squares[q], squares[q]);
                }
                drifted &= ~due;
                since_rebuild &= ~due;
            } else {
                sums = out.sums;
                anchor = out.anchor;
                limit = out.limit;
                firsts = out.firsts;
                squares = out.squares;
                drifted = Mask{};
                since_rebuild = 0;
            }
        }

        // Looks come every `interval` entries, before an entry: the ring gets room for the
        // entries until the next (so that entering never checks), and a rebuild is due on
        // schedule or where the anchor must move and cannot shift. A rebuild is a pass or two
        // over the window, so drift calls for one only after a quarter of the window has entered
        // since the last (a few entries' work each).
        [[gnu::always_inline]] void look() {
            using C = element_t<Count>;
            since_rebuild += static_cast<C>(look_interval);
            if (size + interval > capacity) [[unlikely]] {
                std::size_t bigger = capacity ? 2 * capacity : 16;
                while (bigger < size + interval) bigger *= 2;
                capacity = store.reallocate(bigger, capacity, window().head, size);
                tail = size * sizeof(Stored);
                tail_mask = capacity * sizeof(Stored) - 1;
            }
            // A mean a few spreads off moves the anchor by a shift, whose expansions cancel
            // mildly there; one farther off (a lane's first entries, a jump in level) calls for a
            // rebuild instead.
            // Every lane decides for itself (its own drift, its own count since its last rebuild),
            // so that its bits never depend on the other lanes.
            const Mask off = drift(E(2));
            Mask rebuild_due = since_rebuild > static_cast<C>(size + rebuild_slack);
            if (any_lane(off)) [[unlikely]] {
                Mask far = off;
                if constexpr (shifts) far = both(off, drift(E(far_drift)));
                rebuild_due = either(rebuild_due, both(far, C(4) * since_rebuild >= static_cast<C>(size)));
                if constexpr (shifts) follow_mean(both(off, negate(far)));
            }
            if (any_lane(rebuild_due)) [[unlikely]]
                rebuild_lanes(rebuild_due);
            // A short window is looked at every entry: its first entries find their anchor at once.
            look_interval = until_look = size < look_every ? 1 : interval;
        }

#if defined(__x86_64__) && defined(__GNUC__)
        [[gnu::noinline, gnu::target("avx2")]] static void rebuild(const Window& w, Rebuilt& out) noexcept
            requires(sizeof(V) == 32)
        {
            rebuild_here(w, out);
        }
        [[gnu::noinline, gnu::target("avx2")]] static void evaluate_with_blanks(const WithBlanks& in, V& out) noexcept
            requires(sizeof(V) == 32)
        {
            with_blanks_here(in, out);
        }
#endif
        [[gnu::noinline]] static void rebuild(const Window& w, Rebuilt& out) noexcept { rebuild_here(w, out); }
        [[gnu::noinline]] static void evaluate_with_blanks(const WithBlanks& in, V& out) noexcept {
            with_blanks_here(in, out);
        }

        // Every lane's anchor becomes its non-blank entry nearest to their mean (0 without one):
        // a value of the window, so that a window of equal values has deviations of exactly 0.
        // The sums (out.sums, as constructed) are summed afresh, and the limit is set from the
        // farthest deviation.
        [[gnu::always_inline]] static void rebuild_here(const Window& w, Rebuilt& out) {
            Entry centre = out.centre;
            V valid = out.valid;
            if constexpr (!knows_means) {
                Entry total{};
                valid = V{};
                for (std::size_t k = 0; k < w.size; ++k) {
                    const Entry e = w[k];
                    const Mask blank = is_blank(e);
                    for (std::size_t q = 0; q < N; ++q) total[q] += select(blank, V{}, e[q]);
                    valid += select(blank, V{}, splat<V>(E(1)));
                }
                for (std::size_t q = 0; q < N; ++q) centre[q] = total[q] / valid;
            }
            Entry nearest{}, gap;
            gap.fill(splat<V>(std::numeric_limits<E>::infinity()));
            auto closest = [&](std::size_t from, Mask lanes) __attribute__((always_inline)) {
                for (std::size_t k = from; k < w.size; ++k) {
                    const Entry e = w[k];
                    const Mask entered = both(lanes, negate(is_blank(e)));
                    for (std::size_t q = 0; q < N; ++q) {
                        const V distance = magnitude(e[q] - centre[q]);
                        const Mask closer = both(entered, distance < gap[q]);
                        nearest[q] = select(closer, e[q], nearest[q]);
                        gap[q] = select(closer, distance, gap[q]);
                    }
                }
            };
            // The candidates are the newest entries (as near the mean as any, save outliers),
            // the whole window for a lane that has none of its values among them.
            closest(w.size - std::min(w.size, anchor_candidates), valid == valid);
            const Mask none = both(gap[0] == std::numeric_limits<E>::infinity(), valid > E(0));
            if (any_lane(none)) closest(0, none);
            Entry reach{};
            for (std::size_t k = 0; k < w.size; ++k) {
                const Entry e = w[k];
                const Entry d = deviations(e, is_blank(e), nearest);
                add(out.sums, d);
                for (std::size_t q = 0; q < N; ++q) out.firsts[q] += d[q], out.squares[q] += d[q] * d[q];
                if constexpr (!tells_drift)  // sums that tell their drift need no limit
                    for (std::size_t q = 0; q < N; ++q) reach[q] = select(magnitude(d[q]) > reach[q], magnitude(d[q]), reach[q]);
            }
            out.anchor = nearest;
            for (std::size_t q = 0; q < N; ++q) out.limit[q] = reach[q] * E(drift_factor);
        }

        [[gnu::always_inline]] static V finish(const Acc<V>& s, std::size_t n, const Entry& current, const Entry& at) {
            return anchored_result(s, n, current, at);
        }

        [[gnu::always_inline]] V evaluate(std::size_t n, const Entry& current) const {
            if (any_set(blanks)) [[unlikely]] {
                const WithBlanks in{sums, fresh, anchor, current, blanks, window(), n};
                V out;
                evaluate_with_blanks(in, out);
                return out;
            }
            return finish(sums, n, current, anchor);
        }

        // The window holds all-zero entries. Where a result is due the window holds no NaN, so
        // they are real values: their deviations enter a copy of the sums (or, for sums that
        // weigh entries by their place, a copy summed afresh). A window of zeros only is
        // evaluated about the anchor 0, where its sums are exact zeros.
        [[gnu::always_inline]] static void with_blanks_here(const WithBlanks& in, V& out) {
            Acc<V> s = in.sums;
            if constexpr (ordered) {
                s = in.fresh;
                for (std::size_t k = 0; k < in.window.size; ++k) {
                    const Entry e = in.window[k];
                    Entry d;
                    for (std::size_t q = 0; q < N; ++q) d[q] = e[q] - in.anchor[q];
                    add(s, d);
                }
            } else {
                const V count = as_value(in.blanks);
                for (E k = 0; any_lane(count > k); ++k) {
                    const Mask due = count > k;
                    Entry d;
                    for (std::size_t q = 0; q < N; ++q) d[q] = select(due, -in.anchor[q], V{});
                    add(s, d);
                }
                // An accumulator that keeps the newest entry took it as a blank: give it its deviation.
                if constexpr (requires { s.current; }) s.current = in.window[in.window.size - 1][0] - in.anchor[0];
            }
            out = finish(s, in.n, in.current, in.anchor);
            const Mask zeros_only = as_value(in.blanks) == static_cast<E>(in.window.size);
            if (any_lane(zeros_only)) out = select(zeros_only, finish(in.fresh, in.n, in.current, Entry{}), out);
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

}  // namespace veva
