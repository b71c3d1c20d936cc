#pragma once
// A small logging facade and its bridge to Python's `logging` module. A record's target names
// the Python logger, with every "::" replaced by ".".
#include <Python.h>

#include <string_view>

namespace veva::py {

enum class LogLevel : int { Error = 40, Warn = 30, Info = 20, Debug = 10 };

// Connects the facade to Python's logging (once per process; later calls succeed at once).
// False with the internal-fault exception set when `logging` cannot be used.
bool install_log_bridge();

// Whether the facade passes records of `level` on (nothing passes before the bridge exists).
bool log_admits(LogLevel level);

// Hands one record to the Python logger of `target`; the caller is attached to the interpreter.
// Whether it is printed is the Python logger's decision, asked afresh on every record. Errors of
// the logging code are dropped; false when an exception that does not derive from Exception
// (KeyboardInterrupt raised by a signal handler meanwhile) is left set for the caller to raise.
bool log_record(LogLevel level, std::string_view target, std::string_view message);

}  // namespace veva::py
