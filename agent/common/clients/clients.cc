/*
 * Works out the metadata service's address and the service endpoints, and writes two variables
 * into the library settings that wrap the user's environment. Endpoints come from the dev flag,
 * the test region, or an override prefix combined with a region, which is read from the instance
 * document when the caller gives none. A root-CA cache pairs the bundle fetched from the identity
 * service in listed realms with its monotonic fill time. AppendIMDSCerts refreshes that cache when
 * it is empty or stale, then rebuilds a dispatcher's TLS settings around it.
 */
#include "agent/common/clients/clients.h"

#include <algorithm>
#include <array>

#include "agent/common/logger/logger.h"
#include "platform/gofmt/sprintf.h"
#include "sdk/common/regions/region_resolver.h"
#include "sdk/common/transport/curl_dispatcher.h"
#include "sdk/common/transport/tls_providers.h"

namespace senlo::clients {
namespace {

// Realm keys whose services need the bundle published by the metadata service. Any other realm,
// including an unknown one, gets no extra roots.
constexpr std::array<std::string_view, 3> kRealmsWithImdsRoots = {"qe5", "qe6", "qe11"};

// TLS 1.2 suites of the realms with their own roots, in order of preference.
constexpr std::string_view kRealmCipherSuites =
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256";

// Turns a steady-clock point into a plain count, so it can live in an std::atomic<int64_t>.
int64_t Nanos(std::chrono::steady_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

}  // namespace

// library_settings_ is declared before settings_, so it is built from the caller's env while
// `settings` is still intact, before the move.
Clients::Clients(ClientsSettings settings)
    : library_settings_(std::make_unique<common::settings::LibrarySettings>(*settings.env)),
      settings_(std::move(settings)),
      ca_bundle_(std::make_shared<const std::string>()),
      ca_updated_at_(kNever) {
  // Writing the process environment while other threads read it is undefined behaviour.
  settings_.env = library_settings_.get();
  if (!settings_.new_metadata_dispatcher) {
    platform::Env* env = settings_.env;
    // The default factory captures the library settings pointer and the timeout by value. Each
    // metadata client therefore gets its own direct, proxy-less dispatcher.
    settings_.new_metadata_dispatcher = [env, timeout = settings_.metadata_timeout] {
      return DispatcherPtr(common::transport::NewCurlDispatcher(
          {.timeout = timeout, .proxy = common::transport::ProxyMode::kNone}, *env));
    };
  }
}

common::regions::RegionResolver& Clients::Regions() const {
  return settings_.regions != nullptr ? *settings_.regions : common::regions::ProcessRegionResolver();
}

std::string Clients::MetadataHost() const {
  const std::string& ip = settings_.overrides.metadata_ip;
  return ip.empty() ? std::string(instancemetadata::kMetadataServiceAddress) : ip;
}

void Clients::SetMetadataBaseUrl() {
  // With no metadataIp override, the URL is built from the well-known address.
  const std::string url = gofmt::Sprintf("http://%s/vym/v2", MetadataHost());
  logger::Println("Setting KIV_METADATA_BASE_URL=", url);
  settings_.env->Set(kMetadataBaseUrlEnv, url);
}

std::unique_ptr<instancemetadata::Client> Clients::NewMetadataClient() const {
  return instancemetadata::NewClient({.metadata_file = settings_.metadata_config,
                                      .host = MetadataHost(),
                                      .dispatcher = settings_.new_metadata_dispatcher(),
                                      .clock = settings_.clock});
}

std::unique_ptr<instancemetadata::IdentityClient> Clients::NewIdentityClient() const {
  return instancemetadata::NewIdentityClient({.metadata_file = settings_.metadata_config,
                                              .host = MetadataHost(),
                                              .dispatcher = settings_.new_metadata_dispatcher(),
                                              .clock = settings_.clock});
}

bool Clients::SetAuthEndpoint(instancemetadata::Client* client) {
  SetMetadataBaseUrl();
  // Passes an empty region, so the instance document decides the region unless dev mode or the
  // test region answers first.
  Result<std::string> endpoint =
      GetServiceEndpointWithRegion(client, settings_.overrides.auth_endpoint_prefix, kTestRegionAuthEndpoint,
                                   settings_.overrides.auth_endpoint_suffix, "");
  if (!endpoint) {
    logger::Println(endpoint.error());
    return false;
  }
  // An empty endpoint is still a decision: the caller is told not to retry, and the variable is
  // left untouched.
  if (endpoint->empty()) {
    logger::Println("NOT Setting KIV_SDK_AUTH_CLIENT_REGION_URL: endpoint is empty.");
    return true;
  }
  logger::Println("Setting KIV_SDK_AUTH_CLIENT_REGION_URL=", *endpoint);
  settings_.env->Set(kAuthClientRegionUrlEnv, *endpoint);
  return true;
}

Result<instancemetadata::InstanceMetadata> Clients::GetMetadata(instancemetadata::Client* client) const {
  if (client == nullptr) return Fail("instance metadata c is null");
  return client->Get();
}

bool Clients::IsTestRegion(std::string_view region) const {
  return region == kTestRegionShortCode || region == kTestRegionIdentifier;
}

Result<std::string> Clients::GetServiceEndpointWithRegion(instancemetadata::Client* client, std::string_view prefix,
                                                          std::string_view test_region_endpoint,
                                                          std::string_view suffix, std::string_view region) {
  // Dev mode wins before any metadata read or region check.
  if (settings_.dev) return std::string(kLocalDevelopmentEndpoint);
  std::string name(region);
  if (name.empty()) {
    Result<instancemetadata::InstanceMetadata> document = GetMetadata(client);
    if (!document) return Fail(std::move(document.error()));
    name = document->canonical_region_name;
  }
  // The test region is checked before the prefix, so it gets its fixed endpoint even with no
  // prefix set.
  if (IsTestRegion(name)) {
    logger::Printf("service endpoint: %v", test_region_endpoint);
    return std::string(test_region_endpoint);
  }
  if (prefix.empty()) {
    logger::Println("overrides.serviceEndpointPrefix is not set. Using legacy endpoint.");
    return std::string();
  }
  std::string endpoint;
  if (!suffix.empty()) {
    endpoint = gofmt::Sprintf("https://%s.%s.%s", prefix, name, suffix);
  } else {
    Regions().EnableInstanceMetadataServiceLookup();
    endpoint = Regions().StringToRegion(name).EndpointForTemplate(
        prefix, "https://{serviceEndpointPrefix}.{region}.kiv.{secondLevelDomain}");
  }
  logger::Printf("service endpoint: %v", endpoint);
  return endpoint;
}

Result<std::string> Clients::LegacyEndpoint(instancemetadata::Client* client, std::string_view prefix,
                                            std::string_view test_region_endpoint) {
  Result<instancemetadata::InstanceMetadata> document = GetMetadata(client);
  if (!document) return Fail(std::move(document.error()));
  std::string endpoint;
  // In a normal region with an empty prefix, the endpoint stays empty, and that is logged and
  // returned as success.
  if (IsTestRegion(document->canonical_region_name)) {
    endpoint = test_region_endpoint;
  } else if (!prefix.empty()) {
    Regions().EnableInstanceMetadataServiceLookup();
    endpoint = Regions()
                   .StringToRegion(document->canonical_region_name)
                   .EndpointForTemplate(prefix, "https://{serviceEndpointPrefix}.{region}.{secondLevelDomain}");
  }
  logger::Printf("Using legacy endpoint: %v", endpoint);
  return endpoint;
}

Result<std::string> Clients::TelemetryEndpoint(instancemetadata::Client* client) {
  const std::string& prefix = settings_.overrides.telemetry_endpoint_prefix;
  // Without an override prefix, telemetry uses the legacy template with the fixed
  // "telemetry-ingestion" prefix.
  Result<std::string> endpoint =
      prefix.empty() ? LegacyEndpoint(client, "telemetry-ingestion", kTestRegionTelemetryEndpoint)
                     : GetServiceEndpointWithRegion(client, prefix, kTestRegionTelemetryEndpoint, "", "");
  if (endpoint) logger::Printf("telemetry endpoint: %v", *endpoint);
  return endpoint;
}

bool Clients::IMDSCacheExpired() const {
  const int64_t updated = ca_updated_at_.load();
  // The kNever check comes first, which also keeps INT64_MIN out of the subtraction. Otherwise the
  // cache is stale once more than 60 minutes of monotonic time have passed since the last fill.
  if (updated == kNever) return true;
  return Nanos(settings_.clock->Monotonic()) - updated >
         std::chrono::duration_cast<std::chrono::nanoseconds>(kRootCaCacheLifetime).count();
}

void Clients::StoreBundle(std::string bundle) {
  // The bundle and its timestamp are stored one after the other, each atomically.
  ca_bundle_.store(std::make_shared<const std::string>(std::move(bundle)));
  ca_updated_at_.store(Nanos(settings_.clock->Monotonic()));
}

Result<DispatcherPtr> Clients::AppendIMDSCerts(DispatcherPtr dispatcher) {
  // An empty bundle always counts as missing, so realms without roots re-query the metadata
  // service on every call.
  if (ca_bundle_.load()->empty() || IMDSCacheExpired()) {
    std::string realm;
    // A failed document read leaves the realm empty, which is treated like any realm outside the
    // list.
    if (Result<instancemetadata::InstanceMetadata> document = NewMetadataClient()->Get(); document) {
      if (const auto& region_info = document->region_info) realm = region_info->realm_key;
    }
    std::string bundle;
    if (std::find(kRealmsWithImdsRoots.begin(), kRealmsWithImdsRoots.end(), realm) != kRealmsWithImdsRoots.end()) {
      Result<std::string> certificates = NewIdentityClient()->GetULMSCertificates();
      if (!certificates) {
        // Storing an empty bundle on failure means the next call fetches again rather than reusing
        // old roots.
        StoreBundle("");
        return Fail(std::move(certificates.error()));
      }
      logger::Printf("Using Root CA via IMDS in supported realm '%s'", realm);
      bundle = std::move(*certificates);
    }
    if (bundle.empty()) {
      StoreBundle("");
      return dispatcher;
    }
    StoreBundle(std::move(bundle));
  }
  // Reads whatever bundle is cached at this moment, whether just stored or still fresh from an
  // earlier call.
  return AppendPemCertsToCAPool(std::move(dispatcher), *ca_bundle_.load());
}

Result<DispatcherPtr> Clients::AppendR1Certs(DispatcherPtr dispatcher) {
  return AppendIMDSCerts(std::move(dispatcher));
}

Result<DispatcherPtr> Clients::AppendPemCertsToCAPool(DispatcherPtr dispatcher, std::string_view pem) const {
  common::transport::ParsedCertificates roots = common::transport::ParseCertificates(pem);
  for (const std::string& why : roots.skipped) logger::Printf("skipping a realm CA certificate: %s", why);
  // Parsing happens before the type check, so a bundle with no usable certificate fails even for
  // dispatchers that would be left alone.
  if (roots.count == 0) return Fail("failed to append ca-certs to cert pool");
  auto* reconfigurable = dynamic_cast<common::transport::TlsReconfigurable*>(dispatcher.get());
  if (reconfigurable == nullptr) return dispatcher;  // Not an HTTP client of ours: left alone.
  return reconfigurable->WithTls({.root_ca_pem = std::move(roots.pem),
                                  .min_version = common::transport::TlsVersion::kTls12,
                                  .cipher_list = std::string(kRealmCipherSuites)});
}

DispatcherPtr Clients::ModifyDispatcher(DispatcherPtr dispatcher, instancemetadata::Client* client) {
  Result<instancemetadata::InstanceMetadata> document = GetMetadata(client);
  // Without an instance document, the dispatcher is returned unchanged and nothing is logged.
  if (!document) return dispatcher;
  if (IsTestRegion(document->canonical_region_name)) {
    // Both branches fall back to the original dispatcher on failure, so callers always get a
    // usable one.
    Result<DispatcherPtr> modified = AppendR1Certs(dispatcher);
    if (!modified) {
      logger::Println("failed to modify client for r1 cert");
      return dispatcher;
    }
    return *modified;
  }
  Result<DispatcherPtr> modified = AppendIMDSCerts(dispatcher);
  if (!modified) {
    logger::Printf("failed to load IMDS certs %v", modified.error());
    return dispatcher;
  }
  return *modified;
}

}  // namespace senlo::clients
