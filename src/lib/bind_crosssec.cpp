// Bindings of the cross-sectional and category-group functions.
#include "lib/patterns.hpp"
#include "lib/registry.hpp"
#include "veva/cc_rank.hpp"
#include "veva/cc_zscore.hpp"
#include "veva/group.hpp"
#include "veva/neutralize.hpp"

namespace veva::py {
namespace {

// CcRankDef, CcZscoreDef and BinsDef take one float array and go through single_input. The three
// group definitions below take two arrays and go through multi_input.
struct CcRankDef {
    static constexpr const char* name = "cc_rank";
    static constexpr std::array params{"r", "input"};
    using Scalars = std::tuple<>;
    static constexpr bool bool_input = false;
    static Status run(const Context& ctx, auto r, auto input) { return ta_cc_rank(ctx, r, input); }
};

struct CcZscoreDef {
    static constexpr const char* name = "cc_zscore";
    static constexpr std::array params{"r", "input"};
    using Scalars = std::tuple<>;
    static constexpr bool bool_input = false;
    static Status run(const Context& ctx, auto r, auto input) { return ta_cc_zscore(ctx, r, input); }
};

struct BinsDef {
    static constexpr const char* name = "bins";
    // bins is the third name and the only Scalars entry; it is passed to run as uint64_t and on to
    // ta_bins unchanged.
    static constexpr std::array params{"r", "input", "bins"};
    using Scalars = std::tuple<Count>;
    static constexpr bool bool_input = false;
    static Status run(const Context& ctx, auto r, auto input, std::uint64_t bins) {
        return ta_bins(ctx, r, input, bins);
    }
};

// category comes before input both in params and in run's arguments, and the two orders must
// agree. The same layout repeats in GroupZscoreDef and NeutralizeDef.
struct GroupRankDef {
    static constexpr const char* name = "group_rank";
    static constexpr std::array params{"r", "category", "input"};
    using Scalars = std::tuple<>;
    // category and input are auto, so each combination of span types passed in gets its own
    // instance of run.
    static Status run(const Context& ctx, auto r, auto category, auto input) {
        return ta_group_rank(ctx, r, category, input);
    }
};

struct GroupZscoreDef {
    static constexpr const char* name = "group_zscore";
    static constexpr std::array params{"r", "category", "input"};
    using Scalars = std::tuple<>;
    static Status run(const Context& ctx, auto r, auto category, auto input) {
        return ta_group_zscore(ctx, r, category, input);
    }
};

struct NeutralizeDef {
    static constexpr const char* name = "neutralize";
    static constexpr std::array params{"r", "category", "input"};
    using Scalars = std::tuple<>;
    static Status run(const Context& ctx, auto r, auto category, auto input) {
        return ta_neutralize(ctx, r, category, input);
    }
};

// Per the docstring, the number of groups comes from ctx.groups() on the Context handed to run,
// not from an argument.
const Registration bins{
    "bins", &single_input<BinsDef>,
    "bins(r, input, bins)\n--\n\nDiscretize the input into n bins, the ctx.groups() is the number of groups"};
const Registration cc_rank{"cc_rank", &single_input<CcRankDef>,
                           "cc_rank(r, input)\n--\n\nCalculate rank percentage cross group dimension, the "
                           "ctx.groups() is the number of groups"};
const Registration cc_zscore{
    "cc_zscore", &single_input<CcZscoreDef>,
    "cc_zscore(r, input)\n--\n\nCalculate cross-sectional Z-Score across groups at each time step"};
// Registered with multi_input because group_rank reads two arrays. The signature line lists
// category before input, matching params.
const Registration group_rank{
    "group_rank", &multi_input<GroupRankDef>,
    "group_rank(r, category, input)\n--\n\nCalculate rank percentage within each category group at each time step"};
const Registration group_zscore{
    "group_zscore", &multi_input<GroupZscoreDef>,
    "group_zscore(r, category, input)\n--\n\nCalculate Z-Score within each category group at each time step"};
// neutralize shares group_rank's parameter layout; only the kernel and docstring differ.
const Registration neutralize{
    "neutralize", &multi_input<NeutralizeDef>,
    "neutralize(r, category, input)\n--\n\nNeutralize the effect of a categorical variable on a numeric variable"};

}  // namespace
}  // namespace veva::py
