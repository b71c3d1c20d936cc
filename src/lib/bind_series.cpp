// Bindings of the bars-since-event kernels and the shift.
#include "lib/patterns.hpp"
#include "lib/registry.hpp"
#include "veva/events.hpp"
#include "veva/shift.hpp"

namespace veva::py {
namespace {

// Both event kernels set bool_input true and take no scalar; run forwards the two params to the
// kernel in the listed order.
struct BarslastDef {
    static constexpr const char* name = "barslast";
    static constexpr std::array params{"r", "input"};
    using Scalars = std::tuple<>;
    static constexpr bool bool_input = true;
    static Status run(const Context& ctx, auto r, auto input) { return ta_barslast(ctx, r, input); }
};

// Shaped like BarslastDef and differing only in the kernel called; per the docstrings, one counts
// from the last true bar and the other from the first.
struct BarssinceDef {
    static constexpr const char* name = "barssince";
    static constexpr std::array params{"r", "input"};
    using Scalars = std::tuple<>;
    static constexpr bool bool_input = true;
    static Status run(const Context& ctx, auto r, auto input) { return ta_barssince(ctx, r, input); }
};

// The one scalar, a Count in Scalars, reaches run as the std::uint64_t periods; bool_input is
// false for this shift.
struct RefDef {
    static constexpr const char* name = "ref";
    static constexpr std::array params{"r", "input", "periods"};
    using Scalars = std::tuple<Count>;
    static constexpr bool bool_input = false;
    static Status run(const Context& ctx, auto r, auto input, std::uint64_t periods) {
        return ta_ref(ctx, r, input, periods);
    }
};

const Registration barslast{"barslast", &single_input<BarslastDef>,
                            "barslast(r, input)\n--\n\nCalculate number of bars since last condition true"};
const Registration barssince{"barssince", &single_input<BarssinceDef>,
                             "barssince(r, input)\n--\n\nCalculate number of bars since first condition true"};
// By the docstring's formula, periods 2 gives r[5] = input[3], and indexes 0 and 1 would refer to
// positions before the start of input.
const Registration ref{"ref", &single_input<RefDef>,
                       "ref(r, input, periods)\n--\n\nRight shift input array by `periods`, r[i] = input[i - periods]"};

}  // namespace
}  // namespace veva::py
