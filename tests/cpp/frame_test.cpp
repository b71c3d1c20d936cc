// Checks of the series frame that need sizes no Python test can allocate.
#include <cstdio>
#include <cstdlib>

#include "veva/frame.hpp"

using veva::Context;
using veva::eval_range;

static int failures = 0;

static void expect(bool ok, const char* what, std::size_t s, std::size_t e) {
    if (!ok) {
        std::printf("FAILED: %s (got s=%zu e=%zu)\n", what, s, e);
        ++failures;
    }
}

int main() {
    // Negative start/end on series of 2^31 elements and more resolve in 64 bits.
    const std::size_t huge = 3'000'000'000;  // > 2^31
    Context c;
    c.start = -2;
    c.end = -1;
    auto r = eval_range(c, huge);
    expect(r.s == huge - 2 && r.e == huge - 1, "negative start/end on 3e9 elements", r.s, r.e);

    c.start = -2147483647 - 1;  // INT32_MIN
    c.end = -2147483647 - 1;
    r = eval_range(c, huge);
    expect(r.s == huge - 2147483648u && r.e == huge - 2147483648u, "INT32_MIN on 3e9 elements", r.s, r.e);

    c.start = 2147483647;
    c.end = 0;
    r = eval_range(c, huge);
    expect(r.s == 2147483647u && r.e == huge, "INT32_MAX start on 3e9 elements", r.s, r.e);

    c.start = -2147483647 - 1;
    r = eval_range(c, 10);
    expect(r.s == 0 && r.e == 10, "INT32_MIN start on a short series", r.s, r.e);

    // The split of len 10 into groups 3 and 4 (last series shorter / more series than groups).
    c = Context{};
    c.groups = 3;
    auto split = veva::split_series(c, 10);
    expect(split.count == 4 && split.size(3) == 1 && split.offset(3) == 9, "10 by 3", split.count, split.size(3));
    c.groups = 4;
    split = veva::split_series(c, 10);
    expect(split.count == 5 && split.size(4) == 2, "10 by 4", split.count, split.size(4));

    if (failures == 0) std::puts("ok");
    return failures == 0 ? 0 : 1;
}
