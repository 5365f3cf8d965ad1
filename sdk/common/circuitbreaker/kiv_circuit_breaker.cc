/*
 * Adapts a CircuitBreakerSetting to the generic breaker::CircuitBreaker and adds the text the SDK
 * shows when it refuses a call. BreakerSettings maps the windows and the trip rule, and
 * IsSuccessfulForBreaker judges every call's error. Service errors passed to AddToHistory are kept
 * in a short deque under mu_, and GetCircuitBreakerError renders them into the refusal message.
 * ConfigCircuitBreakerFromEnvVar lets an environment switch replace or remove a client's breaker.
 */
#include "sdk/common/circuitbreaker/kiv_circuit_breaker.h"

#include "platform/env.h"
#include "platform/gofmt/sprintf.h"
#include "platform/gofmt/time_parse.h"
#include "sdk/common/log/sdk_logger.h"

namespace senlo::common::circuitbreaker {
namespace {

breaker::Settings BreakerSettings(const CircuitBreakerSetting& setting) {
  return {
      .name = setting.name,
      .max_requests = 0,
      .interval = setting.close_state_window,
      .timeout = setting.open_state_window,
      .ready_to_trip =
          [threshold = setting.failure_rate_threshold, minimum = setting.minimum_requests](const breaker::Counts& c) {
            // With the defaults of 10 requests and 80 %, 9 requests never trip, while 8 failures
            // out of 10 give 0.8 and trip. The zero check keeps a minimum of 0 from dividing by
            // zero.
            if (c.requests < minimum || c.requests == 0) return false;
            return static_cast<double>(c.total_failures) / static_cast<double>(c.requests) >= threshold;
          },
      .on_state_change =
          [](std::string_view name, breaker::State, breaker::State to) {
            if (to == breaker::State::kOpen) log::Debugf("Circuit Breaker %s is now in Open State\n", name);
          },
      .is_successful = [setting](const Error* error) { return IsSuccessfulForBreaker(setting, error); }};
}

std::chrono::system_clock::time_point DateOf(const http::HttpResponse& response) {
  Result<gofmt::ParsedTime> parsed = gofmt::ParseTime(gofmt::kLayoutRFC1123, response.header.Get("Date"));
  // A missing or unparsable Date header yields the clock's epoch, which AddToHistory then drops as
  // older than its window.
  if (!parsed) return {};
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(parsed->time);
}

}  // namespace

std::string ResponseHistory::String() const {
  return gofmt::Sprintf("Vym-Req-id - %v\nErrorCode - %v - %v\nErrorMessage - %v\n\n", vym_req_id, status_code,
                        error_code, error_message);
}

// Only service errors can count as failures; a null error or any other kind counts as success. The
// status map is checked before the (status, code) map. With the defaults, a 503 fails, a 409 fails
// only with code IncorrectState, and a 404 succeeds.
bool IsSuccessfulForBreaker(const CircuitBreakerSetting& setting, const Error* error) {
  if (error == nullptr) return true;
  const serviceerror::ServiceError* se = serviceerror::IsServiceError(*error);
  if (se == nullptr) return true;
  if (auto it = setting.success_stat_code_map.find(se->GetHTTPStatusCode());
      it != setting.success_stat_code_map.end()) {
    return it->second;
  }
  const auto key = std::make_pair(se->GetHTTPStatusCode(), se->GetCode());
  if (auto it = setting.success_stat_err_code_map.find(key); it != setting.success_stat_err_code_map.end()) {
    return it->second;
  }
  return true;
}

KivCircuitBreaker::KivCircuitBreaker(const CircuitBreakerSetting& setting, const platform::Clock& clock)
    : setting_(setting), clock_(clock), breaker_(BreakerSettings(setting), clock) {}

std::unique_ptr<KivCircuitBreaker> KivCircuitBreaker::NewCircuitBreaker(const CircuitBreakerSetting& setting,
                                                                        const platform::Clock& clock) {
  // A disabled setting yields null rather than a breaker, so callers must check the result.
  if (!setting.is_enabled) return nullptr;
  return std::unique_ptr<KivCircuitBreaker>(new KivCircuitBreaker(setting, clock));
}

void KivCircuitBreaker::AddToHistory(const http::HttpResponse& response, const serviceerror::ServiceError& error) {
  ResponseHistory entry{.timestamp = DateOf(response),
                        .vym_req_id = error.GetVymRequestID(),
                        .error_code = error.GetCode(),
                        .error_message = error.GetMessage(),
                        .status_code = error.GetHTTPStatusCode()};
  // Read once, before the lock, and used to age every entry in this pass.
  const auto now = clock_.Now();
  platform::MutexLock lock(mu_);
  history_.push_back(std::move(entry));
  // Only the newest entries are kept: with a count of 5 the sixth push drops the oldest, and a
  // count of 0 or less empties the deque after each push.
  while (history_.size() > static_cast<size_t>(std::max(setting_.number_of_recorded_history_response, 0))) {
    history_.pop_front();
  }
  // Entries are oldest first: from the first one too old, everything before it goes too.
  for (size_t i = history_.size(); i-- > 0;) {
    // With a 120 s window, an entry 130 s old is removed along with everything older than it.
    if (now - history_[i].timestamp > setting_.close_state_window) {
      history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      break;
    }
  }
}

std::string KivCircuitBreaker::GetHistory() const {
  platform::MutexLock lock(mu_);
  std::string out;
  for (const ResponseHistory& entry : history_) out += entry.String();
  return out;
}

Error KivCircuitBreaker::GetCircuitBreakerError(const http::HttpRequest& request, const Error& refusal) {
  const std::string& service = setting_.service_name;
  // Converted to seconds for the %.2f field, so 30 s prints as 30.00.
  const double window = std::chrono::duration<double>(setting_.open_state_window).count();
  return gofmt::Errorf(
      "%s, so this request was not sent to the %s service.\n\n The circuit breaker was opened because the %s service "
      "failed too many times recently. Because the circuit breaker has been opened, requests within a %.2f second "
      "window of when the circuit breaker opened will not be sent to the %s service.\n\nURL which circuit breaker "
      "prevented request to - %s \n Circuit Breaker Info \n Name - %s \n State - %s \n\n Errors from %s service which "
      "opened the circuit breaker:\n\n%s",
      refusal.Message(), service, service, window, service, request.url.host + request.url.path, setting_.name,
      breaker::StateString(breaker_.State()), service, GetHistory());
}

bool IsCircuitBreakerError(const Error& error) {
  // A refusal is recognised only by its exact message, so a wrapped refusal does not match.
  return error.Message() == breaker::kErrOpenState || error.Message() == breaker::kErrTooManyRequests;
}

void ConfigCircuitBreakerFromEnvVar(std::shared_ptr<KivCircuitBreaker>& breaker, const platform::Env& env,
                                    const platform::Clock& clock) {
  const std::optional<bool> enabled = platform::ReadSwitch(env, kCircuitBreakerEnabledEnv);
  // When ReadSwitch gives no value, the breaker is left as it is. True replaces it with a new
  // default breaker, which has an empty service name and an empty history. False removes it.
  if (!enabled) return;
  if (*enabled) {
    breaker = KivCircuitBreaker::NewCircuitBreaker(DefaultCircuitBreakerSetting(env), clock);
  } else {
    breaker.reset();
  }
}

}  // namespace senlo::common::circuitbreaker
