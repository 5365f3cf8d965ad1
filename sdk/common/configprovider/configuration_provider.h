#pragma once

// The client library's source of credentials and region: tenancy, user, the key that signs
// requests, the region that decides the endpoints, and the kind of authentication.
//
//   std::shared_ptr<ConfigurationProvider> provider = ConfigurationProviderFromFile("~/.kiv/config", "");
//   if (Result<void> valid = IsConfigurationProviderValid(*provider); !valid) { ... }
//
// Providers are shared by the client that reads them and the signer that asks them for keys, so
// they travel as shared_ptr. Implementations must be safe for concurrent use.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "sdk/common/signer/request_signer.h"

namespace senlo::common::configprovider {

inline constexpr std::string_view kUserPrincipal = "user_principal";
inline constexpr std::string_view kInstancePrincipal = "instance_principal";
inline constexpr std::string_view kInstancePrincipalDelegationToken = "instance_principle_delegation_token";
inline constexpr std::string_view kUnknownAuthType = "unknown_auth_type";

struct AuthConfig {
  std::string auth_type;  // One of the four texts above.
  bool is_from_config_file = false;
  std::optional<std::string> obo_token;  // An on-behalf-of token; never logged.
};

// KeyID (such as "tenancy/user/fingerprint") and PrivateRSAKey come from KeyProvider, so a
// provider can be handed to the request signer as it is.
class ConfigurationProvider : public signer::KeyProvider {
 public:
  [[nodiscard]] virtual Result<AuthConfig> AuthType() = 0;
  [[nodiscard]] virtual Result<std::string> KeyFingerprint() = 0;
  [[nodiscard]] virtual Result<std::string> Region() = 0;
  [[nodiscard]] virtual Result<std::string> TenancyHUID() = 0;
  [[nodiscard]] virtual Result<std::string> UserHUID() = 0;

  // Where the configuration comes from, for log lines.
  virtual std::string String() const { return "configuration provider"; }
};

// Implemented by providers whose credentials renew themselves (instance principals); the call
// pipeline retries their 401 answers.
class RefreshableConfigurationProvider {
 public:
  virtual ~RefreshableConfigurationProvider() = default;
  virtual bool Refreshable() const = 0;
};

// Asks, in order, for tenancy, user, fingerprint, region, key identifier and private key; the
// first error is the answer.
[[nodiscard]] Result<void> IsConfigurationProviderValid(ConfigurationProvider& provider);

}  // namespace senlo::common::configprovider
