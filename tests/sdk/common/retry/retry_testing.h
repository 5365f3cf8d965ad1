#pragma once

// Fakes shared by the retry tests.

#include <vector>

#include "platform/random.h"
#include "sdk/common/retry/retry_policy.h"
#include "sdk/common/serviceerror/service_failure.h"

namespace senlo::common::retry {

// Jitter that is always the same fraction of a second.
class FixedRandom final : public platform::Random {
 public:
  explicit FixedRandom(double fraction) : fraction_(fraction) {}
  int64_t Int63n(int64_t n) override { return static_cast<int64_t>(fraction_ * static_cast<double>(n)); }
  double Float64() override { return fraction_; }

 private:
  double fraction_;
};

class FakeResponse final : public OperationResponse {
 public:
  explicit FakeResponse(int status) : status_(status) {}
  std::optional<int> HTTPStatusCode() const override { return status_; }

 private:
  int status_;
};

inline Error ServiceErrorOf(int status, std::string code) {
  serviceerror::ServiceFailure failure;
  failure.status_code = status;
  failure.code = std::move(code);
  return failure.ToError();
}

}  // namespace senlo::common::retry
