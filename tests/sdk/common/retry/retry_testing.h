#pragma once

// Fakes shared by the retry tests.

#include <vector>

#include "platform/clock.h"
#include "platform/random.h"
#include "sdk/common/retry/retry_policy.h"
#include "sdk/common/serviceerror/service_failure.h"

namespace senlo::common {

// Jitter that is always the same fraction of a second.
class FixedRandom final : public platform::Random {
 public:
  explicit FixedRandom(double fraction) : fraction_(fraction) {}
  int64_t Int63n(int64_t n) override { return static_cast<int64_t>(fraction_ * static_cast<double>(n)); }
  double Float64() override { return fraction_; }

 private:
  double fraction_;
};

// A clock whose sleeps return at once, having moved time to their end; it records each sleep.
class JumpClock final : public platform::Clock {
 public:
  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1714566605)) + elapsed_;
  }
  std::chrono::steady_clock::time_point Monotonic() const override {
    return std::chrono::steady_clock::time_point(std::chrono::hours(1000)) + elapsed_;
  }
  bool SleepUntil(std::chrono::steady_clock::time_point deadline, std::stop_token stop) override {
    if (stop.stop_requested()) return false;
    const auto step = deadline - Monotonic();
    sleeps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(step));
    elapsed_ += step;
    return true;
  }
  std::vector<std::chrono::milliseconds> sleeps;  // Written by the one attempt task only.

 private:
  std::chrono::nanoseconds elapsed_{0};
};

class FakeResponse final : public OperationResponse {
 public:
  explicit FakeResponse(int status) : status_(status) {}
  std::optional<int> HTTPStatusCode() const override { return status_; }

 private:
  int status_;
};

inline Error ServiceErrorOf(int status, std::string code) {
  ServiceFailure failure;
  failure.status_code = status;
  failure.code = std::move(code);
  return failure.ToError();
}

}  // namespace senlo::common
