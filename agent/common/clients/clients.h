#pragma once

// Everything the plugin needs to reach the monitoring service: the metadata service's address,
// the authentication and telemetry endpoints (from the endpoint overrides, or from the instance's
// region and realm), and the root CAs of the realms whose services trust only the CA bundle the
// metadata service publishes. One Clients object serves the process; its root-CA cache decides
// when the monitoring client is rebuilt.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "agent/common/overrides/overrides.h"
#include "agent/kiv/instancemetadata/client.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/random.h"
#include "sdk/common/auth/instance_principal_key_provider.h"
#include "sdk/common/http/http.h"
#include "sdk/common/settings/library_settings.h"

namespace senlo::common::regions {
class RegionResolver;
}  // namespace senlo::common::regions

namespace senlo::common::files {
struct UserEnvironment;
}  // namespace senlo::common::files

namespace senlo::clients {

// The internal test region: recognised by either name, with its own two endpoints.
inline constexpr std::string_view kTestRegionShortCode = "xtb";
inline constexpr std::string_view kTestRegionIdentifier = "xq-testbed-1";
inline constexpr std::string_view kTestRegionAuthEndpoint = "auth.xq-testbed-1.kivtest.example";
inline constexpr std::string_view kTestRegionTelemetryEndpoint =
    "https://telemetry-ingestion.xq-testbed-1.kivtest.example";
// Development runs talk to a local endpoint.
inline constexpr std::string_view kLocalDevelopmentEndpoint = "http://localhost:19000";
inline constexpr std::string_view kMetadataBaseUrlEnv = "KIV_METADATA_BASE_URL";
inline constexpr std::string_view kAuthClientRegionUrlEnv = "KIV_SDK_AUTH_CLIENT_REGION_URL";
inline constexpr std::chrono::minutes kRootCaCacheLifetime{60};

using DispatcherPtr = std::shared_ptr<common::http::HTTPRequestDispatcher>;

struct ClientsSettings {
  bool dev = false;             // -dev
  std::string metadata_config;  // -metadata-config
  std::string kiv_config;       // -kiv-config: the API-key configuration file, when given.
  overrides::ClientEndpointOverridesConfig overrides;
  // The user's environment; Clients reads it through the library settings it keeps over it.
  platform::Env* env = nullptr;                        // Required.
  platform::Clock* clock = nullptr;                    // Required.
  platform::Random* random = nullptr;                  // Required: the authentication breaker's jitter.
  common::regions::RegionResolver* regions = nullptr;  // Null: the process-wide resolver.
  // Home, environment and file cache of the configuration providers; null: the process's.
  const common::files::UserEnvironment* user = nullptr;
  // The limit of each request to the metadata service, on every path: the instance documents
  // and the instance principal's reads. The service is never reached through a proxy.
  std::chrono::milliseconds metadata_timeout = common::auth::kMetadataTimeout;
  // Makes each metadata client's HTTP client; the default is direct, limited by metadata_timeout.
  std::function<DispatcherPtr()> new_metadata_dispatcher;
  // Builds the instance principal's federation client; empty: the client library's own.
  common::auth::FederationClientFactory new_federation_client;
};

class Clients {
 public:
  explicit Clients(ClientsSettings settings);

  // The metadata service's address: the metadataIp override, else the well-known one.
  std::string MetadataHost() const;
  // Sets KIV_METADATA_BASE_URL to "http://<host>/vym/v2" in the library settings.
  void SetMetadataBaseUrl();
  // A new instance metadata client on the metadata file or the service.
  std::unique_ptr<instancemetadata::Client> NewMetadataClient() const;
  std::unique_ptr<instancemetadata::IdentityClient> NewIdentityClient() const;
  // Sets KIV_SDK_AUTH_CLIENT_REGION_URL in the library settings when an authentication endpoint
  // can be worked out. False when that could not be decided (the instance document could not be
  // read): the caller tries again later. An empty endpoint is a decision: the user's value, if
  // any, stands.
  bool SetAuthEndpoint(instancemetadata::Client* client);

  // The instance document, or "instance metadata c is null" without a client.
  [[nodiscard]] Result<instancemetadata::InstanceMetadata> GetMetadata(instancemetadata::Client* client) const;
  // The endpoint of a service from its prefix and suffix and the region (the instance's
  // canonical region when `region` is empty); empty when there is no prefix.
  [[nodiscard]] Result<std::string> GetServiceEndpointWithRegion(instancemetadata::Client* client,
                                                                 std::string_view prefix,
                                                                 std::string_view test_region_endpoint,
                                                                 std::string_view suffix, std::string_view region);
  [[nodiscard]] Result<std::string> LegacyEndpoint(instancemetadata::Client* client, std::string_view prefix,
                                                   std::string_view test_region_endpoint);
  [[nodiscard]] Result<std::string> TelemetryEndpoint(instancemetadata::Client* client);

  // True when the root-CA cache was never filled or is older than 60 minutes.
  bool IMDSCacheExpired() const;
  // Dispatcher modifiers: make `dispatcher` trust only the realm's CA bundle in the realms that
  // use it; elsewhere it is returned unchanged.
  [[nodiscard]] Result<DispatcherPtr> AppendIMDSCerts(DispatcherPtr dispatcher);
  [[nodiscard]] Result<DispatcherPtr> AppendR1Certs(DispatcherPtr dispatcher);
  // `dispatcher`'s like (its time limits and connection settings kept) that trusts only the
  // certificates of `pem` that parse, with TLS 1.2 at least, the realm cipher suites and no
  // proxy; entries that do not parse are logged and passed over. Fails with "failed to append
  // ca-certs to cert pool" when none parses. A dispatcher of another kind is returned as it is.
  [[nodiscard]] Result<DispatcherPtr> AppendPemCertsToCAPool(DispatcherPtr dispatcher, std::string_view pem) const;
  // Applies AppendR1Certs in the test region and AppendIMDSCerts elsewhere; failures are logged.
  DispatcherPtr ModifyDispatcher(DispatcherPtr dispatcher, instancemetadata::Client* client);

  // settings.env is the client library's settings over the environment given at construction:
  // the two variables above are set there, never in the process environment.
  const ClientsSettings& Settings() const { return settings_; }
  // The region tables these clients resolve regions with.
  common::regions::RegionResolver& Regions() const;

 private:
  bool IsTestRegion(std::string_view region) const;
  void StoreBundle(std::string bundle);

  // Read wherever the environment is read (through settings_.env) by everything built here.
  std::unique_ptr<common::settings::LibrarySettings> library_settings_;
  ClientsSettings settings_;
  // The root-CA cache: each value is replaced atomically as a whole, the pair is not.
  std::atomic<std::shared_ptr<const std::string>> ca_bundle_;
  std::atomic<int64_t> ca_updated_at_;  // Monotonic nanoseconds; kNever until the first update.
  static constexpr int64_t kNever = INT64_MIN;
};

}  // namespace senlo::clients
