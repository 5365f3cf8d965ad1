#include "sdk/common/configprovider/environment_configuration_provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sdk/common/signer/private_key.h"
#include "tests/sdk/common/configprovider/provider_test_support.h"
#include "tests/testing/matchers.h"

namespace senlo::common::configprovider {
namespace {

using ::senlo::testing::HasError;
using ::senlo::testing::IsOk;
using ::senlo::testing::IsOkAndHolds;
using ::testing::StartsWith;

using Getter = Result<std::string> (ConfigurationProvider::*)();

class EnvironmentConfigurationProviderTest : public ::testing::Test, public ProviderFixture {
 protected:
  std::shared_ptr<ConfigurationProvider> Provider(std::optional<std::string> password = std::nullopt) {
    return ConfigurationProviderEnvironmentVariables("TF_VAR", std::move(password), User());
  }
};

TEST_F(EnvironmentConfigurationProviderTest, UnsetAndEmptyVariables) {
  const struct {
    const char* variable;
    Getter getter;
    const char* unset;
    const char* empty;
  } kCases[] = {
      {"TF_VAR_tenancy_huid", &ConfigurationProvider::TenancyHUID,
       "can not read Tenancy from environment variable TF_VAR_tenancy_huid",
       "tenancy HUID can not be empty when reading from environmental variable"},
      {"TF_VAR_user_huid", &ConfigurationProvider::UserHUID,
       "can not read user id from environment variable TF_VAR_user_huid",
       "user HUID can not be empty when reading from environmental variable"},
      {"TF_VAR_fingerprint", &ConfigurationProvider::KeyFingerprint,
       "can not read fingerprint from environment variable TF_VAR_fingerprint",
       "fingerprint can not be empty when reading from environmental variable"},
      {"TF_VAR_region", &ConfigurationProvider::Region, "can not read region from environment variable TF_VAR_region",
       "region can not be empty or have spaces"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.variable);
    ProviderFixture fresh;
    auto provider = ConfigurationProviderEnvironmentVariables("TF_VAR", std::nullopt, fresh.User());
    EXPECT_THAT(((*provider).*c.getter)(), HasError(c.unset));
    fresh.env.Set(c.variable, "");
    EXPECT_THAT(((*provider).*c.getter)(), HasError(c.empty));
    fresh.env.Set(c.variable, "value-1");
    EXPECT_THAT(((*provider).*c.getter)(), IsOkAndHolds("value-1"));
  }
}

TEST_F(EnvironmentConfigurationProviderTest, KeyIDFailsWithTheFirstMissingPart) {
  auto provider = Provider();
  EXPECT_THAT(provider->KeyID(), HasError("can not read Tenancy from environment variable TF_VAR_tenancy_huid"));
  env.Set("TF_VAR_tenancy_huid", "t");
  env.Set("TF_VAR_fingerprint", "f");
  EXPECT_THAT(provider->KeyID(), HasError("can not read user id from environment variable TF_VAR_user_huid"));
  env.Set("TF_VAR_user_huid", "u");
  EXPECT_THAT(provider->KeyID(), IsOkAndHolds("t/u/f"));
}

TEST_F(EnvironmentConfigurationProviderTest, RegionWithBlankIsRefused) {
  env.Set("TF_VAR_region", "xq alder 1");
  EXPECT_THAT(Provider()->Region(), HasError("region can not be empty or have spaces"));
}

TEST_F(EnvironmentConfigurationProviderTest, PrivateKey) {
  EXPECT_THAT(Provider()->PrivateRSAKey(),
              HasError("can not read PrivateKey from env variable: TF_VAR_private_key_path"));
  env.Set("TF_VAR_private_key_path", "~/missing.pem");
  EXPECT_THAT(Provider()->PrivateRSAKey(),
              HasError("open " + home.path().string() + "/missing.pem: no such file or directory"));
  Write("keys/key.pem", Fixture("key_pkcs1.pem"));
  env.Set("TF_VAR_private_key_path", "~/keys/./key.pem");
  EXPECT_THAT(Provider()->PrivateRSAKey(), IsOk());

  Write("keys/locked.pem", Fixture("key_legacy_encrypted.pem"));
  env.Set("TF_VAR_private_key_path", "~/keys/locked.pem");
  EXPECT_THAT(Provider()->PrivateRSAKey(), HasError("private key password is required for encrypted private keys"));
  EXPECT_THAT(Provider("secret")->PrivateRSAKey(), IsOk());
}

TEST_F(EnvironmentConfigurationProviderTest, AuthTypeIsUnsupported) {
  EXPECT_THAT(Provider()->AuthType(), HasError("unsupported, keep the interface"));
}

TEST_F(EnvironmentConfigurationProviderTest, String) {
  EXPECT_EQ(Provider()->String(), "Configuration provided by environment variables prefixed with: TF_VAR");
}

}  // namespace
}  // namespace senlo::common::configprovider
