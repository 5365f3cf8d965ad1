#pragma once

// The registry of named breakers that the lifecycle controller owns. Breakers live as long as the
// registry; two callers asking for the same name at once get the same breaker. Thread-safe.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "agent/common/circuitbreaker/circuit_breaker.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/random.h"

namespace senlo::circuitbreaker {

inline constexpr uint32_t kRegistryMaxRequests = 2;
inline constexpr std::chrono::hours kRegistryInterval{2};
inline constexpr std::chrono::minutes kRegistryTimeout{30};
inline constexpr uint32_t kRegistryTripFailures = 2;  // Opens at the third consecutive failure.

// The settings of every registry breaker; its trip rule logs "circuitbreaker:[name] is ready to
// trip" each time it answers yes.
Settings DefaultSettings(std::string name);

class CircuitBreakers {
 public:
  // `clock` and `random` must outlive the registry.
  CircuitBreakers(platform::Clock& clock, platform::Random& random);

  // The breaker of that name, made with DefaultSettings on first use.
  CircuitBreaker& GetDefaultCircuitBreaker(std::string_view name) SENLO_EXCLUDES(mu_);

 private:
  platform::Clock& clock_;
  platform::Random& random_;
  platform::Mutex mu_;  // Leaf lock: nothing else is locked while it is held.
  std::map<std::string, std::unique_ptr<CircuitBreaker>, std::less<>> breakers_ SENLO_GUARDED_BY(mu_);
};

}  // namespace senlo::circuitbreaker
