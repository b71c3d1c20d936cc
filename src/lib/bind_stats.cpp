// Bindings of the two-series statistics: covariance, correlation and regression of y on x.
#include "lib/patterns.hpp"
#include "lib/registry.hpp"
#include "veva/stats.hpp"

namespace veva::py {
namespace {

// These definitions go to multi_input, carry no bool_input member, and hold one Count scalar that
// run receives as the std::uint64_t periods after the two series.
struct CovDef {
    static constexpr const char* name = "cov";
    static constexpr std::array params{"r", "x", "y", "periods"};
    using Scalars = std::tuple<Count>;
    static Status run(const Context& ctx, auto r, auto x, auto y, std::uint64_t periods) {
        return ta_cov(ctx, r, x, y, periods);
    }
};

struct Corr2Def {
    static constexpr const char* name = "corr2";
    static constexpr std::array params{"r", "x", "y", "periods"};
    using Scalars = std::tuple<Count>;
    static Status run(const Context& ctx, auto r, auto x, auto y, std::uint64_t periods) {
        return ta_corr2(ctx, r, x, y, periods);
    }
};

// The params order is y then x, the reverse of cov and corr2, and run keeps that order when
// calling ta_regbeta; swapping the two would regress the other way.
struct RegBetaDef {
    static constexpr const char* name = "regbeta";
    static constexpr std::array params{"r", "y", "x", "periods"};
    using Scalars = std::tuple<Count>;
    static Status run(const Context& ctx, auto r, auto y, auto x, std::uint64_t periods) {
        return ta_regbeta(ctx, r, y, x, periods);
    }
};

// Same y, x order as RegBetaDef; the docstring names the result the residual of y on x.
struct RegResiDef {
    static constexpr const char* name = "regresi";
    static constexpr std::array params{"r", "y", "x", "periods"};
    using Scalars = std::tuple<Count>;
    static Status run(const Context& ctx, auto r, auto y, auto x, std::uint64_t periods) {
        return ta_regresi(ctx, r, y, x, periods);
    }
};

const Registration cov{"cov", &multi_input<CovDef>,
                       "cov(r, x, y, periods)\n--\n\nCalculate Covariance over a moving window"};
const Registration corr2{"corr2", &multi_input<Corr2Def>,
                         "corr2(r, x, y, periods)\n--\n\nCalculate two series correlation over a moving window"};
// The docstring's signature line repeats the y, x order of RegBetaDef::params, so the two must
// change together; the same holds for regresi below.
const Registration regbeta{
    "regbeta", &multi_input<RegBetaDef>,
    "regbeta(r, y, x, periods)\n--\n\nCalculate Regression Coefficient (Beta) of Y on X over a moving window"};
const Registration regresi{
    "regresi", &multi_input<RegResiDef>,
    "regresi(r, y, x, periods)\n--\n\nCalculate Regression Residual of Y on X over a moving window"};

}  // namespace
}  // namespace veva::py
