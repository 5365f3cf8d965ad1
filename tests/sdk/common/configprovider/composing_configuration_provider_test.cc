#include "sdk/common/configprovider/composing_configuration_provider.h"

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
using ::testing::ElementsAre;

// Answers every text operation with `value` (or fails with "<name> failed" when empty) and
// records the operations asked, in order.
class FakeProvider final : public ConfigurationProvider {
 public:
  FakeProvider(std::string name, std::string value, std::vector<std::string>* calls)
      : name_(std::move(name)), value_(std::move(value)), calls_(calls) {}

  Result<std::string> KeyID() override { return Answer("KeyID"); }
  Result<std::shared_ptr<const signer::RsaPrivateKey>> PrivateRSAKey() override {
    calls_->push_back(name_ + ".PrivateRSAKey");
    if (value_.empty()) return Fail(name_ + " failed");
    return key;
  }
  Result<AuthConfig> AuthType() override {
    calls_->push_back(name_ + ".AuthType");
    if (auth) return *auth;
    return Fail(name_ + " failed");
  }
  Result<std::string> KeyFingerprint() override { return Answer("KeyFingerprint"); }
  Result<std::string> Region() override { return Answer("Region"); }
  Result<std::string> TenancyHUID() override { return Answer("TenancyHUID"); }
  Result<std::string> UserHUID() override { return Answer("UserHUID"); }
  std::string String() const override { return "fake " + name_; }

  std::shared_ptr<const signer::RsaPrivateKey> key;
  std::optional<AuthConfig> auth;
  // When set, only this operation fails.
  std::string fail_only;

 private:
  Result<std::string> Answer(const std::string& op) {
    calls_->push_back(name_ + "." + op);
    if (value_.empty() || op == fail_only) return Fail(name_ + " failed");
    return value_;
  }
  std::string name_, value_;
  std::vector<std::string>* calls_;
};

class ComposingConfigurationProviderTest : public ::testing::Test, public ProviderFixture {
 protected:
  std::shared_ptr<FakeProvider> Fake(std::string name, std::string value) {
    return std::make_shared<FakeProvider>(std::move(name), std::move(value), &calls);
  }
  std::shared_ptr<ConfigurationProvider> Compose(std::vector<std::shared_ptr<ConfigurationProvider>> providers) {
    Result<std::shared_ptr<ConfigurationProvider>> composed = NewComposingConfigurationProvider(providers, env);
    EXPECT_THAT(composed, IsOk());
    return composed.value_or(nullptr);
  }
  std::vector<std::string> calls;
};

TEST_F(ComposingConfigurationProviderTest, ConstructionErrors) {
  EXPECT_THAT(NewComposingConfigurationProvider({}, env), HasError("providers can not be an empty slice"));
  EXPECT_THAT(NewComposingConfigurationProvider({Fake("a", "x"), nullptr}, env),
              HasError("provider in position: 1 is nil. ComposingConfiurationProvider does not support nil values"));
}

TEST_F(ComposingConfigurationProviderTest, FirstSuccessWins) {
  auto composed = Compose({Fake("a", ""), Fake("b", "from-b"), Fake("c", "from-c")});
  EXPECT_THAT(composed->TenancyHUID(), IsOkAndHolds("from-b"));
  EXPECT_THAT(calls, ElementsAre("a.TenancyHUID", "b.TenancyHUID"));
  EXPECT_EQ(composed->String(), "[fake a, fake b, fake c]");
}

TEST_F(ComposingConfigurationProviderTest, AllFail) {
  using Getter = Result<std::string> (ConfigurationProvider::*)();
  const struct {
    Getter getter;
    const char* want;
  } kCases[] = {
      {&ConfigurationProvider::TenancyHUID, "did not find a proper configuration for tenancy"},
      {&ConfigurationProvider::UserHUID, "did not find a proper configuration for user"},
      {&ConfigurationProvider::KeyFingerprint, "did not find a proper configuration for keyFingerprint"},
      {&ConfigurationProvider::KeyID, "did not find a proper configuration for key id"},
      {&ConfigurationProvider::Region, "did not find a proper configuration for region, nor for KIV_REGION env var"},
  };
  auto composed = Compose({Fake("a", ""), Fake("b", "")});
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    calls.clear();
    EXPECT_THAT(((*composed).*c.getter)(), HasError(c.want));
    EXPECT_EQ(calls.size(), 2u);
  }
  EXPECT_THAT(composed->PrivateRSAKey(), HasError("did not find a proper configuration for private key"));
}

TEST_F(ComposingConfigurationProviderTest, RegionFallsBackToEnvironment) {
  auto composed = Compose({Fake("a", "")});
  env.Set("KIV_REGION", "xq-alder-1");
  EXPECT_THAT(composed->Region(), IsOkAndHolds("xq-alder-1"));
}

TEST_F(ComposingConfigurationProviderTest, AuthTypeAsksOnlyTheFirst) {
  auto first = Fake("a", "");
  auto second = Fake("b", "x");
  second->auth = AuthConfig{.auth_type = "user_principal", .is_from_config_file = true};
  auto composed = Compose({first, second});
  EXPECT_THAT(composed->AuthType(), HasError("did not find a proper configuration for auth type"));
  EXPECT_THAT(calls, ElementsAre("a.AuthType"));

  first->auth = AuthConfig{.auth_type = "unknown_auth_type"};
  EXPECT_THAT(composed->AuthType(), HasError("did not find a proper configuration for auth type"));

  first->auth = AuthConfig{.auth_type = "instance_principal", .is_from_config_file = true};
  Result<AuthConfig> config = composed->AuthType();
  ASSERT_THAT(config, IsOk());
  EXPECT_EQ(config->auth_type, "instance_principal");
}

TEST(ConfigurationProviderValidTest, AsksInOrderAndStopsAtFirstError) {
  const struct {
    const char* fail_only;
    std::vector<std::string> want_calls;
  } kCases[] = {
      {"TenancyHUID", {"p.TenancyHUID"}},
      {"UserHUID", {"p.TenancyHUID", "p.UserHUID"}},
      {"KeyFingerprint", {"p.TenancyHUID", "p.UserHUID", "p.KeyFingerprint"}},
      {"Region", {"p.TenancyHUID", "p.UserHUID", "p.KeyFingerprint", "p.Region"}},
      {"KeyID", {"p.TenancyHUID", "p.UserHUID", "p.KeyFingerprint", "p.Region", "p.KeyID"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fail_only);
    std::vector<std::string> calls;
    FakeProvider provider("p", "value", &calls);
    provider.fail_only = c.fail_only;
    EXPECT_THAT(IsConfigurationProviderValid(provider), HasError("p failed"));
    EXPECT_EQ(calls, c.want_calls);
  }
  std::vector<std::string> calls;
  FakeProvider provider("p", "value", &calls);
  EXPECT_THAT(IsConfigurationProviderValid(provider), IsOk());
  EXPECT_EQ(calls.back(), "p.PrivateRSAKey");
  FakeProvider keyless("k", "", &calls);
  EXPECT_THAT(IsConfigurationProviderValid(keyless), HasError("k failed"));
}

class DefaultConfigProviderTest : public ::testing::Test, public ProviderFixture {};

TEST_F(DefaultConfigProviderTest, EnvironmentVariablesAlone) {
  Write("key.pem", Fixture("key_pkcs1.pem"));
  env.Set("TF_VAR_tenancy_huid", "t");
  env.Set("TF_VAR_user_huid", "u");
  env.Set("TF_VAR_fingerprint", "f");
  env.Set("TF_VAR_region", "xq-alder-1");
  env.Set("TF_VAR_private_key_path", "~/key.pem");
  auto provider = DefaultConfigProvider(User());
  EXPECT_THAT(IsConfigurationProviderValid(*provider), IsOk());
  EXPECT_THAT(provider->KeyID(), IsOkAndHolds("t/u/f"));
  EXPECT_EQ(provider->String(),
            "[Configuration provided by file: " + home.path().string() +
                "/.kiv/config, Configuration provided by file: " + home.path().string() +
                "/.tarvinvexa/config, Configuration provided by environment variables prefixed with: TF_VAR]");
}

TEST_F(DefaultConfigProviderTest, FilesInOrder) {
  Write(".tarvinvexa/config", "[DEFAULT]\ntenancy=secondary\nuser=u2\n");
  env.Set("TF_VAR_tenancy_huid", "from-env");
  EXPECT_THAT(DefaultConfigProvider(User())->TenancyHUID(), IsOkAndHolds("secondary"));

  ProviderFixture both;
  both.Write(".kiv/config", "[DEFAULT]\ntenancy=primary\n");
  both.Write(".tarvinvexa/config", "[DEFAULT]\ntenancy=secondary\nuser=u2\n");
  auto provider = DefaultConfigProvider(both.User());
  EXPECT_THAT(provider->TenancyHUID(), IsOkAndHolds("primary"));
  EXPECT_THAT(provider->UserHUID(), IsOkAndHolds("u2"));  // Per operation, not per provider.
}

TEST_F(DefaultConfigProviderTest, ConfigFileVariableReplacesMissingPrimary) {
  const std::string elsewhere = Write("elsewhere/config", "[DEFAULT]\ntenancy=from-variable\n");
  env.Set("KIV_CONFIG_FILE", elsewhere);
  EXPECT_THAT(DefaultConfigProvider(User())->TenancyHUID(), IsOkAndHolds("from-variable"));

  // Ignored when the primary exists, or when the named file is missing.
  ProviderFixture primary;
  primary.Write(".kiv/config", "[DEFAULT]\ntenancy=primary\n");
  primary.env.Set("KIV_CONFIG_FILE", elsewhere);
  EXPECT_THAT(DefaultConfigProvider(primary.User())->TenancyHUID(), IsOkAndHolds("primary"));

  ProviderFixture missing;
  missing.env.Set("KIV_CONFIG_FILE", missing.home.path().string() + "/nope");
  auto provider = DefaultConfigProvider(missing.User());
  EXPECT_THAT(provider->String(), ::testing::HasSubstr("file: " + missing.home.path().string() + "/.kiv/config,"));
}

}  // namespace
}  // namespace senlo::common::configprovider
