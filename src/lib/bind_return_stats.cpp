// Bindings of the return statistics: beta, alpha, sharpe and max_drawdown.
#include "lib/patterns.hpp"
#include "lib/registry.hpp"
#include "veva/alpha.hpp"
#include "veva/beta.hpp"
#include "veva/drawdown.hpp"
#include "veva/sharpe.hpp"

namespace veva::py {
namespace {

// BetaDef and AlphaDef take two arrays, input and benchmark, go through multi_input and declare no
// bool_input. SharpeDef and MaxDrawdownDef take one array and go through single_input.
struct BetaDef {
    static constexpr const char* name = "beta";
    static constexpr std::array params{"r", "input", "benchmark", "periods"};
    using Scalars = std::tuple<Count>;
    // input precedes benchmark both in params and in run, and ta_beta receives them in that order;
    // keep the order identical in both places.
    static Status run(const Context& ctx, auto r, auto input, auto benchmark, std::uint64_t periods) {
        return ta_beta(ctx, r, input, benchmark, periods);
    }
};

struct AlphaDef {
    static constexpr const char* name = "alpha";
    static constexpr std::array params{"r", "input", "benchmark", "periods"};
    using Scalars = std::tuple<Count>;
    // Same argument layout as BetaDef; only the kernel differs.
    static Status run(const Context& ctx, auto r, auto input, auto benchmark, std::uint64_t periods) {
        return ta_alpha(ctx, r, input, benchmark, periods);
    }
};

struct SharpeDef {
    static constexpr const char* name = "sharpe";
    static constexpr std::array params{"r", "input", "periods"};
    using Scalars = std::tuple<Count>;
    // sharpe reads one float array, and bool_input is false as in every single-array definition in
    // this file.
    static constexpr bool bool_input = false;
    static Status run(const Context& ctx, auto r, auto input, std::uint64_t periods) {
        return ta_sharpe(ctx, r, input, periods);
    }
};

struct MaxDrawdownDef {
    static constexpr const char* name = "max_drawdown";
    // periods is the only Count scalar and is passed unchanged as uint64_t to ta_max_drawdown.
    static constexpr std::array params{"r", "input", "periods"};
    using Scalars = std::tuple<Count>;
    static constexpr bool bool_input = false;
    static Status run(const Context& ctx, auto r, auto input, std::uint64_t periods) {
        return ta_max_drawdown(ctx, r, input, periods);
    }
};

// Per the docstring, both arrays hold returns: the asset's in input and the benchmark's in
// benchmark.
const Registration beta{
    "beta", &multi_input<BetaDef>,
    "beta(r, input, benchmark, periods)\n--\n\nRolling Beta coefficient of asset returns against benchmark returns."};
const Registration alpha{
    "alpha", &multi_input<AlphaDef>,
    "alpha(r, input, benchmark, periods)\n--\n\nRolling Jensen's Alpha of asset returns against benchmark returns."};
const Registration sharpe{"sharpe", &single_input<SharpeDef>,
                          "sharpe(r, input, periods)\n--\n\nRolling Sharpe Ratio of returns."};
const Registration max_drawdown{"max_drawdown", &single_input<MaxDrawdownDef>,
                                "max_drawdown(r, input, periods)\n--\n\nRolling Maximum Drawdown."};

}  // namespace
}  // namespace veva::py
