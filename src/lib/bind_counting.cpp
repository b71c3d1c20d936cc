// Bindings of the counts and conditional sums: count, count_nans, sumif and sumbars.
#include "lib/patterns.hpp"
#include "lib/registry.hpp"
#include "veva/counting.hpp"

namespace veva::py {
namespace {

// CountDef is the only definition in this file with bool_input set to true; count_nans and sumbars
// leave it false.
struct CountDef {
    static constexpr const char* name = "count";
    static constexpr std::array params{"r", "input", "periods"};
    using Scalars = std::tuple<Count>;
    static constexpr bool bool_input = true;
    static Status run(const Context& ctx, auto r, auto x, std::uint64_t periods) { return ta_count(ctx, r, x, periods); }
};

struct CountNansDef {
    static constexpr const char* name = "count_nans";
    static constexpr std::array params{"r", "input", "periods"};
    using Scalars = std::tuple<Count>;
    static constexpr bool bool_input = false;
    static Status run(const Context& ctx, auto r, auto x, std::uint64_t periods) {
        return ta_count_nans(ctx, r, x, periods);
    }
};

// SumIfDef declares no bool_input and is registered through conditional instead of single_input.
// Its params list input, condition and periods in the order run takes them.
struct SumIfDef {
    static constexpr const char* name = "sumif";
    static constexpr std::array params{"r", "input", "condition", "periods"};
    using Scalars = std::tuple<Count>;
    static Status run(const Context& ctx, auto r, auto x, auto condition, std::uint64_t periods) {
        return ta_sumif(ctx, r, x, condition, periods);
    }
};

struct SumBarsDef {
    static constexpr const char* name = "sumbars";
    static constexpr std::array params{"r", "input", "amount"};
    using Scalars = std::tuple<Real>;
    static constexpr bool bool_input = false;
    static Status run(const Context& ctx, auto r, auto x, auto amount) { return ta_sumbars(ctx, r, x, amount); }
};

const Registration count{
    "count", &single_input<CountDef>,
    "count(r, input, periods)\n--\n\nCalculate number of periods where condition is true in passed `periods` window"};
const Registration count_nans{"count_nans", &single_input<CountNansDef>,
                              "count_nans(r, input, periods)\n--\n\nCount number of NaN values in a rolling window"};
// The text before the "--" line follows CPython's text-signature form, which inspect reads as the
// signature of a builtin's docstring. Keep it equal to params.
const Registration sumif{"sumif", &conditional<SumIfDef>,
                         "sumif(r, input, condition, periods)\n--\n\nCalculate sum of values in preceding `periods` "
                         "window where `condition` is true"};
const Registration sumbars{"sumbars", &single_input<SumBarsDef>,
                           "sumbars(r, input, amount)\n--\n\nCalculate number of periods (bars) backwards until the sum "
                           "of values is greater than or equal to `amount`"};

}  // namespace
}  // namespace veva::py
