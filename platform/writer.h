#pragma once

// A sink of bytes: standard error, a log file, a test buffer.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/fd.h"

namespace senlo::platform {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `bytes` or fails. Implementations are thread-safe.
  [[nodiscard]] virtual Result<size_t> Write(std::string_view bytes) = 0;
};

// A file descriptor it owns, written all or not at all; errors read "write <name>: <reason>".
class FdWriter final : public Writer {
 public:
  FdWriter(UniqueFd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}
  [[nodiscard]] Result<size_t> Write(std::string_view bytes) override;

 private:
  const UniqueFd fd_;
  const std::string name_;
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

// Unbuffered standard error and standard output. Never destroyed.
Writer& StderrWriter();
Writer& StdoutWriter();

}  // namespace senlo::platform
