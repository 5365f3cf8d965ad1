/*
 * A configuration provider that asks its providers in list order and takes the first answer given
 * without error. The string getters go through FirstAnswer, which can debug-log each provider's
 * failure. Region also falls back to an environment variable, while AuthType asks only the first
 * provider. DefaultConfigProvider composes a primary config file, a secondary file and a
 * "TF_VAR"-prefixed environment provider, in that priority.
 */
#include "sdk/common/configprovider/composing_configuration_provider.h"

#include <filesystem>

#include "platform/gofmt/sprintf.h"
#include "sdk/common/configprovider/environment_configuration_provider.h"
#include "sdk/common/configprovider/file_configuration_provider.h"
#include "sdk/common/log/sdk_logger.h"

namespace senlo::common::configprovider {
namespace {

using Getter = Result<std::string> (ConfigurationProvider::*)();

// The first answer without error, or nullopt after logging each failure with `failure_format`
// (which may be empty for no log).
std::optional<std::string> FirstAnswer(const std::vector<std::shared_ptr<ConfigurationProvider>>& providers,
                                       Getter getter, std::string_view failure_format) {
  for (const auto& provider : providers) {
    // Calls the chosen getter through the member-function pointer.
    Result<std::string> value = ((*provider).*getter)();
    if (value) return std::move(*value);
    if (!failure_format.empty()) log::Debugf(failure_format, value.error());
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> ComposingConfigurationProvider::TenancyHUID() {
  if (auto value = FirstAnswer(providers_, &ConfigurationProvider::TenancyHUID,
                               "did not find a proper configuration for tenancy, err: %v")) {
    return std::move(*value);
  }
  return Fail("did not find a proper configuration for tenancy");
}

Result<std::string> ComposingConfigurationProvider::UserHUID() {
  if (auto value = FirstAnswer(providers_, &ConfigurationProvider::UserHUID,
                               "did not find a proper configuration for user, err: %v")) {
    return std::move(*value);
  }
  return Fail("did not find a proper configuration for user");
}

Result<std::string> ComposingConfigurationProvider::KeyFingerprint() {
  // Key failures are not logged.
  if (auto value = FirstAnswer(providers_, &ConfigurationProvider::KeyFingerprint, "")) return std::move(*value);
  return Fail("did not find a proper configuration for keyFingerprint");
}

Result<std::string> ComposingConfigurationProvider::KeyID() {
  if (auto value = FirstAnswer(providers_, &ConfigurationProvider::KeyID, "")) return std::move(*value);
  return Fail("did not find a proper configuration for key id");
}

Result<std::string> ComposingConfigurationProvider::Region() {
  if (auto value = FirstAnswer(providers_, &ConfigurationProvider::Region, "")) return std::move(*value);
  // The environment variable is consulted only after every provider has failed.
  if (std::optional<std::string> region = env_.Lookup(kRegionEnv)) return std::move(*region);
  return Fail("did not find a proper configuration for region, nor for KIV_REGION env var");
}

Result<std::shared_ptr<const signer::RsaPrivateKey>> ComposingConfigurationProvider::PrivateRSAKey() {
  for (const auto& provider : providers_) {
    // Returns the first key obtained without error.
    if (auto key = provider->PrivateRSAKey(); key) return key;
  }
  return Fail("did not find a proper configuration for private key");
}

Result<AuthConfig> ComposingConfigurationProvider::AuthType() {
  // Only the first provider is asked, which relies on providers_ being non-empty as both factories
  // here ensure. An answer with the unknown auth type counts as a failure.
  Result<AuthConfig> config = providers_.front()->AuthType();
  if (config && config->auth_type != kUnknownAuthType) return config;
  return Fail("did not find a proper configuration for auth type");
}

std::string ComposingConfigurationProvider::String() const {
  std::string out = "[";
  // For example, two providers give "[a, b]".
  for (size_t i = 0; i < providers_.size(); ++i) {
    if (i > 0) out += ", ";
    out += providers_[i]->String();
  }
  return out + "]";
}

Result<std::shared_ptr<ConfigurationProvider>> NewComposingConfigurationProvider(
    std::vector<std::shared_ptr<ConfigurationProvider>> providers, platform::Env& env) {
  // Empty lists and null entries are refused, so every getter can dereference each provider.
  if (providers.empty()) return Fail("providers can not be an empty slice");
  for (size_t i = 0; i < providers.size(); ++i) {
    if (providers[i] == nullptr) {
      return Fail(gofmt::Sprintf(
          "provider in position: %d is nil. ComposingConfiurationProvider does not support nil values", i));
    }
  }
  return std::make_shared<ComposingConfigurationProvider>(std::move(providers), env);
}

std::shared_ptr<ConfigurationProvider> DefaultConfigProvider(const files::UserEnvironment& user) {
  std::string primary = user.home + "/.kiv/config";
  std::error_code error;
  // A failure to check existence counts as absent, so the environment variable is consulted.
  if (!std::filesystem::exists(primary, error)) {
    log::Debugf("The %s does not exist, will check env var %s for file path.", primary, kConfigFileEnv);
    if (std::optional<std::string> path = user.env->Lookup(kConfigFileEnv)) {
      std::error_code error;
      // The expanded path is only checked. primary keeps the path as written.
      const std::filesystem::file_status status = std::filesystem::status(user.Expand(*path), error);
      // Only a file known to be missing is refused; one that cannot be examined is tried.
      if (status.type() != std::filesystem::file_type::not_found) {
        primary = *path;
      } else {
        log::Debugf("The specified cfg file path in the env var %s does not exist: %s", kConfigFileEnv, *path);
      }
    } else {
      log::Debugf("The env var %s does not exist...", kConfigFileEnv);
    }
  }
  const std::string secondary = user.home + "/.tarvinvexa/config";
  // Order sets priority. When neither the home file nor the variable's path was usable, the
  // missing home path is still given to the first file provider.
  std::vector<std::shared_ptr<ConfigurationProvider>> providers = {
      ConfigurationProviderFromFile(primary, "", user),
      ConfigurationProviderFromFile(secondary, "", user),
      ConfigurationProviderEnvironmentVariables("TF_VAR", std::nullopt, user),
  };
  auto composed = std::make_shared<ComposingConfigurationProvider>(std::move(providers), *user.env);
  log::Debugf("Configuration provided by: %s", composed->String());
  return composed;
}

}  // namespace senlo::common::configprovider
