// Bindings of the conditional scans.
#include "lib/patterns.hpp"
#include "lib/registry.hpp"
#include "veva/scan.hpp"

namespace veva::py {
namespace {

// Scalars is empty, so run receives only the three params in the order listed and passes them
// unchanged to ta_scan_add; unlike the single-input definitions, there is no bool_input member.
struct ScanAddDef {
    static constexpr const char* name = "scan_add";
    static constexpr std::array params{"r", "input", "condition"};
    using Scalars = std::tuple<>;
    static Status run(const Context& ctx, auto r, auto input, auto condition) {
        return ta_scan_add(ctx, r, input, condition);
    }
};

struct ScanMulDef {
    static constexpr const char* name = "scan_mul";
    static constexpr std::array params{"r", "input", "condition"};
    using Scalars = std::tuple<>;
    static Status run(const Context& ctx, auto r, auto input, auto condition) {
        return ta_scan_mul(ctx, r, input, condition);
    }
};

// The first line, ended by a "--" line and a blank line, is CPython's text-signature form, so the
// function shows the signature scan_add(r, input, condition); the line after that states the
// recurrence.
const Registration scan_add{
    "scan_add", &conditional<ScanAddDef>,
    "scan_add(r, input, condition)\n--\n\nConditional cumulative add: r[t] = r[t-1] + (cond[t] ? input[t] : 0)"};
const Registration scan_mul{
    "scan_mul", &conditional<ScanMulDef>,
    "scan_mul(r, input, condition)\n--\n\nConditional cumulative multiply: r[t] = r[t-1] * (cond[t] ? input[t] : 1)"};

}  // namespace
}  // namespace veva::py
