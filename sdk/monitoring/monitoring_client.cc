/*
 * Builds the monitoring client and sends PostMetricData. Construction checks that the service is
 * enabled, then wraps the given provider in a generic configuration provider and builds a base
 * client with a service-named circuit breaker. Finally it derives the host from the provider's
 * region and stores the provider. PostMetricData chooses a retry policy and runs
 * PostMetricDataOnce through the retry helper, which sends and decodes one attempt. It then turns
 * the helper's outcome into a typed response or an error.
 */
#include "sdk/monitoring/monitoring_client.h"

#include "sdk/common/auth/generic_configuration_provider.h"
#include "sdk/common/circuitbreaker/kiv_circuit_breaker.h"
#include "sdk/common/client/new_client.h"
#include "sdk/common/marshal/response_unmarshaller.h"
#include "sdk/common/retry/retry.h"

namespace senlo::monitoring {
namespace {

constexpr std::string_view kEnablementName = "monitoring";
constexpr std::string_view kEndpointServiceName = "telemetry";
constexpr std::string_view kEndpointTemplate = "https://telemetry.{region}.{secondLevelDomain}";
constexpr std::string_view kOperationName = "PostMetricData";

// A null resolver means the process-wide resolver.
common::regions::RegionResolver& ResolverOf(common::regions::RegionResolver* resolver) {
  return resolver != nullptr ? *resolver : common::regions::ProcessRegionResolver();
}

}  // namespace

Result<MonitoringClient> NewMonitoringClientWithConfigurationProvider(
    std::shared_ptr<common::configprovider::ConfigurationProvider> provider, const MonitoringClientDeps& deps) {
  common::regions::RegionResolver& resolver = ResolverOf(deps.resolver);
  // This runs before any configuration work, so a disabled service fails without reading
  // credentials.
  if (!resolver.CheckForEnabledServices(kEnablementName)) {
    return Fail(
        "the Developer Tool configuration disabled this service, this behavior is controlled by "
        "KivSdkEnabledServicesMap variables. Please check if your local developer-tool-configuration.json file "
        "configured the service you're targeting or contact the cloud provider on the availability of this service");
  }
  Result<std::shared_ptr<common::configprovider::ConfigurationProvider>> generic =
      common::auth::GetGenericConfigurationProvider(
          std::move(provider), {.env = deps.env, .clock = deps.clock, .random = deps.random, .regions = &resolver});
  if (!generic) return Fail(std::move(generic.error()));
  Result<common::client::BaseClient> base = common::client::NewClientWithConfig(*generic, *deps.env, *deps.clock);
  if (!base) return Fail(std::move(base.error()));
  base->configuration.circuit_breaker = common::circuitbreaker::KivCircuitBreaker::NewCircuitBreaker(
      common::circuitbreaker::DefaultCircuitBreakerSettingWithServiceName(std::string(kServiceName), *deps.env),
      *deps.clock);
  // The environment step runs after the default breaker is stored, so it works on that breaker.
  common::circuitbreaker::ConfigCircuitBreakerFromEnvVar(base->configuration.circuit_breaker, *deps.env, *deps.clock);

  MonitoringClient client;
  // The base client's fields are moved into the client's base part. resolver_ must be set before
  // SetConfigurationProvider, because SetRegion reads it.
  static_cast<common::client::BaseClient&>(client) = std::move(*base);
  client.base_path = kBasePath;
  client.resolver_ = &resolver;
  if (Result<void> ok = client.SetConfigurationProvider(*generic); !ok) return Fail(std::move(ok.error()));
  return client;
}

void MonitoringClient::SetRegion(std::string_view region) {
  common::regions::RegionResolver& resolver = ResolverOf(resolver_);
  host = resolver.StringToRegion(region).EndpointForTemplate(kEndpointServiceName, kEndpointTemplate);
}

Result<void> MonitoringClient::SetConfigurationProvider(
    std::shared_ptr<common::configprovider::ConfigurationProvider> provider) {
  // A region that cannot be read is passed on as empty text. config_ is replaced only after
  // validation succeeds and a non-empty host has been built.
  if (Result<void> ok = common::configprovider::IsConfigurationProviderValid(*provider); !ok) return ok;
  Result<std::string> region = provider->Region();
  SetRegion(region ? *region : std::string());
  if (host.empty()) {
    return Fail(
        "invalid region or Host. Endpoint cannot be constructed without endpointServiceName or "
        "serviceEndpointTemplate for a dotted region");
  }
  config_ = std::move(provider);
  return {};
}

PostMetricDataOutcome MonitoringClient::PostMetricData(const common::context::Context& ctx,
                                                       const PostMetricDataRequest& request) const {
  // Precedence: the request's policy, then the client's policy, then no retry.
  common::retry::RetryPolicy policy = common::retry::NoRetryPolicy();
  if (const std::optional<common::retry::RetryPolicy>& own = RetryPolicy()) policy = *own;
  if (const std::optional<common::retry::RetryPolicy>& given = request.RetryPolicy()) policy = *given;

  const common::retry::OperationOutcome out = common::retry::Retry(
      ctx, request,
      [this](const common::context::Context& c, const common::retry::RetryableRequest& r,
             const std::shared_ptr<common::retry::KivReadSeekCloser>&, const common::retry::ExtraHeaders& headers) {
        return PostMetricDataOnce(c, static_cast<const PostMetricDataRequest&>(r), headers);
      },
      policy);
  // The cast yields null when the outcome carries no response or a response of another type.
  const auto* response = dynamic_cast<const PostMetricDataResponse*>(out.response.get());
  // A failed call still carries the raw answer and its vym-request-id when a response object with
  // a raw response came back.
  if (out.error) {
    PostMetricDataOutcome failed{.error = out.error};
    if (response != nullptr && response->raw_response) {
      failed.response.raw_response = response->raw_response;
      failed.response.vym_request_id = std::string(response->raw_response->header.Get("vym-request-id"));
    }
    return failed;
  }
  // A success without a PostMetricDataResponse is reported as an error instead of an empty
  // response.
  if (response == nullptr) return {.error = Error("failed to convert KIVResponse into PostMetricDataResponse")};
  return {.response = *response};
}

common::retry::OperationOutcome MonitoringClient::PostMetricDataOnce(const common::context::Context& ctx,
                                                                     const PostMetricDataRequest& request,
                                                                     const common::retry::ExtraHeaders& headers) const {
  Result<common::http::HttpRequest> http = request.HTTPRequest("POST", "/metrics", nullptr, headers, *clock);
  if (!http) return {nullptr, std::move(http.error())};
  common::client::CallOutcome call = Call(ctx, *http);
  auto response = std::make_shared<PostMetricDataResponse>();
  // The guard closes the body on every return after Call, including after decoding has read it.
  struct CloseAtEnd {
    std::optional<common::http::HttpResponse>& response;
    ~CloseAtEnd() { common::client::CloseBodyIfValid(response); }
  } close_at_end{call.response};
  // The raw answer is kept on the response so the caller in PostMetricData can take the request id
  // from it.
  if (call.error) {
    response->raw_response = call.response;
    return {response, common::serviceerror::PostProcessServiceError(*call.error, kServiceName, kOperationName,
                                                                    kPostMetricDataReferenceLink)};
  }
  // No answer and no error give an empty response object and count as success.
  if (!call.response) return {response, std::nullopt};
  Result<void> decoded = common::marshal::UnmarshalResponse(*call.response, *response);
  // The raw answer is attached even when decoding failed, so the caller can still inspect it.
  response->raw_response = call.response;
  if (!decoded) return {response, std::move(decoded.error())};
  return {response, std::nullopt};
}

}  // namespace senlo::monitoring
