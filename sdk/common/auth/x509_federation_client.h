#pragma once

// The federation client over X.509 instance certificates (see federation_client.h), exposed
// for its tests; everyone else holds it as a FederationClient.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/mutex.h"
#include "sdk/common/auth/certificate_retriever.h"
#include "sdk/common/auth/federation_client.h"
#include "sdk/common/auth/security_token.h"
#include "sdk/common/auth/session_key_supplier.h"
#include "sdk/common/client/base_client.h"
#include "sdk/common/signer/request_signer.h"

namespace senlo::common::auth {

inline constexpr std::string_view kAuthClientRegionUrlEnv = "KIV_SDK_AUTH_CLIENT_REGION_URL";
inline constexpr std::string_view kAuthClientCircuitBreakerEnv = "KIV_SDK_AUTH_CLIENT_CIRCUIT_BREAKER_ENABLED";
// The least time between two renewals of one federation client, whatever the token says.
inline constexpr std::chrono::seconds kMinRenewalInterval{10};

// Signs the federation call with the instance's own key: key id "<tenancy>/fed-x509/<SHA-1 of
// the instance certificate>". Reads only the leaf retriever, never the federation client's
// lock, so a renewal can sign its own request.
class X509FederationKeyProvider final : public signer::KeyProvider {
 public:
  X509FederationKeyProvider(std::string tenancy_id, std::shared_ptr<X509CertificateRetriever> leaf)
      : tenancy_id_(std::move(tenancy_id)), leaf_(std::move(leaf)) {}
  Result<std::string> KeyID() override;
  Result<std::shared_ptr<const signer::RsaPrivateKey>> PrivateRSAKey() override;

 private:
  const std::string tenancy_id_;
  const std::shared_ptr<X509CertificateRetriever> leaf_;
};

class X509FederationClient final : public FederationClient {
 public:
  // Settings must carry a leaf retriever; the auth client is fully configured.
  X509FederationClient(FederationClientSettings settings, client::BaseClient auth_client);

  Result<FederationSession> Session() override SENLO_EXCLUDES(mu_);
  Result<std::string> GetClaim(std::string_view name) override SENLO_EXCLUDES(mu_);
  Result<std::shared_ptr<const signer::RsaPrivateKey>> PrivateKey() override SENLO_EXCLUDES(mu_);
  Result<std::string> SecurityToken() override SENLO_EXCLUDES(mu_);

  const client::BaseClient& AuthClient() const { return auth_client_; }

 private:
  // "failed to renew security token: ..." when the token is missing or not valid and cannot be
  // renewed. Within kMinRenewalInterval of the last renewal nothing is renewed: its token (or
  // its failure) stands.
  // Both give the token now held, valid until the lock is released.
  Result<const PrincipalToken*> RenewSecurityTokenIfNotValidLocked() SENLO_REQUIRES(mu_);
  Result<const PrincipalToken*> RenewSecurityTokenLocked() SENLO_REQUIRES(mu_);
  Result<PrincipalToken> GetSecurityTokenLocked() SENLO_REQUIRES(mu_);
  Result<http::HttpRequest> MakeX509FederationRequestLocked() SENLO_REQUIRES(mu_);

  const std::string tenancy_id_;
  const std::shared_ptr<X509CertificateRetriever> leaf_;
  const std::vector<std::shared_ptr<X509CertificateRetriever>> intermediates_;
  platform::Clock& clock_;
  const client::BaseClient auth_client_;
  // Held through a whole renewal: metadata fetches, key generation and federation attempts.
  platform::Mutex mu_;
  InMemorySessionKeySupplier session_key_supplier_ SENLO_GUARDED_BY(mu_);
  std::optional<PrincipalToken> security_token_ SENLO_GUARDED_BY(mu_);
  std::optional<std::chrono::steady_clock::time_point> last_renewal_ SENLO_GUARDED_BY(mu_);  // When it ended.
  std::optional<Error> last_failure_ SENLO_GUARDED_BY(mu_);  // Of the last renewal, if it failed.
  bool warned_short_token_ SENLO_GUARDED_BY(mu_) = false;
};

}  // namespace senlo::common::auth
