#pragma once
// The accurate running sums of every statistic with powers (variance, standard deviation,
// z-score, skewness, kurtosis, moment's mean, Sharpe ratio, the pair and benchmark statistics,
// the regressions on time and lwma): one block, over lanes of full-length series in lockstep in
// the positional window, and over one series at a time (a block of one lane) in the others, the
// valid-value and the observed windows. The block reads its inputs: a re-sum reads the window
// from them, so it keeps no copy of the window's entries. Accumulators give their sums (enter,
// leave, the value) and, where they can, their means and a shift of their origin; the block
// decides when to move the anchors and when to sum afresh, per lane, with one set of constants.
// An entry is the inputs' values at one position (a pair for two inputs), valid where none is
// NaN. Every decision below is taken per lane (a lane's own re-sums, counted in its own
// positions), so a series gets the same bits alone, in any lane of any block, on any lane width.
//
// The sums are the accumulator's own, over the deviations of each input from a per-lane anchor:
// - A lane's first valid entry becomes its anchor (its sums are still empty, nothing to shift).
// - Every anchor_every(p) positions the anchors move to the window's newest entry (to its
//   mean where that entry is invalid, or lies farther from the mean than the window's reach at
//   the last re-sum: an outlier must not become the anchor), and the sums shift by the distance
//   moved (the accumulator's binomial expansions over the valid entries, which cancel mildly this
//   close to the mean). Deviations stay within the window's spread plus that many steps of drift.
// - Every enter and leave, and every shift, leaves its rounding in the sums, and an entry far
//   beyond the window's reach (a jump in level, a bad tick) leaves rounding of its own size once
//   it has left: the sums are summed afresh from the window at the move after such an entry (or
//   a far move) came, again once the window has turned over, when the window has become much
//   calmer than at the last re-sum, and at least every four windows (a short window, whose
//   shifts are about as large as its spread, at every move).
// - An entry leaving whose squared deviation exceeds 256 times the window's spread after it left
//   (n·d² > 256·(n·Σd² - (Σd)²), over driver-kept Σd and Σd² per input) summed afresh at once,
//   about the window's value nearest its mean, before the position's value is read: from the
//   first window without a bad tick or the old level of a jump on, results are accurate. A window
//   whose own sums have lost their spread to rounding trips the same test.
// - Sums that cannot shift (fourth powers) move their anchor by a re-sum only, where their mean
//   has strayed two standard deviations from it (watched at every entry, at most every quarter
//   window); sums that weigh entries by their place shift only over a window of valid entries.
// The rules of the plain windows hold as they are: in the positional window an invalid entry
// enters and leaves nothing, and a position yields where the window holds no invalid entry
// (strict: full windows only; else partial ones below p too); the valid-value and observed
// windows follow skip_nan_window.hpp. An infinite input reads as 0 wherever the block reads one,
// and a window holding one yields NaN (for sums with positive weights, the IEEE sum with it:
// infinities.hpp).
#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <cstddef>
#include <limits>
#include <span>
#include <type_traits>

#include "veva/frame.hpp"
#include "veva/infinities.hpp"
#include "veva/lane_blocks.hpp"
#include "veva/lane_math.hpp"
#include "veva/lanes.hpp"
#include "veva/pair_window.hpp"
#include "veva/power_sums.hpp"
#include "veva/rolling.hpp"
#include "veva/skip_nan_window.hpp"
#include "veva/stable_sums.hpp"
#include "veva/stream_frame.hpp"

namespace veva {

// Short windows, and the positions between moves of the anchors of the block below: about the
// window's length (the power of two at or below it, 8 to 32), so that the drift between moves
// stays within a few spreads; a move costs about as much as a few dozen steps. Short windows are
// summed afresh at every move.
inline constexpr std::size_t short_window_below = 16;
inline std::size_t anchor_every(std::size_t p) { return std::clamp<std::size_t>(std::bit_floor(p), 8, 32); }

// The windows the block walks: the positional window over lanes, or the valid-value window (or
// the observed window, when the range asks for it: skip_nan_window.hpp) of one series, whose valid
// entries alone enter, leave and are summed afresh.
enum class AccurateWindow { positional, valid };

// What the block keeps of a lane group between positions: everything but the window's entries,
// which it reads from its inputs. A stream keeps one (of one lane) per instrument and resumes the
// block from it position by position (stream_frame.hpp); `resummed` is then held relative to the
// next position (`relative_to`), so that the stream may number its positions as its ring needs.
template <class T, std::size_t Bytes, template <class> class Acc, std::size_t N>
struct AnchoredState {
    using L = Lanes<T, Bytes>;
    using V = typename L::V;
    using M = typename L::M;
    using Entry = std::array<V, N>;
    Acc<V> sums;
    Entry anchor{}, reach{}, settled{};  // reach: the largest deviation entered since the last re-sum
    Entry firsts{}, squares{};           // Σd and Σd² per input (where the sums do not keep them)
    M nans{};                            // invalid entries in the window
    M infs{};                            // entries with an infinite input in the window
    M positive{};                        // of those, the +inf ones (sums whose infinities add up)
    M anchored{};                        // lanes that have had a valid entry
    M resummed{};                        // the position of each lane's last re-sum
    M dirty{};                           // lanes whose far entries call for a re-sum
    bool moved = false;                  // whether the anchors have moved once

    template <class... Args>
    explicit AnchoredState(const Args&... args) : sums(args...) {}

    // Turns `resummed` into its distance from position `at`, and back: between positions a stream
    // holds that distance from the next position.
    void relative_to(std::size_t at) { resummed = (M{} + static_cast<element_t<M>>(at)) - resummed; }
};

// `observed` (positional kind): the observed window (Range::min_count = k, the array face's
// min_periods), which is the positional window with its invalid entries left out, as the sums
// already are: a lane yields where its window's valid entries reach k (and, for a result about
// the current entry, where that is valid), read with that count per lane.
// `strict` is an argument, not a template parameter: it matters at a few positions only, and the
// blocks are most of the extension's compiled code.
template <AccurateWindow kind, class T, std::size_t Bytes, template <class> class Acc, std::size_t N,
          bool observed = false, class... Args>
[[gnu::always_inline]] inline void block_anchored(T* r, const std::array<const T*, N> in, Strides strides,
                                                  Range rg, bool strict, std::size_t p,
                                                  std::type_identity_t<AnchoredState<T, Bytes, Acc, N>>* resume,
                                                  const Args&... args) {
    constexpr bool valid_window = kind == AccurateWindow::valid;
    static_assert(!valid_window || Bytes == sizeof(T), "the valid-value window runs one series at a time");
    using L = Lanes<T, Bytes>;
    using V = typename L::V;
    using M = typename L::M;
    using Entry = std::array<V, N>;
    constexpr auto inputs = std::make_index_sequence<N>{};
    constexpr std::size_t W = L::W;
    const std::size_t stride = strides.series, position_stride = strides.position;
    // Tiles of W positions are W neighbouring positions of W series: series back to back only
    // (or one lane).
    const bool tiled = W == 1 || position_stride == 1;
    const V zero{}, nan = splat<V>(NaN<T>);
    const T far = 8;  // an entry this many reaches of the last re-sum off is far

    using I = element_t<M>;  // positions, per lane
    constexpr InfinityRule rule = infinity_rule<Acc<V>>;
    static_assert(rule == InfinityRule::Nan || (rule == InfinityRule::Sum && N == 1));
    // Sums that can move their origin follow the window's mean by a shift; the others (fourth powers,
    // whose expansions cancel too much) move it only by a re-sum. Sums that weigh entries by their
    // place (`ordered`) shift only over a window of valid entries, whose places they know.
    constexpr bool shifts = [] {
        if constexpr (N == 1) return requires(Acc<V>& s, V v) { s.shift(v, v); };
        else return requires(Acc<V>& s, V v) { s.shift(v, v, v); };
    }();
    constexpr bool ordered = requires { requires Acc<V>::ordered; };
    // The block's state, a local (resumed from and saved to `resume` where a stream runs it).
    using State = AnchoredState<T, Bytes, Acc, N>;
    State state = resume ? *resume : State(args...);
    Acc<V>& sums = state.sums;
    Entry &anchor = state.anchor, &reach = state.reach, &settled = state.settled;
    // Per input, Σd and Σd² of the window's valid entries: the spread a far entry leaving is held against.
    // Accumulators whose own sums are Σd and Σd² of each input (`spread(q)`) spare the copies; those
    // whose own sums hold Σd of each input (`first(q)`, summed in the same order) spare its copy.
    Entry &firsts = state.firsts, &squares = state.squares;
    constexpr bool spread_kept = requires(const Acc<V>& s) { s.spread(std::size_t{0}); };
    constexpr bool first_kept = !spread_kept && requires(const Acc<V>& s) { s.first(std::size_t{0}); };
    auto spread_of = [&](const Acc<V>& s, std::size_t q) __attribute__((always_inline)) {
        if constexpr (spread_kept) return s.spread(q);
        else if constexpr (first_kept) return std::array<V, 2>{s.first(q), squares[q]};
        else return std::array<V, 2>{firsts[q], squares[q]};
    };
    // d enters the copies (sign +1) or leaves them (-1).
    auto keep_spread = [&](Entry& f, Entry& sq, const Entry& d, int sign) __attribute__((always_inline)) {
        if constexpr (!spread_kept) {
            for (std::size_t q = 0; q < N; ++q) {
                if constexpr (!first_kept) {
                    if (sign > 0) f[q] += d[q];
                    else f[q] -= d[q];
                }
                if (sign > 0) sq[q] += d[q] * d[q];
                else sq[q] -= d[q] * d[q];
            }
        }
    };
    M &nans = state.nans, &infs = state.infs, &positive = state.positive, &anchored = state.anchored;
    // Every lane decides for itself when to re-sum: the position of its last re-sum, and whether
    // far entries called it.
    M &resummed = state.resummed, &dirty = state.dirty;
    const std::size_t every = anchor_every(p);
    // The window's length and the re-sum interval as lane integers (a window longer than they can
    // count is longer than any series a block runs).
    constexpr std::size_t most = std::numeric_limits<I>::max() / 8;
    const I window_length = static_cast<I>(std::min(p, most));
    const I resum_every = static_cast<I>(std::min(std::max(4 * std::min(p, most), 2 * every), most));
    const bool short_window = p < short_window_below;
    SkipNanWindow window(p, rg);  // the valid-value window's positions (unused in the positional one)
    // The entries in the window before position i's enter, and the first position of the window
    // ending at i.
    auto window_count = [&]() __attribute__((always_inline)) {
        if constexpr (valid_window) return splat<V>(static_cast<T>(window.valid_count()));
        else return splat<V>(static_cast<T>(p)) - count_in_lanes<V>(nans);
    };
    auto window_from = [&](std::size_t i) __attribute__((always_inline)) {
        if constexpr (valid_window) return window.head();
        else return i + 1 >= p ? i + 1 - p : std::size_t{0};
    };

    auto magnitude = [](V v) __attribute__((always_inline)) { return lane_magnitude(v); };
    auto larger = [](V a, V b) __attribute__((always_inline)) { return a > b ? a : b; };  // one max instruction
    auto column = [&](std::size_t at) __attribute__((always_inline)) {
        Entry v;
        for (std::size_t q = 0; q < N; ++q) v[q] = load_column<L>(in[q] + at * position_stride, stride);
        return v;
    };
    // An infinite input reads as 0 (infinities.hpp): `infinite` gets the lanes that held one.
    auto finite_entry = [&](Entry v, M& infinite) __attribute__((always_inline)) {
        for (std::size_t q = 0; q < N; ++q) {
            const M inf_q = magnitude(v[q]) == std::numeric_limits<T>::infinity();
            infinite |= inf_q;
            v[q] = L::blend(inf_q, zero, v[q]);
        }
        return v;
    };
    // The count of +inf entries, where the accumulator's infinities add up (one input).
    auto count_positive = [&](const Entry& raw, M invalid, int direction) __attribute__((always_inline)) {
        if constexpr (rule == InfinityRule::Sum) {
            const M up = (raw[0] == std::numeric_limits<T>::infinity()) & ~invalid;
            positive = direction > 0 ? positive - up : positive + up;
        }
    };
    // The position's output: NaN where the window holds an invalid entry or the position's own is
    // invalid; for a window holding an infinity, NaN or (for sums) the IEEE sum with it. One
    // comparison for both counts: GCC 12 got the and of two comparisons of one-lane vectors wrong
    // here (the one-lane block returned NaN everywhere).
    auto output = [&](V value, M invalid) __attribute__((always_inline)) {
        if constexpr (rule == InfinityRule::Nan) {
            return L::blend(((nans | infs) == 0) & ~invalid, value, nan);
        } else {
            constexpr T inf = std::numeric_limits<T>::infinity();
            const M up = positive != 0, down = (infs - positive) != 0;
            const V with = (value + L::blend(up, splat<V>(inf), zero)) + L::blend(down, splat<V>(-inf), zero);
            return L::blend((nans == 0) & ~invalid, L::blend(infs != 0, with, value), nan);
        }
    };
    // The observed window's output of a window of n positions, `valid` of them valid: due where
    // at least k are (one comparison: a held infinity, for NaN-rule sums, takes away more than the
    // whole window).
    auto observed_output = [&](V value, M invalid, V valid, std::size_t n) __attribute__((always_inline)) {
        V key = valid;
        if constexpr (rule == InfinityRule::Nan) key = valid - count_in_lanes<V>(infs) * static_cast<T>(n + 1);
        M due = key >= static_cast<T>(rg.min_count);
        if constexpr (of_current<Acc<V>>) due &= ~invalid;
        if constexpr (rule != InfinityRule::Nan) {
            constexpr T inf = std::numeric_limits<T>::infinity();
            const M up = positive != 0, down = (infs - positive) != 0;
            const V with = (value + L::blend(up, splat<V>(inf), zero)) + L::blend(down, splat<V>(-inf), zero);
            value = L::blend(infs != 0, with, value);
        }
        return L::blend(due, value, nan);
    };
    auto read = [&](const Entry& v) __attribute__((always_inline)) {
        M ignored{};
        return finite_entry(v, ignored);
    };
    auto invalid_entry = [](const Entry& v) __attribute__((always_inline)) {
        M invalid = v[0] != v[0];
        for (std::size_t q = 1; q < N; ++q) invalid |= v[q] != v[q];
        return invalid;
    };
    auto deviations = [&](const Entry& v, M invalid) __attribute__((always_inline)) {
        Entry d;
        for (std::size_t q = 0; q < N; ++q) d[q] = L::blend(invalid, zero, v[q] - anchor[q]);
        return d;
    };
    auto widen = [&](Entry& reaches, const Entry& d) __attribute__((always_inline)) {
        for (std::size_t q = 0; q < N; ++q) reaches[q] = larger(reaches[q], magnitude(d[q]));
    };
    auto add = [&]<std::size_t... q>(Acc<V>& s, const Entry& d, std::index_sequence<q...>) __attribute__((always_inline)) {
        s.enter(d[q]...);
    };
    auto remove = [&]<std::size_t... q>(const Entry& d, std::index_sequence<q...>) __attribute__((always_inline)) {
        sums.leave(d[q]...);
    };
    // A lane without a valid entry so far takes its first one as its anchor.
    auto adopt = [&](const Entry& v, M invalid) __attribute__((always_inline)) {
        const M first = ~invalid & ~anchored;
        for (std::size_t q = 0; q < N; ++q) anchor[q] = L::blend(first, v[q], anchor[q]);
        anchored |= first;
    };
    // f(entry, invalid) for the entries of positions from .. to - 1 as the sums read them; the
    // valid-value window's invalid entries are not part of it.
    auto for_window = [&](std::size_t from, std::size_t to, auto&& f) __attribute__((always_inline)) {
        for (std::size_t k = from; k < to; ++k) {
            const Entry v = read(column(k));
            const M invalid = invalid_entry(v);
            if constexpr (valid_window)
                if (any_lane(invalid)) continue;
            f(v, invalid);
        }
    };
    // The lanes `due` take the sums summed afresh up to position i; the others keep theirs.
    auto take_fresh = [&](M due, Acc<V>& fresh, const Entry& largest, const Entry& fresh_firsts,
                          const Entry& fresh_squares, std::size_t i) __attribute__((always_inline)) {
        blend_lanes(due, sums, fresh);
        for (std::size_t q = 0; q < N; ++q) {
            settled[q] = L::blend(due, largest[q], settled[q]);
            reach[q] = L::blend(due, zero, reach[q]);
            if constexpr (!spread_kept) {
                firsts[q] = L::blend(due, fresh_firsts[q], firsts[q]);
                squares[q] = L::blend(due, fresh_squares[q], squares[q]);
            }
        }
        resummed = L::blend_int(due, M{} + static_cast<I>(i), resummed);
    };
    // Summed afresh from the window ending at i (its p entries, or its i + 1 first ones), in the
    // lanes `due`, about a new anchor: the window's valid entry nearest its mean (a value of the
    // window, so that equal values deviate by exactly 0).
    // An entry leaving leaves the rounding of its own powers in the sums: where it lay far beyond
    // the spread of what stays (its squared distance from the anchor more than `residue_bound`
    // times the window's variance after it left, n·d² > bound·(n·Σd² - (Σd)²)), the lane is summed
    // afresh at once, before its value is read. A window whose own sums have lost their spread to
    // such a residue is caught too: its n·Σd² - (Σd)² is then rounding.
    constexpr T residue_bound = 256;
    auto resum_here = [&](std::size_t i, M due) {
        const std::size_t from = window_from(i);
        Entry total{};
        V valid = zero;
        for_window(from, i + 1, [&](const Entry& v, M invalid) __attribute__((always_inline)) {
            for (std::size_t q = 0; q < N; ++q) total[q] += L::blend(invalid, zero, v[q]);
            valid += L::blend(invalid, zero, splat<V>(T(1)));
        });
        Entry nearest = anchor, gap;
        gap.fill(splat<V>(std::numeric_limits<T>::infinity()));
        for_window(from, i + 1, [&](const Entry& v, M invalid) __attribute__((always_inline)) {
            for (std::size_t q = 0; q < N; ++q) {
                const V distance = magnitude(v[q] - total[q] / valid);
                const M closer = ~invalid & (distance < gap[q]);
                nearest[q] = L::blend(closer, v[q], nearest[q]);
                gap[q] = L::blend(closer, distance, gap[q]);
            }
        });
        for (std::size_t q = 0; q < N; ++q) anchor[q] = L::blend(due, nearest[q], anchor[q]);
        Acc<V> fresh(args...);
        Entry largest{}, fresh_firsts{}, fresh_squares{};
        for_window(from, i + 1, [&](const Entry& v, M invalid) __attribute__((always_inline)) {
            const Entry d = deviations(v, invalid);
            add(fresh, d, inputs);
            widen(largest, d);
            keep_spread(fresh_firsts, fresh_squares, d, 1);
        });
        take_fresh(due, fresh, largest, fresh_firsts, fresh_squares, i);
        dirty &= ~due;
    };
    // The far-entry test of an entry that left (its deviations dy), over the window after it left.
    // The window is re-summed too where its entries lie far from their anchor in units of their
    // spread (n·Σd² > bound·(n·Σd² - (Σd)²)): an anchor that a far value became, and that left with
    // it (deviating by 0), leaves sums that are all cancellation. A constant window (0 > 0) is not.
    auto far_left = [&](const Entry& dy, V count) __attribute__((always_inline)) {
        keep_spread(firsts, squares, dy, -1);
        M far_entry{};
        for (std::size_t q = 0; q < N; ++q) {
            const auto [first, square_sum] = spread_of(sums, q);
            const V sums_scale = count * square_sum, spread = sums_scale - first * first;
            far_entry |= (count > T(1)) & ((dy[q] * dy[q] * count > residue_bound * spread) |
                                           (sums_scale > residue_bound * spread));
        }
        return far_entry;
    };
    // Sums that cannot shift (fourth powers) are summed afresh about the window's middle where
    // their mean has strayed from the anchor by `stray_limit` standard deviations (at most every
    // quarter window): their fourth powers cancel by that limit's fourth power, which doubles
    // keep far within their digits at four deviations and floats only at two. A window shorter
    // than the moves' interval is watched at every entry, a longer one at the moves.
    constexpr T stray_limit = sizeof(T) == 4 ? 2 : 4;
    const bool watch_every_entry = p < 2 * every;
    auto watch_mean = [&](std::size_t i) __attribute__((always_inline)) {
        if constexpr (!shifts && requires { sums.off_centre(window_count(), stray_limit); }) {
            if (!watch_every_entry) return;
            const M since = (M{} + static_cast<I>(i)) - resummed;
            const M strayed = sums.off_centre(window_count(), stray_limit) & (since >= window_length / 4);
            if (any_lane(strayed)) [[unlikely]]
                resum_here(i, strayed);
        }
    };
    // An entry enters the sums (an invalid one as zero deviations, counted as such) and one leaves
    // them at position i; `counting`: its infinities are counted, else none can be about (no
    // lane's window holds one and none enters). Entering returns the entry as the sums read it.
    auto enter_entry = [&]<bool adopting, bool counting>(const Entry& raw, M& invalid) __attribute__((always_inline)) {
        M infinite{};
        const Entry v = counting ? finite_entry(raw, infinite) : raw;
        invalid = invalid_entry(v);
        if constexpr (adopting) adopt(v, invalid);
        nans -= invalid;
        if constexpr (counting) {
            infs -= infinite & ~invalid;
            count_positive(raw, invalid, 1);
        }
        const Entry d = deviations(v, invalid);
        widen(reach, d);
        add(sums, d, inputs);
        keep_spread(firsts, squares, d, 1);
        return v;
    };
    auto leave_entry = [&]<bool counting>(const Entry& raw, std::size_t i) __attribute__((always_inline)) {
        M gone_infinite{};
        const Entry y = counting ? finite_entry(raw, gone_infinite) : raw;
        const M gone = invalid_entry(y);
        nans += gone;
        if constexpr (counting) {
            infs += gone_infinite & ~gone;
            count_positive(raw, gone, -1);
        }
        const Entry dy = deviations(y, gone);
        remove(dy, inputs);
        const M far = far_left(dy, window_count());
        if (any_lane(far)) [[unlikely]]
            resum_here(i, far);
    };
    // The same without an infinity about, where the far-entry test is taken after a tile's steps:
    // the largest squared deviation that left, and the smallest spread n·Σd² - (Σd)² a leaving
    // entry was held against, of a window of p valid entries (`holed`: lanes where one was not).
    struct Bounds {
        Entry largest{}, least, scale{};
        M holed{};
        Bounds() { least.fill(splat<V>(std::numeric_limits<T>::infinity())); }
    };
    auto leave_bounding = [&](const Entry& y, Bounds& b) __attribute__((always_inline)) {
        const M gone = invalid_entry(y);
        nans += gone;
        const Entry dy = deviations(y, gone);
        remove(dy, inputs);
        keep_spread(firsts, squares, dy, -1);
        b.holed |= nans;
        const V count = splat<V>(static_cast<T>(p));
        for (std::size_t q = 0; q < N; ++q) {
            const auto [first, square_sum] = spread_of(sums, q);
            const V square = dy[q] * dy[q], sums_scale = count * square_sum, spread = sums_scale - first * first;
            b.largest[q] = square > b.largest[q] ? square : b.largest[q];
            b.least[q] = spread < b.least[q] ? spread : b.least[q];
            b.scale[q] = sums_scale > b.scale[q] ? sums_scale : b.scale[q];
        }
    };
    // Whether no leaving entry of the tile can have been far: every d²·n, and every n·Σd², within the
    // bound of the least spread (the tests at each entry round monotonically in both).
    auto none_far = [&](const Bounds& b) __attribute__((always_inline)) {
        if (any_lane(b.holed != 0)) return false;
        const V count = splat<V>(static_cast<T>(p));
        M far{};
        for (std::size_t q = 0; q < N; ++q)
            far |= ~(b.largest[q] * count <= residue_bound * b.least[q]) | ~(b.scale[q] <= residue_bound * b.least[q]);
        return !any_lane(far);
    };
    auto stepper = [&]<bool adopting, bool counting>() {
        return [&](const Entry& raw, const Entry* leaving, std::size_t n, std::size_t i) __attribute__((always_inline)) {
            M invalid;
            const Entry v = enter_entry.template operator()<adopting, counting>(raw, invalid);
            if (leaving) {
                leave_entry.template operator()<counting>(*leaving, i);
                watch_mean(i);
            }
            if constexpr (observed) {
                const V valid = splat<V>(static_cast<T>(n)) - count_in_lanes<V>(nans);
                return observed_output(anchored_result(sums, valid, v, anchor), invalid, valid, n);
            }
            return output(anchored_result(sums, n, v, anchor), invalid);
        };
    };
    auto step_adopting = stepper.template operator()<true, true>();
    auto step = stepper.template operator()<false, true>();
    auto step_finite = stepper.template operator()<false, false>();

    // Before position i >= p: the window is i - p .. i - 1.
    auto move_anchors = [&](std::size_t i) {
        const Entry newest = read(column(i - 1));
        const V valid = window_count();
        const M some = valid > T(0);
        const Entry mean = sums.means(valid);
        const M newest_invalid = invalid_entry(newest);
        // The lanes that follow their mean by a shift now; the others hold their anchor until a
        // re-sum moves it, which they call for where their mean has strayed from it.
        M shifting{};
        if constexpr (shifts && ordered) shifting = nans == 0;  // a window of valid entries is never empty
        else if constexpr (shifts) shifting = some;
        Entry target, delta;
        M came = M{}, calmer = M{}, strayed = M{};
        const M since = (M{} + static_cast<I>(i)) - resummed;
        const M turned = since >= window_length;
        for (std::size_t q = 0; q < N; ++q) {
            const V centre = anchor[q] + mean[q];
            const M outlier = magnitude(newest[q] - centre) > settled[q];
            target[q] = L::blend(newest_invalid | outlier, centre, newest[q]);
            const V moved = L::blend(shifting, target[q], anchor[q]);
            delta[q] = moved - anchor[q];
            anchor[q] = moved;
            came |= (reach[q] > far * settled[q]) | (magnitude(delta[q]) > far * settled[q]);
            calmer |= turned & (reach[q] * far < settled[q]);
            strayed |= magnitude(target[q] - anchor[q]) > settled[q];
        }
        if constexpr (shifts) {
            if constexpr (!spread_kept) {  // about Σd before the shift
                for (std::size_t q = 0; q < N; ++q) {
                    const V count = L::blend(shifting, valid, zero);
                    const V first = spread_of(sums, q)[0];
                    squares[q] = shifted_squares(squares[q], first, count, delta[q]);
                    if constexpr (!first_kept) firsts[q] = firsts[q] - count * delta[q];
                }
            }
            [&]<std::size_t... q>(std::index_sequence<q...>) __attribute__((always_inline)) {
                sums.shift(L::blend(shifting, valid, zero), delta[q]...);
            }(inputs);
        }
        // Sums that cannot shift re-sum where their mean has strayed (watch_mean; where they do not
        // tell it, by the window's reach at the last re-sum), at most every quarter window.
        if constexpr (requires { sums.off_centre(valid, stray_limit); })
            if constexpr (!shifts) strayed = sums.off_centre(valid, stray_limit);
        const M quarter = since >= window_length / 4;
        // A short window is summed afresh at every move: a few entries, where its shifts, about
        // as large as its spread, would leave as much rounding as they saved. The lanes due take
        // the fresh sums; the others keep theirs, so that no lane's bits depend on another's.
        M due = short_window ? ~M{}
                             : (turned & (dirty | (since >= resum_every))) | came | calmer | (strayed & ~shifting & quarter);
        if (!any_lane(due)) return;
        for (std::size_t q = 0; q < N; ++q) anchor[q] = L::blend(due & some, target[q], anchor[q]);
        dirty = (dirty & ~due) | (came & due);
        Acc<V> fresh(args...);
        Entry largest{}, fresh_firsts{}, fresh_squares{};
        auto resum = [&](const Entry& raw) __attribute__((always_inline)) {
            const Entry v = read(raw);
            const Entry d = deviations(v, invalid_entry(v));
            add(fresh, d, inputs);
            widen(largest, d);
            keep_spread(fresh_firsts, fresh_squares, d, 1);
        };
        std::size_t k = valid_window ? i : i - p;
        for (; tiled && k + W <= i; k += W) {  // W positions at a time, transposed in
            V vt[N][W];
            for (std::size_t q = 0; q < N; ++q) load_tile<L>(in[q] + k * position_stride, stride, vt[q]);
            for (std::size_t t = 0; t < W; ++t) {
                Entry v;
                for (std::size_t q = 0; q < N; ++q) v[q] = vt[q][t];
                resum(v);
            }
        }
        for (; k < i; ++k) resum(column(k));
        if constexpr (valid_window) for_window(window.head(), i, [&](const Entry& v, M) { resum(v); });
        take_fresh(due, fresh, largest, fresh_firsts, fresh_squares, i);
    };

    if constexpr (valid_window) {
        // One series: its valid entries enter, those of the departed positions leave (after the
        // entering one), and the window's rule says where a value is due.
        const auto valid_at = [&](std::size_t j) { return !any_lane(invalid_entry(column(j))); };
        for (std::size_t i = rg.s; i < rg.e; ++i) {
            if (i % every == 0 && window.valid_count() > 0) move_anchors(i);
            const auto departed = window.advance_where(valid_at, i);
            const Entry raw = column(i);
            M invalid = invalid_entry(raw);
            Entry v = raw;
            if (!any_lane(invalid)) v = enter_entry.template operator()<true, true>(raw, invalid);
            for (std::size_t j = departed.from; j < departed.to; ++j)
                if (valid_at(j)) leave_entry.template operator()<true>(column(j), i);
            watch_mean(i);
            const bool current_valid = !any_lane(invalid);
            const bool due = strict ? window.template due<true>(i, current_valid, of_current<Acc<V>>)
                                    : window.template due<false>(i, current_valid, of_current<Acc<V>>);
            if (due) {
                const std::size_t n = strict ? window.template count<true>() : window.template count<false>();
                r[i * position_stride] = output(anchored_result(sums, n, v, anchor), M{})[0];
            }
        }
        return;
    }

    // Warm-up and partial windows, one position at a time (a resumed block has had its warm-up).
    for (std::size_t j = resume ? rg.s : warmup_start(rg, p); j < rg.s; ++j) {
        M infinite{};
        const Entry raw = column(j);
        const Entry v = finite_entry(raw, infinite);
        const M invalid = invalid_entry(v);
        adopt(v, invalid);
        nans -= invalid;
        infs -= infinite & ~invalid;
        count_positive(raw, invalid, 1);
        const Entry d = deviations(v, invalid);
        add(sums, d, inputs);
        keep_spread(firsts, squares, d, 1);
    }
    std::size_t i = rg.s;
    for (const std::size_t partial_end = std::min(rg.e, std::max(rg.s, p)); i < partial_end; ++i) {
        const V out = step_adopting(column(i), nullptr, strict ? p : i + 1, i);
        L::scatter(r + i * position_stride, stride, !strict || i + 1 >= p ? out : nan);
    }
    // Full windows, between stops at the moves: W positions at a time, transposed in and out.
    // Whether the tiles' far-entry tests may wait for the tile's end: not while a lane waits for its
    // first valid entry, nor where the sums' mean is watched at every entry (a re-sum may come at
    // any step), nor in the observed window (its output reads a count per lane).
    auto walk = [&]<bool deferrable>(auto& stepping, auto& finite_stepping, std::size_t from, std::size_t to) __attribute__((always_inline)) {
        constexpr bool watching = !shifts && requires { sums.off_centre(window_count(), stray_limit); };
        const bool deferred = deferrable && !observed && !(watching && watch_every_entry);
        std::size_t k = from;
        for (; tiled && k + W <= to; k += W) {
            V vt[N][W], yt[N][W], out[W];
            for (std::size_t q = 0; q < N; ++q) {
                load_tile<L>(in[q] + k * position_stride, stride, vt[q]);
                load_tile<L>(in[q] + (k - p) * position_stride, stride, yt[q]);
            }
            auto steps = [&](auto& stepping_now) __attribute__((always_inline)) {
                for (std::size_t t = 0; t < W; ++t) {
                    Entry v, y;
                    for (std::size_t q = 0; q < N; ++q) {
                        v[q] = vt[q][t];
                        y[q] = yt[q][t];
                    }
                    out[t] = stepping_now(v, &y, p, k + t);
                }
            };
            // A leaving infinity entered the window earlier: then a lane's count holds it.
            if (any_lane(infs != 0) || !deferred) [[unlikely]] {
                LargestMagnitude<V> entering;
                for (std::size_t q = 0; q < N; ++q)
                    for (std::size_t t = 0; t < W; ++t) entering.see(vt[q][t]);
                if (entering.infinite() || any_lane(infs != 0)) steps(stepping);
                else steps(finite_stepping);
            } else {
                // The far-entry tests of the tile's leaving entries, taken after its steps: where
                // they may find a far entry, the tile is stepped again from its start testing at every
                // step, which re-sums at that entry as a step-by-step walk does; so is a tile where
                // an infinity entered (its deviation is infinite), counting it. The steps change only
                // the sums and the counts (no re-sum, no adoption); the reach takes the tile's after.
                const Acc<V> sums_before = sums;
                const M nans_before = nans;
                const Entry firsts_before = firsts, squares_before = squares;
                Bounds bounds;
                Entry seen{};  // the largest deviation entered
                for (std::size_t t = 0; t < W; ++t) {
                    Entry v, y;
                    for (std::size_t q = 0; q < N; ++q) {
                        v[q] = vt[q][t];
                        y[q] = yt[q][t];
                    }
                    const M invalid = invalid_entry(v);
                    nans -= invalid;
                    const Entry d = deviations(v, invalid);
                    widen(seen, d);
                    add(sums, d, inputs);
                    keep_spread(firsts, squares, d, 1);
                    leave_bounding(y, bounds);
                    // No lane's window holds an infinity: the output rule of a window without one.
                    out[t] = L::blend((nans == 0) & ~invalid, anchored_result(sums, p, v, anchor), nan);
                }
                M infinite{};
                for (std::size_t q = 0; q < N; ++q) infinite |= seen[q] == std::numeric_limits<T>::infinity();
                const bool entered_infinite = any_lane(infinite);
                if (entered_infinite || !none_far(bounds)) [[unlikely]] {
                    sums = sums_before;
                    nans = nans_before;
                    firsts = firsts_before, squares = squares_before;
                    if (entered_infinite) steps(stepping);
                    else steps(finite_stepping);
                } else {
                    for (std::size_t q = 0; q < N; ++q) reach[q] = larger(reach[q], seen[q]);
                }
            }
            L::store_tile(r + k * position_stride, stride, out);
        }
        for (; k < to; ++k) {
            const Entry y = column(k - p);
            L::scatter(r + k * position_stride, stride, stepping(column(k), &y, p, k));
        }
    };
    bool& moved = state.moved;
    while (i < rg.e) {
        if (i % every == 0 || !moved) {
            move_anchors(i);
            moved = true;
        }
        const std::size_t next = std::min(rg.e, (i / every + 1) * every);
        if (any_lane(~anchored)) walk.template operator()<false>(step_adopting, step_adopting, i, next);  // lanes still waiting for a valid entry
        else walk.template operator()<true>(step, step_finite, i, next);
        i = next;
    }
    if (resume) *resume = state;
}

// The positional window over every series of N inputs: blocks of equal series run the block above
// where the lane width policy says they pay, `single(k)` (which fills its series itself) the others.
// Every other series (a leftover, a series alone, or all where lanes do not pay) runs the same
// block with one lane, so that it gets the bits it would get in any lane of any block.
// `observed`: the observed window of the context's min_periods.
template <template <class> class Acc, bool observed = false, class T, std::size_t N, class... Args>
void run_anchored_blocks(const Context& ctx, const SeriesSplit& split, std::span<T> r,
                         const std::array<std::span<const T>, N>& x, bool strict, std::size_t p, const Args&... args) {
    // A stream's bars (stream_frame.hpp) run the block of one lane per instrument, resumed from
    // its kept state at each bar, in time-first rings; they give the bits of any lane of any block.
    StreamFrame* const stream = ctx.stream;
    using Kept = AnchoredState<T, sizeof(T), Acc, N>;
    static_assert(std::is_trivially_copyable_v<Kept>);
    if (stream && !stream_admits(*stream, split, sizeof(Kept), p, true)) return;
    auto range = [&](std::size_t n) { return observed ? observed_range(ctx, n) : eval_range(ctx, n); };
    const Range rg = stream ? Range{} : range(split.length);
    // One series, or one instrument's bars: a single call of the block serves both.
    auto single = [&](std::size_t k) {
        Kept state(args...);
        Kept* resume = nullptr;
        std::size_t first = split.offset(k), n = split.size(k), step = 1, calls = 1;
        if (stream) {
            first = k, step = split.count, calls = stream->bars, resume = &state;
            if (stream->position != 0) std::memcpy(static_cast<void*>(&state), stream->kept(k), sizeof(Kept));
        } else {
            std::fill_n(r.data() + first, n, NaN<T>);
        }
        std::array<const T*, N> in;
        for (std::size_t q = 0; q < N; ++q) in[q] = x[q].data() + first;
        for (std::size_t b = 0; b < calls; ++b) {
            const std::size_t at = stream ? stream->place(b, p, split.length / 2) : 0;
            if (stream) state.relative_to(at);
            block_anchored<AccurateWindow::positional, T, sizeof(T), Acc, N, observed>(
                r.data() + first, in, Strides{n, step},
                stream ? Range{at, at + 1, observed ? ctx.variant.min_periods : 0} : range(n), strict, p, resume,
                args...);
            if (stream) state.relative_to(at + 1);
        }
        if (stream) std::memcpy(stream->kept(k), static_cast<const void*>(&state), sizeof(Kept));
    };
    if (stream) return stream_instruments(*stream, split, single);
    auto block = [&]<std::size_t Bytes>(std::size_t first) __attribute__((always_inline)) {
        std::array<const T*, N> in;
        for (std::size_t q = 0; q < N; ++q) in[q] = x[q].data() + split.offset(first);
        block_anchored<AccurateWindow::positional, T, Bytes, Acc, N, observed>(r.data() + split.offset(first), in,
                                                                               split.length, rg, strict, p, nullptr,
                                                                               args...);
    };
    const bool lanes = with_lane_width<T, LaneWork::RunningSums>([&]<std::size_t Bytes>() {
        for_each_block<Bytes, Prefill::Yes>(split, Lanes<T, Bytes>::W, r, rg, block, single);
    });
    if (!lanes) for_each_series(split, single);
    if constexpr (observed) undo_before_start(ctx, split, r);
}

// The valid-value window (or the observed one, as the range asks) of every series of N inputs,
// one series at a time.
template <template <class> class Acc, class T, std::size_t N, class... Args>
void run_valid_anchored(const Context& ctx, std::span<T> r, const std::array<std::span<const T>, N>& x,
                        std::size_t p, const Args&... args) {
    auto one = [&](std::span<T> rs, Range rg, auto... xs) {
        block_anchored<AccurateWindow::valid, T, sizeof(T), Acc>(rs.data(), std::array<const T*, N>{xs.data()...}, 1, rg,
                                                                 ctx.strict(), p, nullptr, args...);
    };
    if constexpr (N == 1) run_series(ctx, r, one, x[0]);
    else run_series(ctx, r, one, x[0], x[1]);
}

// The positional window of a pair statistic with the accurate sums.
template <template <class> class Acc, bool strict, std::floating_point T>
void run_pairs_positional_anchored(const Context& ctx, std::span<T> r, std::span<const T> a, std::span<const T> b,
                                   std::size_t p) {
    const SeriesSplit split = split_series(ctx, r.size());
    run_anchored_blocks<Acc>(ctx, split, r, std::array<std::span<const T>, 2>{a, b}, strict, p);
}

// The rolling driver with the sums the context selects: the accurate ones run the block above, in
// lanes in the positional window, one series at a time in the others.
template <template <class> class Acc, class T, class X, class... Args>
void run_rolling_sums(const Context& ctx, std::span<T> r, X x, std::size_t p, const Args&... args) {
    if (!ctx.variant.stable_sums) return run_rolling<Acc>(ctx, r, x, p, args...);
    static_assert(std::is_same_v<X, std::span<const T>>, "the accurate sums read an array");
    // The observed window (min_periods) is the positional one with its invalid entries left out:
    // the same blocks, where the sums read a count per lane.
    if constexpr (counts_per_lane<Acc, T>)
        if (ctx.variant.min_periods != 0)
            return run_anchored_blocks<Acc, true>(ctx, split_series(ctx, r.size()), r,
                                                  std::array<std::span<const T>, 1>{x}, false, p, args...);
    if (ctx.skip_nan()) return run_valid_anchored<Acc>(ctx, r, std::array<std::span<const T>, 1>{x}, p, args...);
    run_anchored_blocks<Acc>(ctx, split_series(ctx, r.size()), r, std::array<std::span<const T>, 1>{x}, ctx.strict(), p,
                             args...);
}

}  // namespace veva
