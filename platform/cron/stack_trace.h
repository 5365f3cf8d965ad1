#pragma once

// The calling thread's stack as text, for reports of contained faults.

#include <cstddef>
#include <string>

namespace senlo::cron {

inline constexpr size_t kMaxStackTraceBytes = size_t{64} * 1024;

// One frame a line, innermost first, cut to `max_bytes`.
std::string CurrentStackTrace(size_t max_bytes = kMaxStackTraceBytes);

// The text of the exception being handled: what() for std::exception, the text of a thrown
// string, otherwise a placeholder. Call only inside a catch block.
std::string CurrentExceptionText();

}  // namespace senlo::cron
