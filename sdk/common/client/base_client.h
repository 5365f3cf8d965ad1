#pragma once

// The service-independent part of every service client: it prepares a request (host, scheme,
// base path, Date, User-Agent), runs the interceptor, signs it and sends it through the
// client's circuit breaker and HTTP dispatcher; an HTTP error status becomes a service failure.
//
//   BaseClient client = *NewClientWithConfig(provider);
//   client.host = "telemetry.example";
//   client.base_path = "20180401";
//   CallOutcome out = client.Call(ctx, request);
//
// Configured once, then shared read-only by concurrent calls.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/error.h"
#include "sdk/common/circuitbreaker/kiv_circuit_breaker.h"
#include "sdk/common/context/context.h"
#include "sdk/common/http/http.h"
#include "sdk/common/retry/retry_policy.h"
#include "sdk/common/signer/request_signer.h"

namespace senlo::common::client {

inline constexpr std::string_view kRetryEnabledEnv = "KIV_SDK_DEFAULT_RETRY_ENABLED";
inline constexpr std::string_view kAppendUserAgentEnv = "KIV_SDK_APPEND_USER_AGENT";

// Runs after preparation and before signing; an error ends the call.
using RequestInterceptor = std::function<Result<void>(http::HttpRequest& request)>;

struct CustomClientConfiguration {
  std::optional<common::retry::RetryPolicy> retry_policy;              // None: each operation's own default.
  std::shared_ptr<circuitbreaker::KivCircuitBreaker> circuit_breaker;  // Null: no breaker.
};

struct ClientCallDetails {
  std::shared_ptr<signer::HTTPRequestSigner> signer;
};

// The response (if any) and the error (if any) of one call.
struct CallOutcome {
  std::optional<http::HttpResponse> response;
  std::optional<Error> error;
};

class BaseClient {
 public:
  std::shared_ptr<http::HTTPRequestDispatcher> http_client;
  std::shared_ptr<signer::HTTPRequestSigner> signer;
  RequestInterceptor interceptor;
  std::string host;  // With or without scheme; "https" when neither "http" nor "https" occurs.
  std::string user_agent;
  std::string base_path;  // First path segment of every request, such as "20180401".
  CustomClientConfiguration configuration;
  platform::Clock* clock = nullptr;  // Date headers and the 401 retry waits; required.
  // The exchanges carry credentials (a token, a private key): dumps show no body at all.
  bool secret_bodies = false;

  // The host with "https://" in front unless it names a scheme.
  std::string Endpoint() const;
  const std::optional<common::retry::RetryPolicy>& RetryPolicy() const { return configuration.retry_policy; }
  void SetCustomClientConfiguration(CustomClientConfiguration config) { configuration = std::move(config); }

  // CallWithDetails, or the token-refreshing loop for refreshable credentials, with the
  // client's own signer.
  CallOutcome Call(const context::Context& ctx, const http::HttpRequest& request) const;
  CallOutcome CallWithDetails(const context::Context& ctx, const http::HttpRequest& request,
                              const ClientCallDetails& details) const;
  // Up to 3 tries, 1 second apart, while the answer is missing or 401.
  CallOutcome RefreshableTokenWrappedCallWithDetails(const context::Context& ctx, const http::HttpRequest& request,
                                                     const ClientCallDetails& details) const;
  bool IsRefreshableAuthType() const;

  // Host, scheme, base path, Date and User-Agent of `request`.
  [[nodiscard]] Result<void> PrepareRequest(http::HttpRequest& request) const;
};

// "<product>/<version> (linux/amd64; <runtime>)", plus " " and KIV_SDK_APPEND_USER_AGENT when set.
std::string DefaultUserAgent(const platform::Env& env);

// A client around `signer` and `dispatcher`, its retry policy from KIV_SDK_DEFAULT_RETRY_ENABLED,
// on `clock`, which must outlive the client.
BaseClient NewBaseClient(std::shared_ptr<signer::HTTPRequestSigner> signer,
                         std::shared_ptr<http::HTTPRequestDispatcher> dispatcher, const platform::Env& env,
                         platform::Clock& clock);
// The standard signer over `key_provider` and DefaultHTTPDispatcher (60 s per exchange, roots and client
// certificate from the environment). `env` and `clock` must outlive the client.
BaseClient DefaultBaseClient(std::shared_ptr<signer::KeyProvider> key_provider, const platform::Env& env,
                             platform::Clock& clock);
BaseClient DefaultBaseClientWithSigner(std::shared_ptr<signer::HTTPRequestSigner> signer, const platform::Env& env,
                                       platform::Clock& clock);

// Closes the response body, unless there is none or it is an event stream.
void CloseBodyIfValid(std::optional<http::HttpResponse>& response);

}  // namespace senlo::common::client
