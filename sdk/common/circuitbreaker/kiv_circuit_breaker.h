#pragma once

// A service client's circuit breaker: the count-based breaker configured from a
// CircuitBreakerSetting, plus the history of the service's recent failures that the detailed
// refusal shows. Shared by all calls of its client; thread-safe.

#include <chrono>
#include <deque>
#include <memory>
#include <string>

#include "platform/breaker/breaker.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/mutex.h"
#include "sdk/common/circuitbreaker/circuit_breaker_setting.h"
#include "sdk/common/http/http.h"
#include "sdk/common/serviceerror/service_failure.h"

namespace senlo::common::circuitbreaker {

// One recorded failure.
struct ResponseHistory {
  std::chrono::system_clock::time_point timestamp;  // From the response's Date; zero if unreadable.
  std::string vym_req_id;
  std::string error_code;
  std::string error_message;
  int status_code = 0;

  // "Vym-Req-id - ...\nErrorCode - 503 - Code\nErrorMessage - ...\n\n".
  std::string String() const;
};

class KivCircuitBreaker {
 public:
  // Null when the setting is disabled. `clock` must outlive the breaker.
  static std::unique_ptr<KivCircuitBreaker> NewCircuitBreaker(const CircuitBreakerSetting& setting,
                                                              const platform::Clock& clock);

  const CircuitBreakerSetting& Cbst() const { return setting_; }
  breaker::CircuitBreaker& Cb() { return breaker_; }

  // Records the failure `error` that came with `response`; keeps the newest
  // number_of_recorded_history_response entries younger than close_state_window.
  void AddToHistory(const http::HttpResponse& response, const serviceerror::ServiceError& error) SENLO_EXCLUDES(mu_);
  // The entries' texts, oldest first.
  std::string GetHistory() const SENLO_EXCLUDES(mu_);

  // The error a caller sees when the breaker refused `request` with `refusal`.
  Error GetCircuitBreakerError(const http::HttpRequest& request, const Error& refusal);

 private:
  KivCircuitBreaker(const CircuitBreakerSetting& setting, const platform::Clock& clock);

  const CircuitBreakerSetting setting_;
  const platform::Clock& clock_;
  breaker::CircuitBreaker breaker_;
  mutable platform::Mutex mu_;  // Guards the history only; never held while the breaker runs.
  std::deque<ResponseHistory> history_ SENLO_GUARDED_BY(mu_);
};

// Whether `error` is a refusal of the count-based breaker.
bool IsCircuitBreakerError(const Error& error);

// Success classification of a dispatch outcome under `setting` (null error: no error).
bool IsSuccessfulForBreaker(const CircuitBreakerSetting& setting, const Error* error);

// KIV_SDK_DEFAULT_CIRCUITBREAKER_ENABLED: "true" gives a default breaker, "false" none; any
// other value (or none) leaves `breaker` as it is.
void ConfigCircuitBreakerFromEnvVar(std::shared_ptr<KivCircuitBreaker>& breaker, const platform::Env& env,
                                    const platform::Clock& clock);

}  // namespace senlo::common::circuitbreaker
