/*
 * Implements the environment-variable provider. Each getter builds a variable name from the prefix
 * and looks it up in the user environment, and Read turns an unset or empty variable into an
 * error. KeyID composes three getters, and PrivateRSAKey reads the key file named by a variable
 * through the shared file cache before decoding it.
 */
#include "sdk/common/configprovider/environment_configuration_provider.h"

#include "platform/gofmt/sprintf.h"
#include "sdk/common/configprovider/file_configuration_provider.h"
#include "sdk/common/log/sdk_logger.h"
#include "sdk/common/signer/private_key.h"

namespace senlo::common::configprovider {

// An unset variable reports unset_format with the variable name filled in; a set but empty one
// reports empty_error as given. With prefix "TF_VAR", suffix "fingerprint" looks up
// "TF_VAR_fingerprint".
Result<std::string> EnvironmentConfigurationProvider::Read(std::string_view suffix, std::string_view empty_error,
                                                           std::string_view unset_format) const {
  const std::string name = VariableName(suffix);
  std::optional<std::string> value = user_.env->Lookup(name);
  if (!value) return Fail(gofmt::Sprintf(unset_format, name));
  if (value->empty()) return Fail(std::string(empty_error));
  return std::move(*value);
}

Result<std::string> EnvironmentConfigurationProvider::TenancyHUID() {
  return Read("tenancy_huid", "tenancy HUID can not be empty when reading from environmental variable",
              "can not read Tenancy from environment variable %s");
}

Result<std::string> EnvironmentConfigurationProvider::UserHUID() {
  return Read("user_huid", "user HUID can not be empty when reading from environmental variable",
              "can not read user id from environment variable %s");
}

Result<std::string> EnvironmentConfigurationProvider::KeyFingerprint() {
  return Read("fingerprint", "fingerprint can not be empty when reading from environmental variable",
              "can not read fingerprint from environment variable %s");
}

// Bypasses Read: an empty value and one with white space are both left to CheckRegionText, which
// rejects them with its own message.
Result<std::string> EnvironmentConfigurationProvider::Region() {
  const std::string name = VariableName("region");
  std::optional<std::string> region = user_.env->Lookup(name);
  if (!region) return Fail(gofmt::Sprintf("can not read region from environment variable %s", name));
  return CheckRegionText(std::move(*region));
}

// Yields "tenancy/user/fingerprint", for example "t1/u1/ab:cd"; the first failing part's error is
// returned unchanged.
Result<std::string> EnvironmentConfigurationProvider::KeyID() {
  Result<std::string> tenancy = TenancyHUID();
  if (!tenancy) return tenancy;
  Result<std::string> user = UserHUID();
  if (!user) return user;
  Result<std::string> fingerprint = KeyFingerprint();
  if (!fingerprint) return fingerprint;
  return gofmt::Sprintf("%s/%s/%s", *tenancy, *user, *fingerprint);
}

Result<std::shared_ptr<const signer::RsaPrivateKey>> EnvironmentConfigurationProvider::PrivateRSAKey() {
  const std::string name = VariableName("private_key_path");
  std::optional<std::string> path = user_.env->Lookup(name);
  if (!path) return Fail(gofmt::Sprintf("can not read PrivateKey from env variable: %s", name));
  // The cache is keyed by the expanded path, so a key file once read is not read again in this
  // process even if it changes on disk. A read failure is logged at debug level with the variable
  // name.
  Result<std::string> pem = user_.files->ReadFromCache(user_.Expand(*path), platform::kMaxCredentialFileBytes);
  if (!pem) {
    log::Debugf("Can not read PrivateKey location from environment variable: %s", name);
    return Fail(std::move(pem.error()));
  }
  // The optional password is handed on as is; nullopt gives the decoder no password.
  return signer::PrivateKeyFromBytes(*pem, private_key_password_);
}

// Always fails, so this provider never answers an authentication kind.
Result<AuthConfig> EnvironmentConfigurationProvider::AuthType() { return Fail("unsupported, keep the interface"); }

std::string EnvironmentConfigurationProvider::String() const {
  return gofmt::Sprintf("Configuration provided by environment variables prefixed with: %s", prefix_);
}

std::shared_ptr<ConfigurationProvider> ConfigurationProviderEnvironmentVariables(
    std::string prefix, std::optional<std::string> private_key_password, files::UserEnvironment user) {
  return std::make_shared<EnvironmentConfigurationProvider>(std::move(prefix), std::move(private_key_password),
                                                            std::move(user));
}

}  // namespace senlo::common::configprovider
