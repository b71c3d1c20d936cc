// Bindings of the dispersion and moment statistics.
#include "lib/patterns.hpp"
#include "lib/registry.hpp"
#include "veva/central_moment.hpp"
#include "veva/moments.hpp"
#include "veva/stats.hpp"
#include "veva/stddev.hpp"
#include "veva/zscore.hpp"

namespace veva::py {
namespace {

// The five statistics of one series and a period differ only in their kernel.
#define VEVA_PERIOD_STAT(NAME, KERNEL)                                                          \
    struct NAME##Def {                                                                          \
        static constexpr const char* name = #NAME;                                              \
        static constexpr std::array params{"r", "input", "periods"};                            \
        using Scalars = std::tuple<Count>;                                                      \
        static constexpr bool bool_input = false;                                               \
        static Status run(const Context& ctx, auto r, auto input, std::uint64_t periods) {      \
            return KERNEL(ctx, r, input, periods);                                              \
        }                                                                                       \
    };

// Each use expands to a struct named by pasting Def onto the first argument. This line defines
// varDef, whose name is "var" by stringizing and whose run calls ta_var; the registrations below
// refer to these pasted names.
VEVA_PERIOD_STAT(var, ta_var)
VEVA_PERIOD_STAT(stddev, ta_stddev)
VEVA_PERIOD_STAT(zscore, ta_zscore)
VEVA_PERIOD_STAT(skewness, ta_skewness)
VEVA_PERIOD_STAT(kurtosis, ta_kurtosis)
#undef VEVA_PERIOD_STAT

struct MomentDef {
    // MomentDef is written out in full because it takes a second Count, k, which the macro's fixed
    // layout cannot express.
    static constexpr const char* name = "moment";
    static constexpr std::array params{"r", "input", "periods", "k"};
    using Scalars = std::tuple<Count, Count>;
    static constexpr bool bool_input = false;
    static Status run(const Context& ctx, auto r, auto input, std::uint64_t periods, std::uint64_t k) {
        return ta_moment(ctx, r, input, periods, k);
    }
};

// varDef comes from the macro above; renaming the macro's first argument renames both the struct
// and its name field.
const Registration var{"var", &single_input<varDef>,
                       "var(r, input, periods)\n--\n\nCalculate Variance over a moving window"};
const Registration stddev{"stddev", &single_input<stddevDef>,
                          "stddev(r, input, periods)\n--\n\nCalculate Standard Deviation over a moving window"};
// zscore shares the macro shape; only ta_zscore differs.
const Registration zscore{"zscore", &single_input<zscoreDef>,
                          "zscore(r, input, periods)\n--\n\nCalculate rolling Z-Score over a moving window"};
const Registration skewness{
    "skewness", &single_input<skewnessDef>,
    "skewness(r, input, periods)\n--\n\nCalculate rolling sample Skewness over a moving window"};
const Registration kurtosis{
    "kurtosis", &single_input<kurtosisDef>,
    "kurtosis(r, input, periods)\n--\n\nCalculate rolling sample excess Kurtosis over a moving window"};
// moment is the only registration here with a fourth parameter, and its signature line lists k
// after periods, as params does.
const Registration moment{
    "moment", &single_input<MomentDef>,
    "moment(r, input, periods, k)\n--\n\nCalculate rolling k-th central moment over a moving window"};

}  // namespace
}  // namespace veva::py
