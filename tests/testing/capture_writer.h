#pragma once

// A Writer that keeps what it is given, for asserting on output.

#include <mutex>
#include <string>

#include "platform/writer.h"

namespace senlo::testing {

class CaptureWriter final : public platform::Writer {
 public:
  Result<size_t> Write(std::string_view bytes) override {
    std::lock_guard lock(mu_);
    text_.append(bytes);
    return bytes.size();
  }
  std::string Text() const {
    std::lock_guard lock(mu_);
    return text_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    text_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

}  // namespace senlo::testing
