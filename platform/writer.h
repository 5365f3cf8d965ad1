#pragma once

// A sink of bytes: standard error, a log file, a test buffer.

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace senlo::platform {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `bytes` or fails. Implementations are thread-safe.
  [[nodiscard]] virtual Result<size_t> Write(std::string_view bytes) = 0;
};

// Writes each call to every one of `outputs` in turn, even after one fails; the first failure is
// the result. The outputs must outlive the TeeWriter.
class TeeWriter final : public Writer {
 public:
  explicit TeeWriter(std::vector<Writer*> outputs) : outputs_(std::move(outputs)) {}
  [[nodiscard]] Result<size_t> Write(std::string_view bytes) override;

 private:
  const std::vector<Writer*> outputs_;
};

// Unbuffered standard error. Never destroyed.
Writer& StderrWriter();

}  // namespace senlo::platform
