#pragma once

#include <cstdint>
#include <vector>

#include "platform/random.h"

namespace senlo::testing {

// Answers Int63n with a fixed value (clamped below n) and records every n asked for.
class FakeRandom final : public platform::Random {
 public:
  explicit FakeRandom(int64_t value = 0) : value_(value) {}
  int64_t Int63n(int64_t n) override {
    asked_.push_back(n);
    return value_ < n ? value_ : n - 1;
  }
  double Float64() override { return 0; }
  const std::vector<int64_t>& Asked() const { return asked_; }

 private:
  int64_t value_;
  std::vector<int64_t> asked_;
};

}  // namespace senlo::testing
