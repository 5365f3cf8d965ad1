#pragma once

// A sink of bytes: standard error, a log file, a test buffer.

#include <cstddef>
#include <string_view>

#include "platform/error.h"

namespace senlo::platform {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `bytes` or fails. Implementations are thread-safe.
  [[nodiscard]] virtual Result<size_t> Write(std::string_view bytes) = 0;
};

// Unbuffered standard error. Never destroyed.
Writer& StderrWriter();

}  // namespace senlo::platform
