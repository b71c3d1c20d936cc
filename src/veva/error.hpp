#pragma once
// What a kernel reports: success, or an Error value (turned into a ValueError by the binding).
// Violated internal preconditions are not Errors: they throw Fault, which the pool carries to
// the calling thread and the binding raises as the internal-fault exception.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

namespace veva {

class Error {
public:
    enum class Kind { LengthMismatch, InvalidParameter, InvalidPeriod };

    static Error length_mismatch(std::size_t result_len, std::size_t input_len) {
        return Error(Kind::LengthMismatch, result_len, input_len, {});
    }
    static Error invalid_parameter(std::string description) {
        return Error(Kind::InvalidParameter, 0, 0, std::move(description));
    }
    static Error invalid_period(std::string description) {
        return Error(Kind::InvalidPeriod, 0, 0, std::move(description));
    }

    Kind kind() const { return kind_; }

    std::string message() const {
        switch (kind_) {
            case Kind::LengthMismatch:
                return "result length (" + std::to_string(result_len_) +
                       ") should be the same as as input length (" + std::to_string(input_len_) + ")";
            case Kind::InvalidParameter:
                return "invalid parameter: " + text_;
            case Kind::InvalidPeriod:
                return "invalid period: " + text_;
        }
        return text_;
    }

private:
    Error(Kind kind, std::size_t result_len, std::size_t input_len, std::string text)
        : kind_(kind), result_len_(result_len), input_len_(input_len), text_(std::move(text)) {}

    Kind kind_;
    std::size_t result_len_;
    std::size_t input_len_;
    std::string text_;
};

// Empty on success.
using Status = std::optional<Error>;

// A violated internal precondition; aborts the call, never the process.
struct Fault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace veva
