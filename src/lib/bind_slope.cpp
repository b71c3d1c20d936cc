// Bindings of the regression against time: slope, intercept and corr.
#include "lib/patterns.hpp"
#include "lib/registry.hpp"
#include "veva/slope.hpp"

namespace veva::py {
namespace {

// The three definitions here share one shape: params r, input and periods, one Count scalar
// received as the std::uint64_t periods, bool_input false, and a run that forwards to its ta_
// kernel in params order.
struct SlopeDef {
    static constexpr const char* name = "slope";
    static constexpr std::array params{"r", "input", "periods"};
    using Scalars = std::tuple<Count>;
    static constexpr bool bool_input = false;
    static Status run(const Context& ctx, auto r, auto input, std::uint64_t periods) {
        return ta_slope(ctx, r, input, periods);
    }
};

struct InterceptDef {
    static constexpr const char* name = "intercept";
    static constexpr std::array params{"r", "input", "periods"};
    using Scalars = std::tuple<Count>;
    static constexpr bool bool_input = false;
    static Status run(const Context& ctx, auto r, auto input, std::uint64_t periods) {
        return ta_intercept(ctx, r, input, periods);
    }
};

// Takes one series, unlike corr2 among the two-series statistics, which takes x and y; the
// docstring describes a moving-window correlation of the series with itself.
struct CorrDef {
    static constexpr const char* name = "corr";
    static constexpr std::array params{"r", "input", "periods"};
    using Scalars = std::tuple<Count>;
    static constexpr bool bool_input = false;
    static Status run(const Context& ctx, auto r, auto input, std::uint64_t periods) {
        return ta_corr(ctx, r, input, periods);
    }
};

// Each Registration pairs the exported name with single_input over its definition and a docstring
// whose first line gives the signature.
const Registration slope{"slope", &single_input<SlopeDef>, "slope(r, input, periods)\n--\n\nLinear Regression Slope"};
const Registration intercept{"intercept", &single_input<InterceptDef>,
                             "intercept(r, input, periods)\n--\n\nLinear Regression Intercept"};
const Registration corr{"corr", &single_input<CorrDef>,
                        "corr(r, input, periods)\n--\n\nTime Series Correlation in moving window on self"};

}  // namespace
}  // namespace veva::py
