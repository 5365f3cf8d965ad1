#pragma once

// Settings of a service client's circuit breaker, with the library's defaults.
//
//   CircuitBreakerSetting s = DefaultCircuitBreakerSettingWithServiceName("Monitoring");
//   CircuitBreakerSetting t = NewCircuitBreakerSettingWithOptions({WithMinimumRequests(3)});

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/random.h"

namespace senlo::common::circuitbreaker {

inline constexpr std::string_view kCircuitBreakerEnabledEnv = "KIV_SDK_DEFAULT_CIRCUITBREAKER_ENABLED";
inline constexpr std::string_view kCircuitBreakerHistoryEnv = "KIV_SDK_CIRCUITBREAKER_NUM_HISTORY_RESPONSE";

struct CircuitBreakerSetting {
  std::string name;
  bool is_enabled = true;  // False: no breaker at all.
  // Counting period while closed; also the age limit of the failure history.
  std::chrono::nanoseconds close_state_window{0};
  // How long the open breaker refuses before a trial request.
  std::chrono::nanoseconds open_state_window{0};
  double failure_rate_threshold = 0;  // Failure share at which it opens.
  uint32_t minimum_requests = 0;      // Requests in the period before it may open.
  // Whether service errors with these statuses, or (status, code) pairs, count as successes.
  std::map<int, bool> success_stat_code_map;
  std::map<std::pair<int, std::string>, bool> success_stat_err_code_map;
  std::string service_name;
  int number_of_recorded_history_response = 0;

  // "{name=..., isEnabled=true, closeStateWindow=2m0s, ...}".
  std::string String() const;
};

using CircuitBreakerOption = std::function<void(CircuitBreakerSetting&)>;
CircuitBreakerOption WithName(std::string name);
CircuitBreakerOption WithIsEnabled(bool enabled);
CircuitBreakerOption WithCloseStateWindow(std::chrono::nanoseconds window);
CircuitBreakerOption WithOpenStateWindow(std::chrono::nanoseconds window);
CircuitBreakerOption WithFailureRateThreshold(double threshold);
CircuitBreakerOption WithMinimumRequests(uint32_t requests);
CircuitBreakerOption WithSuccessStatCodeMap(std::map<int, bool> map);
CircuitBreakerOption WithSuccessStatErrCodeMap(std::map<std::pair<int, std::string>, bool> map);
CircuitBreakerOption WithServiceName(std::string name);
CircuitBreakerOption WithHistoryCount(int count);

// History size from KIV_SDK_CIRCUITBREAKER_NUM_HISTORY_RESPONSE: a positive whole number, else 5.
int GetDefaultNumHistoryCount(const platform::Env& env);

// "DefaultCircuitBreaker": 120 s counting, 30 s open, 80 % of at least 10 requests.
CircuitBreakerSetting DefaultCircuitBreakerSetting(const platform::Env& env);
CircuitBreakerSetting DefaultCircuitBreakerSettingWithServiceName(std::string service_name, const platform::Env& env);
CircuitBreakerSetting NewCircuitBreakerSettingWithOptions(const std::vector<CircuitBreakerOption>& options,
                                                          const platform::Env& env);
// "FederationClientCircuitBreaker": 30 + r s open (r drawn once, 0 to 19), 65 % of at least 3.
CircuitBreakerSetting DefaultAuthClientCircuitBreakerSetting(platform::Random& random, const platform::Env& env);

}  // namespace senlo::common::circuitbreaker
