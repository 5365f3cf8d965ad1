#pragma once

// The federation client of instance-principal authentication: keeps a session key pair and the
// security token the authentication service binds to it, renewing both when the token is
// missing or within 300 seconds of expiry, but never sooner than 10 seconds after the last
// renewal: a token that the service issues already inside the margin is used until then.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/random.h"
#include "sdk/common/auth/certificate_retriever.h"
#include "sdk/common/http/http.h"
#include "sdk/common/signer/private_key.h"

namespace senlo::common::regions {
class RegionResolver;
}  // namespace senlo::common::regions

namespace senlo::common::auth {

using DispatcherPtr = std::shared_ptr<http::HTTPRequestDispatcher>;
// Applied in order to a client's dispatcher, e.g. to install the realm's root CAs.
using DispatcherModifier = std::function<Result<DispatcherPtr>(DispatcherPtr)>;

// The token and the session key it is bound to, from one state of the client.
struct FederationSession {
  std::string token;
  std::shared_ptr<const signer::RsaPrivateKey> key;
};

class FederationClient {
 public:
  virtual ~FederationClient() = default;
  // Token and session key together, with at most one renewal before both are read.
  [[nodiscard]] virtual Result<FederationSession> Session() = 0;
  // The named claim of the current token's payload as JSON text; "no such claim" without it.
  [[nodiscard]] virtual Result<std::string> GetClaim(std::string_view name) = 0;
  // The current session private key.
  [[nodiscard]] virtual Result<std::shared_ptr<const signer::RsaPrivateKey>> PrivateKey() = 0;
  // The current token text.
  [[nodiscard]] virtual Result<std::string> SecurityToken() = 0;
};

struct FederationClientSettings {
  std::string region;      // The federation region.
  std::string tenancy_id;  // From the instance certificate at construction.
  std::shared_ptr<X509CertificateRetriever> leaf;
  std::vector<std::shared_ptr<X509CertificateRetriever>> intermediates;
  std::vector<DispatcherModifier> modifiers;
  // Required:
  const platform::Env* env = nullptr;
  platform::Clock* clock = nullptr;
  platform::Random* random = nullptr;           // The auth breaker's open-state jitter.
  regions::RegionResolver* resolver = nullptr;  // Finds the "auth" endpoint of the region; null: the process-wide one.
};

[[nodiscard]] Result<std::shared_ptr<FederationClient>> NewX509FederationClient(FederationClientSettings settings);

}  // namespace senlo::common::auth
