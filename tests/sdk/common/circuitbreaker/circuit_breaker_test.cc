/*
 * Tests the service circuit breaker wrapper: its default and environment-driven settings, which
 * service errors count as failures, when it opens and how it recovers, the refusal message it
 * builds from recorded error history, and the environment switch that adds or removes it.
 * FakeClock drives both the open window and the age of history entries, and FakeEnv supplies the
 * variables. Each case builds its own clock, env and breaker, so no case shares state with
 * another.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/gofmt/time_parse.h"
#include "sdk/common/circuitbreaker/kiv_circuit_breaker.h"
#include "tests/testing/fake_clock.h"
#include "tests/testing/fake_env.h"
#include "tests/testing/matchers.h"

namespace senlo::common::circuitbreaker {
namespace {

using namespace std::chrono_literals;
using ::senlo::testing::FakeClock;
using ::senlo::testing::FakeEnv;
using ::senlo::testing::HasError;

// Builds the Error a failed service call returns, carrying status, code, message and request id.
// Tests read these fields back through serviceerror::IsServiceError when they record history.
Error ServiceErrorOf(int status, std::string code, std::string message = "m", std::string id = "id") {
  serviceerror::ServiceFailure f;
  f.status_code = status;
  f.code = std::move(code);
  f.message = std::move(message);
  f.vym_request_id = std::move(id);
  return f.ToError();
}

http::HttpResponse ResponseAt(std::chrono::system_clock::time_point date) {
  http::HttpResponse response;
  // The Date header is what history uses as the entry's time, so this sets each entry's age
  // relative to the fake clock.
  response.header.Set("Date", gofmt::FormatHTTPDate(std::chrono::time_point_cast<std::chrono::nanoseconds>(date)));
  return response;
}

// Runs one call through the breaker that ends with `error` (none: success).
Result<int> Call(KivCircuitBreaker& cb, std::optional<Error> error) {
  // A given error is returned as a failure from the wrapped callback, so the breaker classifies
  // and counts it like a real call's error.
  return cb.Cb().Execute([&]() -> Result<int> {
    if (error) return Fail(*error);
    return 1;
  });
}

TEST(ServiceBreakerSettingTest, Defaults) {
  FakeEnv env;
  EXPECT_EQ(DefaultCircuitBreakerSettingWithServiceName("Monitoring", env).String(),
            "{name=DefaultCircuitBreaker, isEnabled=true, closeStateWindow=2m0s, openStateWindow=30s, "
            "failureRateThreshold=0.8, minimumRequests=10, successStatCodeMap=map[429:false 500:false 502:false "
            "503:false 504:false], successStatErrCodeMap=map[{409 IncorrectState}:false], serviceName=Monitoring, "
            "historyCount=5}");
  // Int63n returns 7 mod n, which fixes the random part of the auth breaker's open window. The
  // expected 37 s therefore includes that fixed draw.
  struct SevenRandom final : platform::Random {
    int64_t Int63n(int64_t n) override { return 7 % n; }
    double Float64() override { return 0; }
  } random;
  const CircuitBreakerSetting auth = DefaultAuthClientCircuitBreakerSetting(random, env);
  EXPECT_EQ(auth.name, "FederationClientCircuitBreaker");
  EXPECT_EQ(auth.open_state_window, 37s);
  EXPECT_EQ(auth.failure_rate_threshold, 0.65);
  EXPECT_EQ(auth.minimum_requests, 3u);
  EXPECT_EQ(auth.service_name, "");
  EXPECT_EQ(auth.close_state_window, 120s);
}

TEST(ServiceBreakerSettingTest, HistoryCountFromEnvironment) {
  const struct {
    std::optional<std::string> value;
    int want;
  } kCases[] = {{std::nullopt, 5}, {"3", 3}, {"0", 5}, {"-2", 5}, {"x", 5}, {"12", 12}, {"4 ", 5}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    FakeEnv env;
    if (c.value) env.Set(kCircuitBreakerHistoryEnv, *c.value);
    EXPECT_EQ(GetDefaultNumHistoryCount(env), c.want);
  }
}

TEST(ServiceBreakerTest, OpensOnFailureShareOfEnoughRequests) {
  // The default breaker opens once it has seen at least 10 requests and the failure share reaches
  // 0.8. 8 of 10 is 0.8 and opens, 7 of 10 stays closed, and 9 of 9 stays closed despite a full
  // failure share because 9 is below the minimum of 10.
  const struct {
    int failures, total;
    bool want_open;
  } kCases[] = {{8, 10, true}, {7, 10, false}, {9, 9, false}, {10, 10, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.failures << "/" << c.total);
    FakeClock clock;
    FakeEnv env;
    auto cb =
        KivCircuitBreaker::NewCircuitBreaker(DefaultCircuitBreakerSettingWithServiceName("Monitoring", env), clock);
    for (int i = 0; i < c.total - c.failures; ++i) ASSERT_TRUE(Call(*cb, std::nullopt).has_value());
    for (int i = 0; i < c.failures; ++i) ASSERT_FALSE(Call(*cb, ServiceErrorOf(503, "")).has_value());
    EXPECT_EQ(cb->Cb().State() == breaker::State::kOpen, c.want_open);
  }
}

TEST(ServiceBreakerTest, WhatCountsAsFailure) {
  FakeEnv env;
  const CircuitBreakerSetting s = DefaultCircuitBreakerSetting(env);
  // Only the default map entries count as failures: status 429, 500, 502, 503 and 504 with any
  // code, and 409 only with IncorrectState. Every other service error, and errors that are not
  // service errors such as a connection reset, count as successes.
  const struct {
    std::optional<Error> error;
    bool success;
  } kCases[] = {
      {std::nullopt, true},
      {ServiceErrorOf(400, "InvalidParameter"), true},
      {ServiceErrorOf(401, "NotAuthenticated"), true},
      {ServiceErrorOf(404, "NotAuthorizedOrNotFound"), true},
      {ServiceErrorOf(501, "MethodNotImplemented"), true},
      {ServiceErrorOf(409, "Conflict"), true},
      {ServiceErrorOf(409, "IncorrectState"), false},
      {ServiceErrorOf(429, "TooManyRequests"), false},
      {ServiceErrorOf(500, ""), false},
      {ServiceErrorOf(502, ""), false},
      {ServiceErrorOf(503, ""), false},
      {ServiceErrorOf(504, ""), false},
      {Error("Recv failure: Connection reset by peer"), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error ? c.error->Message().substr(0, 60) : "none");
    // A null pointer stands for a call that ended without an error.
    EXPECT_EQ(IsSuccessfulForBreaker(s, c.error ? &*c.error : nullptr), c.success);
  }
}

TEST(ServiceBreakerTest, RefusalTextAndRecovery) {
  FakeClock clock;
  FakeEnv env;
  auto cb = KivCircuitBreaker::NewCircuitBreaker(DefaultCircuitBreakerSettingWithServiceName("Monitoring", env), clock);
  for (int i = 0; i < 10; ++i) {
    ASSERT_FALSE(Call(*cb, ServiceErrorOf(503, "Unavailable", "down", "r" + std::to_string(i))).has_value());
    // Only the last two failures are added to history, which is why the refusal text lists r8 and
    // r9 alone.
    if (i >= 8)
      cb->AddToHistory(ResponseAt(clock.Now()), *serviceerror::IsServiceError(ServiceErrorOf(503, "Unavailable", "down",
                                                                                             "r" + std::to_string(i))));
  }
  const Result<int> refused = Call(*cb, std::nullopt);
  // Ten 503s meet the minimum request count with a full failure share, so the eleventh call is
  // refused and its callback does not run.
  ASSERT_THAT(refused, HasError("circuit breaker is open"));
  EXPECT_TRUE(IsCircuitBreakerError(refused.error()));

  http::HttpRequest request;
  request.url.host = "telemetry.example:443";
  request.url.path = "/20180401/metrics";
  // The message is assembled from the service name, the open window with two decimals, the
  // request's host and path without a scheme, the breaker's name and state, and finally the
  // history entries with the oldest first.
  EXPECT_EQ(cb->GetCircuitBreakerError(request, refused.error()).Message(),
            "circuit breaker is open, so this request was not sent to the Monitoring service.\n\n The circuit breaker "
            "was opened because the Monitoring service failed too many times recently. Because the circuit breaker has "
            "been opened, requests within a 30.00 second window of when the circuit breaker opened will not be sent to "
            "the Monitoring service.\n\nURL which circuit breaker prevented request to - "
            "telemetry.example:443/20180401/metrics \n Circuit Breaker Info \n Name - DefaultCircuitBreaker \n State - "
            "open \n\n Errors from Monitoring service which opened the circuit breaker:\n\n"
            "Vym-Req-id - r8\nErrorCode - 503 - Unavailable\nErrorMessage - down\n\n"
            "Vym-Req-id - r9\nErrorCode - 503 - Unavailable\nErrorMessage - down\n\n");

  // 31 s is past the 30 s open window, so the breaker turns half-open and lets one trial call
  // through; that call's success closes it again.
  clock.Advance(31s);
  EXPECT_EQ(cb->Cb().State(), breaker::State::kHalfOpen);
  ASSERT_TRUE(Call(*cb, std::nullopt).has_value());  // The trial succeeds.
  EXPECT_EQ(cb->Cb().State(), breaker::State::kClosed);
  // The open-state text with an extra character after it is not recognised, so matching is not a
  // prefix test, while the too-many-requests text is recognised.
  EXPECT_FALSE(IsCircuitBreakerError(Error("circuit breaker is open!")));
  EXPECT_TRUE(IsCircuitBreakerError(Error("too many requests")));
}

TEST(ServiceBreakerTest, HistoryKeepsTheNewestYoungEntries) {
  FakeClock clock;
  FakeEnv env;
  auto cb = KivCircuitBreaker::NewCircuitBreaker(DefaultCircuitBreakerSetting(env), clock);
  auto add = [&](std::string id, std::chrono::system_clock::time_point date) {
    cb->AddToHistory(ResponseAt(date), *serviceerror::IsServiceError(ServiceErrorOf(503, "C", "m", std::move(id))));
  };
  // Six entries against the default history count of 5 push out the first one.
  for (int i = 1; i <= 6; ++i) add("r" + std::to_string(i), clock.Now());
  std::string history = cb->GetHistory();
  EXPECT_EQ(history.find("r1\n"), std::string::npos);  // The sixth drops the oldest.
  EXPECT_NE(history.find("Vym-Req-id - r2\n"), std::string::npos);
  EXPECT_NE(history.find("Vym-Req-id - r6\n"), std::string::npos);

  // 121 s puts all six earlier entries beyond the 120 s window, so adding r7 prunes every one of
  // them.
  clock.Advance(121s);
  add("r7", clock.Now());  // Everything older than 120 s goes.
  EXPECT_EQ(cb->GetHistory(), "Vym-Req-id - r7\nErrorCode - 503 - C\nErrorMessage - m\n\n");

  http::HttpResponse undated;
  cb->AddToHistory(undated, *serviceerror::IsServiceError(ServiceErrorOf(503, "C", "m", "r8")));
  EXPECT_EQ(cb->GetHistory(), "");  // A zero time is older than any window, and so is all before it.
}

TEST(ServiceBreakerTest, EnvironmentSwitch) {
  // FALSE and false both remove the breaker. True creates the default breaker where there was
  // none. "yes" or an unset variable leaves the passed-in pointer as it was, whether it held a
  // breaker or not.
  const struct {
    std::optional<std::string> value;
    bool start_with_breaker;
    bool want_breaker;
    std::string want_name;
  } kCases[] = {
      {"FALSE", true, false, ""},  {"false", true, false, ""},         {"True", false, true, "DefaultCircuitBreaker"},
      {"yes", true, true, "Mine"}, {std::nullopt, true, true, "Mine"}, {std::nullopt, false, false, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    FakeEnv env;
    FakeClock clock;
    if (c.value) env.Set(kCircuitBreakerEnabledEnv, *c.value);
    std::shared_ptr<KivCircuitBreaker> cb;
    if (c.start_with_breaker) {
      cb = KivCircuitBreaker::NewCircuitBreaker(NewCircuitBreakerSettingWithOptions({WithName("Mine")}, env), clock);
    }
    ConfigCircuitBreakerFromEnvVar(cb, env, clock);
    ASSERT_EQ(cb != nullptr, c.want_breaker);
    if (cb) {
      EXPECT_EQ(cb->Cbst().name, c.want_name);
    }
  }
  FakeEnv env;
  FakeClock clock;
  // With isEnabled off, NewCircuitBreaker returns null, so a disabled setting produces no breaker
  // at all.
  EXPECT_EQ(
      KivCircuitBreaker::NewCircuitBreaker(NewCircuitBreakerSettingWithOptions({WithIsEnabled(false)}, env), clock),
      nullptr);
}

}  // namespace
}  // namespace senlo::common::circuitbreaker
