// Bindings of the rolling extremes: hhv, llv, hhvbars, llvbars and min_max_diff.
#include "lib/patterns.hpp"
#include "lib/registry.hpp"
#include "veva/extremum.hpp"

namespace veva::py {
namespace {

// f(r, input, periods) with a float input.
struct PeriodsShape {
    // Derived definitions inherit params, Scalars and bool_input from this base, so all five share
    // one argument layout and each adds only name and run.
    static constexpr std::array params{"r", "input", "periods"};
    using Scalars = std::tuple<Count>;
    static constexpr bool bool_input = false;
};

// HhvDef::params and the other inherited members are found in PeriodsShape. A function that needs
// a different layout must not derive from it.
struct HhvDef : PeriodsShape {
    static constexpr const char* name = "hhv";
    // run is declared in each derived struct rather than in the base, because only the kernel
    // changes between them.
    static Status run(const Context& ctx, auto r, auto x, std::uint64_t periods) { return ta_hhv(ctx, r, x, periods); }
};
// Per the docstring, hhvbars yields the periods elapsed since the window high rather than the high
// itself; llvbars does the same for the low.
struct HhvBarsDef : PeriodsShape {
    static constexpr const char* name = "hhvbars";
    static Status run(const Context& ctx, auto r, auto x, std::uint64_t periods) {
        return ta_hhvbars(ctx, r, x, periods);
    }
};
struct LlvDef : PeriodsShape {
    static constexpr const char* name = "llv";
    static Status run(const Context& ctx, auto r, auto x, std::uint64_t periods) { return ta_llv(ctx, r, x, periods); }
};
struct LlvBarsDef : PeriodsShape {
    static constexpr const char* name = "llvbars";
    static Status run(const Context& ctx, auto r, auto x, std::uint64_t periods) {
        return ta_llvbars(ctx, r, x, periods);
    }
};
// min_max_diff reuses the same shape, taking a periods window like hhv and llv.
struct MinMaxDiffDef : PeriodsShape {
    static constexpr const char* name = "min_max_diff";
    static Status run(const Context& ctx, auto r, auto x, std::uint64_t periods) {
        return ta_min_max_diff(ctx, r, x, periods);
    }
};

const Registration hhv{"hhv", &single_input<HhvDef>,
                       "hhv(r, input, periods)\n--\n\nFind highest value in a preceding `periods` window"};
const Registration hhvbars{"hhvbars", &single_input<HhvBarsDef>,
                           "hhvbars(r, input, periods)\n--\n\nThe number of periods that have passed since the array "
                           "reached its `periods` period high"};
const Registration llv{"llv", &single_input<LlvDef>,
                       "llv(r, input, periods)\n--\n\nFind lowest value in a preceding `periods` window"};
const Registration llvbars{"llvbars", &single_input<LlvBarsDef>,
                           "llvbars(r, input, periods)\n--\n\nThe number of periods that have passed since the array "
                           "reached its periods period low"};
const Registration min_max_diff{
    "min_max_diff", &single_input<MinMaxDiffDef>,
    "min_max_diff(r, input, periods)\n--\n\nCalculate rolling min-max difference (range) over a moving window"};

}  // namespace
}  // namespace veva::py
