/*
 * Builds the instance-principal key provider in three steps. It reads the federation region from
 * the metadata service with retries, fetches the leaf certificate to learn the tenancy, then hands
 * the certificates, region, settings and modifiers to a federation client factory. The resulting
 * provider never changes; it forwards key and token requests to that client and prefixes tokens
 * with "ST$". Failures are wrapped so they carry the instance-principal guidance text.
 */
#include "sdk/common/auth/instance_principal_key_provider.h"

#include <algorithm>

#include "platform/gofmt/sprintf.h"
#include "sdk/common/auth/metadata_get.h"
#include "sdk/common/auth/url_based_x509_certificate_retriever.h"
#include "sdk/common/auth/x509_certificate.h"
#include "sdk/common/log/sdk_logger.h"
#include "sdk/common/regions/region_resolver.h"
#include "sdk/common/transport/curl_dispatcher.h"

namespace senlo::common::auth {
namespace {

// Appended to every InstancePrincipalError message as the place to read more.
constexpr std::string_view kDocumentationUrl =
    "https://docs.tarvin-cloud.example/iaas/Content/Identity/Tasks/callingservicesfrominstances.htm";

// The metadata dispatcher: direct, limited per request, passed through the modifiers in order.
Result<DispatcherPtr> NewMetadataDispatcher(const std::vector<DispatcherModifier>& modifiers,
                                            const InstancePrincipalSettings& settings) {
  DispatcherPtr dispatcher = transport::NewCurlDispatcher(
      {.timeout = settings.metadata_timeout, .proxy = transport::ProxyMode::kNone}, *settings.env);
  // Each modifier receives the previous one's output; the first failure stops the chain and is
  // reported with its text.
  for (const DispatcherModifier& modify : modifiers) {
    Result<DispatcherPtr> modified = modify(std::move(dispatcher));
    if (!modified) return Fail(gofmt::Sprintf("failed to modify client: %s", modified.error()));
    dispatcher = std::move(*modified);
  }
  return dispatcher;
}

// modifiers is taken by value because it is first read for the metadata dispatcher and then moved
// into the federation client's settings.
Result<std::shared_ptr<InstancePrincipalKeyProvider>> BuildKeyProvider(std::vector<DispatcherModifier> modifiers,
                                                                       const InstancePrincipalSettings& settings) {
  const MetadataUrls urls = MetadataUrlsFromEnv(*settings.env);
  Result<DispatcherPtr> dispatcher = NewMetadataDispatcher(modifiers, settings);
  if (!dispatcher) return Fail(std::move(dispatcher.error()));

  regions::RegionResolver& regions = settings.regions != nullptr ? *settings.regions : regions::ProcessRegionResolver();
  Result<std::string> region = GetRegionForFederationClient(**dispatcher, urls.region, *settings.clock, regions);
  if (!region) {
    // The retries are used up by now; the error names the region URL and the last attempt's cause.
    Error error = gofmt::Errorf("failed to get the region name from %s: %s", urls.region, region.error());
    log::Logf("%v", error);
    return Fail(std::move(error));
  }

  // Only the leaf retriever is given the private key URL; the intermediate one fetches just a
  // certificate. Both share the metadata dispatcher.
  auto leaf =
      std::make_shared<UrlBasedX509CertificateRetriever>(urls.leaf_certificate, urls.leaf_private_key, "", *dispatcher);
  auto intermediate =
      std::make_shared<UrlBasedX509CertificateRetriever>(urls.intermediate_certificate, "", "", *dispatcher);
  // The leaf must be fetched now because the tenancy is read from its certificate before the
  // federation client exists; the intermediate is not fetched here.
  if (Result<void> refreshed = leaf->Refresh(); !refreshed) {
    return Fail(gofmt::Sprintf("failed to refresh the leaf certificate: %s", refreshed.error()));
  }
  std::string tenancy_id = TenancyIdFromCertificate(*leaf->Certificate());

  const FederationClientFactory& factory = settings.new_federation_client
                                               ? settings.new_federation_client
                                               : FederationClientFactory(NewX509FederationClient);
  Result<std::shared_ptr<FederationClient>> federation_client = factory({
      .region = *region,
      .tenancy_id = tenancy_id,
      .leaf = std::move(leaf),
      .intermediates = {std::move(intermediate)},
      .modifiers = std::move(modifiers),
      .env = settings.env,
      .clock = settings.clock,
      .random = settings.random,
      .resolver = &regions,
  });
  if (!federation_client) {
    return Fail(gofmt::Sprintf("failed to create federation client: %s", federation_client.error()));
  }
  return std::make_shared<InstancePrincipalKeyProvider>(std::move(*region), std::move(*federation_client),
                                                        std::move(tenancy_id));
}

}  // namespace

// Doubles from one second and is capped at 30: attempts 0 to 7 wait 1, 2, 4, 8, 16, 30, 30 and 30
// seconds. Clamping the shift at 5 keeps large attempt numbers from shifting past the integer's
// width.
std::chrono::seconds RegionLookupWait(int attempt) {
  constexpr int kMaxShift = 5;  // 2^5 = 32 already exceeds the cap.
  return std::min(std::chrono::seconds(int64_t{1} << std::min(attempt, kMaxShift)), std::chrono::seconds(30));
}

Result<std::string> GetRegionForFederationClient(http::HTTPRequestDispatcher& dispatcher, const std::string& url,
                                                 platform::Clock& clock, regions::RegionResolver& regions) {
  // Always replaced, since the loop runs kRegionLookupAttempts (8) times and only failures reach
  // the end.
  Error last_error("");
  for (int attempt = 0; attempt < kRegionLookupAttempts; ++attempt) {
    MetadataAnswer answer = MetadataGet(dispatcher, url);
    // The body goes through the resolver, and its String() form is returned rather than the raw
    // text.
    if (answer.body) return regions.StringToRegion(*answer.body).String();
    log::Logf("Error in getting region from url: %s, Status code: %v, Error: %s", url, answer.status,
              answer.body.error());
    const std::chrono::seconds wait = RegionLookupWait(attempt);
    log::Logf("Retrying for getRegionForFederationClinet function, current retry count is:%v, sleep after %v",
              attempt + 1, wait);
    // The wait follows the last failure too, so eight failures cost 121 seconds of sleep before
    // the error returns.
    clock.SleepFor(wait);
    last_error = std::move(answer.body.error());
  }
  return Fail(std::move(last_error));
}

Result<std::string> InstancePrincipalKeyProvider::KeyID() {
  Result<std::string> token = federation_client_->SecurityToken();
  if (!token) return Fail(gofmt::Sprintf("failed to get security token: %s", token.error()));
  return "ST$" + *token;
}

Result<std::shared_ptr<const signer::RsaPrivateKey>> InstancePrincipalKeyProvider::PrivateRSAKey() {
  Result<std::shared_ptr<const signer::RsaPrivateKey>> key = federation_client_->PrivateKey();
  if (!key) return Fail(gofmt::Sprintf("failed to get private key: %s", key.error()));
  return key;
}

Result<signer::SigningKey> InstancePrincipalKeyProvider::KeyAndID() {
  Result<FederationSession> session = federation_client_->Session();
  if (!session) return Fail(gofmt::Sprintf("failed to get private key: %s", session.error()));
  // Token and key come from a single Session() call, so a renewal between two separate calls
  // cannot pair a token with another session's key.
  return signer::SigningKey{.key_id = "ST$" + session->token, .key = std::move(session->key)};
}

Result<std::shared_ptr<InstancePrincipalKeyProvider>> NewInstancePrincipalKeyProvider(
    std::vector<DispatcherModifier> modifiers, const InstancePrincipalSettings& settings) {
  // Every build failure, whichever step it came from, gets both the instance-principal text and
  // the outer prefix.
  Result<std::shared_ptr<InstancePrincipalKeyProvider>> provider = BuildKeyProvider(std::move(modifiers), settings);
  if (!provider) {
    return Fail(Wrap("failed to create a new key provider for instance principal",
                     InstancePrincipalError(std::move(provider.error()))));
  }
  return provider;
}

Error InstancePrincipalError(Error cause) {
  // The cause's text leads the message, and the cause is also kept as the chained error.
  std::string message = gofmt::Sprintf(
      "%s\nInstance principals authentication can only be used on KIV compute instances. Please confirm this code is "
      "running on an KIV compute instance and you have set up the policy properly.\nSee %s for more info",
      cause, kDocumentationUrl);
  return Error(std::move(message), std::move(cause));
}

}  // namespace senlo::common::auth
