/*
 * Builds CircuitBreakerSetting values from fixed defaults whose only environment input is the
 * history size. Functional options each overwrite one field, and String gives a Go-style text form
 * for debug logs. NewCircuitBreakerSettingWithOptions starts from the defaults and applies the
 * options in order, so a later option for the same field wins. The federation client's variant
 * adds a randomised open window on top of this.
 */
#include "sdk/common/circuitbreaker/circuit_breaker_setting.h"

#include <charconv>

#include "platform/gofmt/sprintf.h"
#include "sdk/common/log/sdk_logger.h"

namespace senlo::common::circuitbreaker {
namespace {

using namespace std::chrono_literals;

constexpr int kDefaultHistoryCount = 5;
constexpr std::string_view kDefaultName = "DefaultCircuitBreaker";
constexpr std::string_view kAuthClientName = "FederationClientCircuitBreaker";

// Prints like a Go map, as in "map[429:false 500:false]". std::map iterates in key order. A space
// goes before every entry but the first, because out only grows past the four characters of "map["
// once an entry is written.
std::string MapText(const std::map<int, bool>& map) {
  std::string out = "map[";
  for (const auto& [status, success] : map) {
    if (out.size() > 4) out += ' ';
    out += gofmt::Sprintf("%v:%v", status, success);
  }
  return out + "]";
}

std::string MapText(const std::map<std::pair<int, std::string>, bool>& map) {
  std::string out = "map[";
  for (const auto& [key, success] : map) {
    if (out.size() > 4) out += ' ';
    // A pair key prints in braces, as in "map[{409 IncorrectState}:false]".
    out += gofmt::Sprintf("{%v %v}:%v", key.first, key.second, success);
  }
  return out + "]";
}

}  // namespace

std::string CircuitBreakerSetting::String() const {
  return gofmt::Sprintf(
      "{name=%v, isEnabled=%v, closeStateWindow=%v, openStateWindow=%v, failureRateThreshold=%v, "
      "minimumRequests=%v, successStatCodeMap=%v, successStatErrCodeMap=%v, serviceName=%v, historyCount=%v}",
      name, is_enabled, close_state_window, open_state_window, failure_rate_threshold, minimum_requests,
      MapText(success_stat_code_map), MapText(success_stat_err_code_map), service_name,
      number_of_recorded_history_response);
}

CircuitBreakerOption WithName(std::string name) {
  // Each option keeps its own copy of the value, so one option can be applied to any number of
  // settings.
  return [name = std::move(name)](CircuitBreakerSetting& s) { s.name = name; };
}
CircuitBreakerOption WithIsEnabled(bool enabled) {
  return [enabled](CircuitBreakerSetting& s) { s.is_enabled = enabled; };
}
CircuitBreakerOption WithCloseStateWindow(std::chrono::nanoseconds window) {
  return [window](CircuitBreakerSetting& s) { s.close_state_window = window; };
}
CircuitBreakerOption WithOpenStateWindow(std::chrono::nanoseconds window) {
  return [window](CircuitBreakerSetting& s) { s.open_state_window = window; };
}
CircuitBreakerOption WithFailureRateThreshold(double threshold) {
  return [threshold](CircuitBreakerSetting& s) { s.failure_rate_threshold = threshold; };
}
CircuitBreakerOption WithMinimumRequests(uint32_t requests) {
  return [requests](CircuitBreakerSetting& s) { s.minimum_requests = requests; };
}
CircuitBreakerOption WithSuccessStatCodeMap(std::map<int, bool> map) {
  return [map = std::move(map)](CircuitBreakerSetting& s) { s.success_stat_code_map = map; };
}
CircuitBreakerOption WithSuccessStatErrCodeMap(std::map<std::pair<int, std::string>, bool> map) {
  return [map = std::move(map)](CircuitBreakerSetting& s) { s.success_stat_err_code_map = map; };
}
CircuitBreakerOption WithServiceName(std::string name) {
  return [name = std::move(name)](CircuitBreakerSetting& s) { s.service_name = name; };
}
CircuitBreakerOption WithHistoryCount(int count) {
  return [count](CircuitBreakerSetting& s) { s.number_of_recorded_history_response = count; };
}

int GetDefaultNumHistoryCount(const platform::Env& env) {
  const std::optional<std::string> value = env.Lookup(kCircuitBreakerHistoryEnv);
  if (!value) return kDefaultHistoryCount;
  int count = 0;
  // from_chars takes no sign or spaces, and the whole value must be consumed. "7" gives 7, while
  // "7x", "", "0", "-3" or a number beyond int all fall back to 5.
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), count);
  if (ec != std::errc() || end != value->data() + value->size() || count <= 0) {
    log::Debugf("Invalid history count specified. Resetting to default value");
    return kDefaultHistoryCount;
  }
  return count;
}

CircuitBreakerSetting DefaultCircuitBreakerSetting(const platform::Env& env) {
  return DefaultCircuitBreakerSettingWithServiceName("", env);
}

// The history count is read from the environment on each call; every other field is a constant.
CircuitBreakerSetting DefaultCircuitBreakerSettingWithServiceName(std::string service_name, const platform::Env& env) {
  return {.name = std::string(kDefaultName),
          .is_enabled = true,
          .close_state_window = 120s,
          .open_state_window = 30s,
          .failure_rate_threshold = 0.80,
          .minimum_requests = 10,
          .success_stat_code_map = {{429, false}, {500, false}, {502, false}, {503, false}, {504, false}},
          .success_stat_err_code_map = {{{409, "IncorrectState"}, false}},
          .service_name = std::move(service_name),
          .number_of_recorded_history_response = GetDefaultNumHistoryCount(env)};
}

// The defaults carry an empty service name unless an option sets one.
CircuitBreakerSetting NewCircuitBreakerSettingWithOptions(const std::vector<CircuitBreakerOption>& options,
                                                          const platform::Env& env) {
  CircuitBreakerSetting setting = DefaultCircuitBreakerSetting(env);
  for (const CircuitBreakerOption& option : options) option(setting);
  // The level check skips building the String() text unless the level is verbose.
  if (log::CurrentLogLevel() >= log::kLogVerbose) log::Debugf("Circuit Breaker setting: %s\n", setting.String());
  return setting;
}

CircuitBreakerSetting DefaultAuthClientCircuitBreakerSetting(platform::Random& random, const platform::Env& env) {
  // The extra seconds are drawn once, when the setting is made, so the window stays fixed for that
  // breaker. With a draw of 7 the window is 37 s.
  const auto open = 30s + std::chrono::seconds(random.Int63n(20));
  return NewCircuitBreakerSettingWithOptions({WithOpenStateWindow(open), WithName(std::string(kAuthClientName)),
                                              WithFailureRateThreshold(0.65), WithMinimumRequests(3)},
                                             env);
}

}  // namespace senlo::common::circuitbreaker
