#pragma once

// Randomness, injected. `Random` is a seeded pseudo-random source for jitter and backoff;
// `SecureRandomBytes` reads the operating system's cryptographic source.

#include <cstdint>
#include <span>

#include "platform/error.h"

namespace senlo::platform {

class Random {
 public:
  virtual ~Random() = default;
  // Uniform in [0, n); n > 0.
  virtual int64_t Int63n(int64_t n) = 0;
  // Uniform in [0, 1).
  virtual double Float64() = 0;
};

// A thread-safe pseudo-random source seeded from the OS. Never destroyed.
Random& RealRandom();

// Fills `out` from the OS CSPRNG (getrandom).
[[nodiscard]] Result<void> SecureRandomBytes(std::span<uint8_t> out);

}  // namespace senlo::platform
