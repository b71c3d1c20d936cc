#pragma once
// The execution context every call works on: which part of each series is evaluated, how the
// arrays split into series and how rolling windows treat missing values.
#include <cstdint>
#include <string>

namespace veva {

inline constexpr std::uint64_t FLAG_SKIP_NAN = 1;  // windows hold valid observations only
inline constexpr std::uint64_t FLAG_STRICT = 2;    // no partial warm-up output

struct Context {
    std::int32_t start = 0;
    std::int32_t end = 0;
    std::uint32_t groups = 0;
    std::uint64_t flags = 0;

    bool skip_nan() const { return (flags & FLAG_SKIP_NAN) != 0; }
    bool strict() const { return (flags & FLAG_STRICT) != 0; }
};

// "Context { start: 0, groups: 0, flags: 0 }" (end is not part of the text).
std::string to_string(const Context& ctx);

}  // namespace veva
