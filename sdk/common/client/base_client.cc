/*
 * Prepares, signs and sends each request of a service client. Call runs CallWithDetails with the
 * client's signer, or the 401-retrying loop when that signer's provider is refreshable.
 * CallWithDetails works on a copy of the request: it adds the context's cancel token, then runs
 * PrepareRequest, the interceptor and the signer in that order, and hands the copy to HttpDo,
 * either directly or inside the circuit breaker's Execute. When a breaker is set, service failures
 * that came with a response go into its history, and a breaker refusal is replaced by the
 * breaker's detailed error. The factories build the client from a signer, dispatcher, env and
 * clock, and take the user agent and retry policy from environment variables.
 */
#include "sdk/common/client/base_client.h"

#include <vector>

#include "platform/ascii.h"
#include "platform/env.h"
#include "platform/gofmt/sprintf.h"
#include "platform/gofmt/time_parse.h"
#include "platform/path.h"
#include "sdk/common/client/http_do.h"
#include "sdk/common/configprovider/configuration_provider.h"
#include "sdk/common/http/url.h"
#include "sdk/common/log/sdk_logger.h"
#include "sdk/common/transport/transport.h"
#include "sdk/common/version/version.h"

namespace senlo::common::client {
namespace {

using namespace std::chrono_literals;

// Tries of RefreshableTokenWrappedCallWithDetails and the wait after each try that got no answer
// or a 401.
constexpr int kRefreshTries = 3;
constexpr auto kRefreshWait = 1s;
constexpr int kStatusUnauthorized = 401;

#if defined(__x86_64__)
// Goes into the platform part of DefaultUserAgent.
constexpr std::string_view kArch = "amd64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "arm64";
#else
constexpr std::string_view kArch = "unknown";
#endif

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::string BaseClient::Endpoint() const {
  if (!Contains(host, "http") && !Contains(host, "https")) return gofmt::Sprintf("%s://%s", "https", host);
  return host;
}

Result<void> BaseClient::PrepareRequest(http::HttpRequest& request) const {
  // An empty user agent fails the call before anything is sent.
  if (user_agent.empty()) return Fail("user agent can not be blank");
  request.header.Set("User-Agent", user_agent);
  // The Date comes from the injected clock and is set here, before the interceptor and signer run
  // in CallWithDetails.
  request.header.Set("Date",
                     gofmt::FormatHTTPDate(std::chrono::time_point_cast<std::chrono::nanoseconds>(clock->Now())));
  Result<http::Url> parsed = http::ParseUrl(Endpoint());
  if (!parsed) return Fail(gofmt::Sprintf("host is invalid. %s", parsed.error().Message()));
  request.url.host = parsed->host;
  request.url.scheme = parsed->scheme;
  // The escaped raw_path is preferred when present, so the base-path check and the rebuild see the
  // path as it was written.
  const std::string current = request.url.raw_path.empty() ? request.url.path : request.url.raw_path;
  // The base path is added only when "/" + base_path does not already occur anywhere in the path.
  // For example, with base_path "20180401" and path "/items", the joined "/20180401//items" is
  // cleaned to "/20180401/items".
  if (!Contains(current, "/" + base_path)) {
    const std::string cleaned = platform::CleanPath("/" + base_path + "/" + current);
    Result<std::string> decoded = http::PathUnescape(cleaned);
    if (!decoded) return Fail(std::move(decoded.error()));
    request.url.path = *decoded;
    // raw_path is kept only when re-escaping the decoded path does not reproduce the cleaned text.
    // Otherwise it is cleared, so the URL is built from path alone.
    request.url.raw_path = http::PathEscape(*decoded) == cleaned ? std::string() : cleaned;
  }
  return {};
}

CallOutcome BaseClient::Call(const context::Context& ctx, const http::HttpRequest& request) const {
  const ClientCallDetails details{.signer = signer};
  // The details carry the client's own signer. Callers of CallWithDetails can pass another signer,
  // or none to skip signing.
  if (IsRefreshableAuthType()) return RefreshableTokenWrappedCallWithDetails(ctx, request, details);
  return CallWithDetails(ctx, request, details);
}

bool BaseClient::IsRefreshableAuthType() const {
  // Only a KivRequestSigner whose provider is a RefreshableConfigurationProvider reporting
  // Refreshable() qualifies. Any other signer gets a single call.
  const auto* standard = dynamic_cast<const signer::KivRequestSigner*>(signer.get());
  if (standard == nullptr) return false;
  const auto* refreshable =
      dynamic_cast<const configprovider::RefreshableConfigurationProvider*>(standard->Provider().get());
  return refreshable != nullptr && refreshable->Refreshable();
}

CallOutcome BaseClient::RefreshableTokenWrappedCallWithDetails(const context::Context& ctx,
                                                               const http::HttpRequest& request,
                                                               const ClientCallDetails& details) const {
  CallOutcome out;
  // A response with any status other than 401 returns at once. A missing response or a 401 waits a
  // second and tries again, and the wait also follows the third try. A wait cut short by the
  // context returns the latest outcome.
  for (int attempt = 1; attempt <= kRefreshTries; ++attempt) {
    // The body is shared immutable bytes, so each try sends it whole again.
    out = CallWithDetails(ctx, request, details);
    if (out.response && out.response->status_code != kStatusUnauthorized) return out;
    if (!ctx.Sleep(kRefreshWait)) return out;
  }
  return out;
}

CallOutcome BaseClient::CallWithDetails(const context::Context& ctx, const http::HttpRequest& request,
                                        const ClientCallDetails& details) const {
  log::Debugf("Attempting to call downstream service");
  // Working on a copy leaves the caller's request untouched, so each refresh try starts again from
  // the unprepared, unsigned original.
  http::HttpRequest copy = request;
  copy.cancel = ctx.CancelToken();
  // Any failure in preparation, the interceptor or signing ends the call with no response.
  if (Result<void> ok = PrepareRequest(copy); !ok) return {std::nullopt, std::move(ok.error())};
  if (interceptor) {
    if (Result<void> ok = interceptor(copy); !ok) return {std::nullopt, std::move(ok.error())};
  }
  if (details.signer) {
    if (Result<void> ok = details.signer->Sign(copy); !ok) return {std::nullopt, std::move(ok.error())};
  }
  const std::shared_ptr<circuitbreaker::KivCircuitBreaker>& cb = configuration.circuit_breaker;
  if (!cb) return HttpDo(*http_client, copy, *clock, secret_bodies);

  std::optional<http::HttpResponse> response;
  // The breaker counts a try as failed when HttpDo returns any error, whether from the transport
  // or from a 300–599 status. The response is captured by reference so that it outlives the
  // lambda, and the int result is a placeholder.
  Result<int> sent = cb->Cb().Execute([&]() -> Result<int> {
    CallOutcome out = HttpDo(*http_client, copy, *clock, secret_bodies);
    response = std::move(out.response);
    if (out.error) return Fail(std::move(*out.error));
    return 0;
  });
  if (sent) return {std::move(response), std::nullopt};
  Error error = std::move(sent.error());
  // History is recorded only for a non-200 response whose error is a service error. A breaker
  // refusal never ran the lambda, so it has no response and is never recorded.
  if (response && response->status_code != 200) {
    if (const serviceerror::ServiceError* se = serviceerror::IsServiceError(error)) cb->AddToHistory(*response, *se);
  }
  // A refusal is reported without a response, using the breaker's detailed error built from the
  // prepared copy.
  if (circuitbreaker::IsCircuitBreakerError(error)) return {std::nullopt, cb->GetCircuitBreakerError(copy, error)};
  return {std::move(response), std::move(error)};
}

std::string DefaultUserAgent(const platform::Env& env) {
  // For example "<product>/<version> (linux/amd64; gcc/12.2.0)", with the compiler's own version
  // macros.
  std::string agent = gofmt::Sprintf("%s/%s (%s/%s; %s/%d.%d.%d)", version::kProductToken, version::Version(), "linux",
                                     kArch, "gcc", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
  const std::string append = env.Get(kAppendUserAgentEnv);
  if (!append.empty()) agent += " " + append;
  return agent;
}

BaseClient NewBaseClient(std::shared_ptr<signer::HTTPRequestSigner> signer,
                         std::shared_ptr<http::HTTPRequestDispatcher> dispatcher, const platform::Env& env,
                         platform::Clock& clock) {
  BaseClient client;
  client.clock = &clock;
  client.http_client = std::move(dispatcher);
  client.signer = std::move(signer);
  client.user_agent = DefaultUserAgent(env);
  // When the switch is unset or not read as a boolean, retry_policy stays empty and each operation
  // uses its own default.
  if (const std::optional<bool> retry = platform::ReadSwitch(env, kRetryEnabledEnv)) {
    client.configuration.retry_policy = *retry ? retry::DefaultRetryPolicy() : retry::NoRetryPolicy();
  }
  return client;
}

BaseClient DefaultBaseClient(std::shared_ptr<signer::KeyProvider> key_provider, const platform::Env& env,
                             platform::Clock& clock) {
  return DefaultBaseClientWithSigner(signer::DefaultRequestSigner(std::move(key_provider)), env, clock);
}

BaseClient DefaultBaseClientWithSigner(std::shared_ptr<signer::HTTPRequestSigner> signer, const platform::Env& env,
                                       platform::Clock& clock) {
  // The certificate-refreshing transport, so KIV_DEFAULT_CERTS_PATH and the client-certificate
  // variables apply to every service client.
  return NewBaseClient(std::move(signer), transport::DefaultHTTPDispatcher(env, clock), env, clock);
}

void CloseBodyIfValid(std::optional<http::HttpResponse>& response) {
  // Absent responses and bodiless ones are left alone.
  if (!response || response->body.IsNone()) return;
  // The whole Content-Type value is compared after lowercasing, so only an exact
  // "text/event-stream" stays open for the caller to keep reading. The Close result is ignored.
  if (platform::ToLower(response->header.Get("Content-Type")) == "text/event-stream") return;
  if (http::ReadSeekCloser* stream = response->body.Stream()) (void)stream->Close();
}

}  // namespace senlo::common::client
