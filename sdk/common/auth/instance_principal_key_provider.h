#pragma once

// The key side of instance-principal authentication: the federation region read from the
// metadata service, the tenancy of the instance certificate, and the federation client that
// turns the instance's identity into a session key and a security token.
//
//   Result<std::shared_ptr<InstancePrincipalKeyProvider>> keys = NewInstancePrincipalKeyProvider({}, {});
//   Result<std::string> key_id = (*keys)->KeyID();  // "ST$<token>"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/random.h"
#include "sdk/common/auth/federation_client.h"
#include "sdk/common/auth/metadata_get.h"
#include "sdk/common/http/http.h"
#include "sdk/common/signer/private_key.h"
#include "sdk/common/signer/request_signer.h"

namespace senlo::common::regions {
class RegionResolver;
}  // namespace senlo::common::regions

namespace senlo::common::auth {

using FederationClientFactory = std::function<Result<std::shared_ptr<FederationClient>>(FederationClientSettings)>;

struct InstancePrincipalSettings {
  // Gives KIV_METADATA_BASE_URL; handed on to the federation client.
  const platform::Env* env = nullptr;  // Required.
  // The limit of each metadata request. The metadata service is always reached directly: its
  // answers carry the instance's private key, which must not pass through a proxy in clear text.
  // With the limit, a token renewal (three metadata reads, then the federation attempts) ends
  // in bounded time, and so does the federation client's hold of its lock.
  std::chrono::milliseconds metadata_timeout = kMetadataTimeout;
  // Paces the region lookup's retries; handed on to the federation client.
  platform::Clock* clock = nullptr;            // Required.
  platform::Random* random = nullptr;          // Required; handed on to the federation client.
  regions::RegionResolver* regions = nullptr;  // Converts the region text; null: the process-wide resolver.
  // Builds the federation client; empty: NewX509FederationClient.
  FederationClientFactory new_federation_client;
};

// Attempts of the region lookup, and the wait after failed attempt k (from 0): 2^k seconds,
// at most 30.
inline constexpr int kRegionLookupAttempts = 8;
std::chrono::seconds RegionLookupWait(int attempt);

// The region identifier behind the region text at `url`, looked up with up to 8 GETs; each
// failure is logged at info level and followed by its wait, the last one too. The last error
// is returned when every attempt failed.
[[nodiscard]] Result<std::string> GetRegionForFederationClient(http::HTTPRequestDispatcher& dispatcher,
                                                               const std::string& url, platform::Clock& clock,
                                                               regions::RegionResolver& regions);

// Thread-safe: the federation client serialises token use and renewal.
class InstancePrincipalKeyProvider {
 public:
  InstancePrincipalKeyProvider(std::string region, std::shared_ptr<FederationClient> federation_client,
                               std::string tenancy_id)
      : region_(std::move(region)),
        federation_client_(std::move(federation_client)),
        tenancy_id_(std::move(tenancy_id)) {}

  const std::string& RegionForFederationClient() const { return region_; }
  const std::string& TenancyID() const { return tenancy_id_; }
  // "ST$" and the current security token; "failed to get security token: ..." on failure.
  [[nodiscard]] Result<std::string> KeyID();
  // The session key; "failed to get private key: ..." on failure.
  [[nodiscard]] Result<std::shared_ptr<const signer::RsaPrivateKey>> PrivateRSAKey();
  // The session key and "ST$" with the token bound to it, from one state of the federation
  // client; "failed to get private key: ..." on failure.
  [[nodiscard]] Result<signer::SigningKey> KeyAndID();

 private:
  const std::string region_;
  const std::shared_ptr<FederationClient> federation_client_;
  const std::string tenancy_id_;
};

// Reads the federation region, fetches the instance certificate and key, and builds the
// federation client; `modifiers` are applied to every dispatcher made on the way. Failures read
// "failed to create a new key provider for instance principal: " and the instance principal
// error text.
[[nodiscard]] Result<std::shared_ptr<InstancePrincipalKeyProvider>> NewInstancePrincipalKeyProvider(
    std::vector<DispatcherModifier> modifiers, const InstancePrincipalSettings& settings);

// The error of instance-principal authentication: the cause's text, then two lines on where it
// works and where to read more.
Error InstancePrincipalError(Error cause);

}  // namespace senlo::common::auth
