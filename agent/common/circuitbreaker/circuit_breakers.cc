/*
 * Keeps one lazily built breaker per name, all made with the same default settings, each trip rule
 * logging under its breaker's name. Lookup and creation happen under a single lock, so concurrent
 * first requests for a name share one breaker.
 */
#include "agent/common/circuitbreaker/circuit_breakers.h"

#include "agent/common/logger/logger.h"

namespace senlo::circuitbreaker {

Settings DefaultSettings(std::string name) {
  return Settings{
      .max_requests = kRegistryMaxRequests,
      .interval = kRegistryInterval,
      .timeout = kRegistryTimeout,
      .ready_to_trip =
          [name = std::move(name)](const Counts& counts) {
            if (counts.consecutive_failures <= kRegistryTripFailures) return false;
            logger::Printf("circuitbreaker:[%v] is ready to trip", name);
            return true;
          },
      .jitter = Jitter::kEnabled,
  };
}

CircuitBreakers::CircuitBreakers(platform::Clock& clock, platform::Random& random) : clock_(clock), random_(random) {}

CircuitBreaker& CircuitBreakers::GetDefaultCircuitBreaker(std::string_view name) {
  platform::MutexLock lock(mu_);
  auto it = breakers_.find(name);
  if (it == breakers_.end()) {
    // The map's key type is std::string. Lookup works on the string_view directly through the
    // transparent comparator.
    std::string key(name);
    it = breakers_.emplace(key, NewCircuitBreaker(key, DefaultSettings(key), clock_, random_)).first;
  }
  // The reference stays valid after later insertions, because std::map never moves its entries and
  // the breaker itself lives behind the unique_ptr.
  return *it->second;
}

}  // namespace senlo::circuitbreaker
