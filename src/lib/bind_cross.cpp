// Bindings of the crossing signals (boolean result, float64 inputs only).
#include "lib/patterns.hpp"
#include "lib/registry.hpp"
#include "veva/cross.hpp"

namespace veva::py {
namespace {

// None of the crossing definitions declare bool_input. All four take two arrays, a and b, and are
// registered through signal.
struct CrossDef {
    static constexpr const char* name = "cross";
    static constexpr std::array params{"r", "a", "b"};
    using Scalars = std::tuple<>;
    static Status run(const Context& ctx, auto r, auto a, auto b) { return ta_cross(ctx, r, a, b); }
};

struct RcrossDef {
    static constexpr const char* name = "rcross";
    static constexpr std::array params{"r", "a", "b"};
    using Scalars = std::tuple<>;
    static Status run(const Context& ctx, auto r, auto a, auto b) { return ta_rcross(ctx, r, a, b); }
};

// Adding n appends one name to params and one Count to Scalars, so run gains a trailing uint64_t.
struct LongcrossDef {
    static constexpr const char* name = "longcross";
    static constexpr std::array params{"r", "a", "b", "n"};
    using Scalars = std::tuple<Count>;
    static Status run(const Context& ctx, auto r, auto a, auto b, std::uint64_t n) {
        return ta_longcross(ctx, r, a, b, n);
    }
};

// Same layout as LongcrossDef; only the kernel differs.
struct RlongcrossDef {
    static constexpr const char* name = "rlongcross";
    static constexpr std::array params{"r", "a", "b", "n"};
    using Scalars = std::tuple<Count>;
    static Status run(const Context& ctx, auto r, auto a, auto b, std::uint64_t n) {
        return ta_rlongcross(ctx, r, a, b, n);
    }
};

// By the docstring's rule, a=[1, 3] and b=[2, 2] give true at index 1, since 1 < 2 before and 3 >=
// 2 now.
const Registration cross{"cross", &signal<CrossDef>,
                         "cross(r, a, b)\n--\n\nFor 2 arrays A and B, return true if A[i-1] < B[i-1] and A[i] >= B[i]"};
// rcross reverses both comparisons: a=[3, 1] and b=[2, 2] give true at index 1.
const Registration rcross{"rcross", &signal<RcrossDef>,
                          "rcross(r, a, b)\n--\n\nFor 2 arrays A and B, return true if A[i-1] > B[i-1] and A[i] <= B[i]"};
const Registration longcross{
    "longcross", &signal<LongcrossDef>,
    "longcross(r, a, b, n)\n--\n\nFor 2 arrays A and B, return true if previous N periods A < B, Current A >= B"};
const Registration rlongcross{
    "rlongcross", &signal<RlongcrossDef>,
    "rlongcross(r, a, b, n)\n--\n\nFor 2 arrays A and B, return true if previous N periods A > B, Current A <= B"};

}  // namespace
}  // namespace veva::py
