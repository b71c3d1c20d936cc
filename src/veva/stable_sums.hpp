#pragma once
// The accurate arithmetic of the running-sum statistics (the context's stable_sums variant): what
// the accurate block (anchored_block.hpp) and the moving sums share.
//
// Running sums lose accuracy in two ways. A window whose values sit far from zero compared
// with their spread cancels catastrophically in Σx² - (Σx)²/n and its higher analogues; and the
// rounding of every enter and leave stays in the sums, so along a long series it accumulates
// (a jump in level leaves the old level's rounding behind for good). Statistics with powers run
// on sums of deviations from an anchor near the window's mean, summed afresh from the window
// where rounding or a far entry would stay (anchored_block.hpp); plain sums and means need no
// anchor, only to keep their rounding from piling up: CompensatedSum carries it along (two-sum).
#include <array>
#include <cstddef>

namespace veva {

// The statistic of sums of deviations from the anchors `at`, for n entries, given the current
// entry: statistics that do not move with the level read the sums as they are, those that do
// (anchored_value) add the anchors back. Two inputs pass the current pair's deviations.
template <class Sums, class V, std::size_t N, class Count>  // Count: one count, or one per lane
[[gnu::always_inline]] inline V anchored_result(const Sums& s, Count n, const std::array<V, N>& current,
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
