/*
 * Checks the file-backed configuration provider against config, key and token files written into a
 * temporary home by ProviderFixture. Each getter must return either a value or an exact error
 * text. Every provider built from one fixture's User() shares that fixture's FileCache, so a
 * config path is read only once. Tests that need different contents therefore write a new file
 * name or build a fresh ProviderFixture. The tests cover profile selection, wrapping of file
 * errors per operation, security-token and delegation-token files, the environment fallback for
 * the region, and refusal of key paths that are not small regular files.
 */
#include "sdk/common/configprovider/file_configuration_provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>

#include "sdk/common/signer/private_key.h"
#include "tests/sdk/common/configprovider/provider_test_support.h"
#include "tests/testing/matchers.h"

namespace senlo::common::configprovider {
namespace {

using ::senlo::testing::HasError;
using ::senlo::testing::IsOk;
using ::senlo::testing::IsOkAndHolds;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Suffix added to every file-level error (empty path, unreadable file, empty content, absent
// profile), so the expected strings below must append it exactly.
constexpr char kDocs[] =
    "\nFor more info about config file and how to get required information, see "
    "https://docs.tarvin-cloud.example/iaas/Content/API/Concepts/sdkconfig.htm";

// Inheriting ProviderFixture gives each test its own temporary home, fake environment and file
// cache, so no state is shared between tests.
class FileConfigurationProviderTest : public ::testing::Test, public ProviderFixture {
 protected:
  // Each call writes a file of its own: the cache would serve a rewritten one unchanged.
  std::shared_ptr<ConfigurationProvider> FromProfile(std::string_view profile_body, std::string password = "") {
    // The counter makes names .kiv/config0, .kiv/config1 and so on, so the first call in a test
    // always yields config0, which the String() check relies on.
    const std::string name = ".kiv/config" + std::to_string(files_written_++);
    Write(name, "[DEFAULT]\n" + std::string(profile_body));
    // The "~/" prefix is resolved against the fixture's home through User(), not against the real
    // home directory.
    return ConfigurationProviderFromFile("~/" + name, std::move(password), User());
  }
  int files_written_ = 0;
};

TEST_F(FileConfigurationProviderTest, CompleteProfileIsValid) {
  Write(".kiv/key.pem", Fixture("key_pkcs1.pem"));
  auto provider = FromProfile(
      "tenancy = vym1.tenancy.aaa\nuser = vym1.user.bbb\nfingerprint = 11:22:33\nkey_file = ~/.kiv/key.pem\n"
      "region = xq-alder-1\n");
  // KeyID joins tenancy, user and fingerprint with '/' when a user is present.
  EXPECT_THAT(provider->KeyID(), IsOkAndHolds("vym1.tenancy.aaa/vym1.user.bbb/11:22:33"));
  EXPECT_THAT(provider->Region(), IsOkAndHolds("xq-alder-1"));
  EXPECT_THAT(IsConfigurationProviderValid(*provider), IsOk());
  Result<std::shared_ptr<const signer::RsaPrivateKey>> key = provider->PrivateRSAKey();
  ASSERT_THAT(key, IsOk());
  // The fixture key is a 2048-bit RSA key, so this checks that the PKCS#1 PEM was parsed and not
  // just read.
  EXPECT_EQ((*key)->Bits(), 2048);
  // The path is reported as it was given, with the tilde still in it.
  EXPECT_EQ(provider->String(), "Configuration provided by file: ~/.kiv/config0");
}

// Each row gives a profile body, the getter to call through a member pointer, and the exact error,
// so one loop covers every getter.
TEST_F(FileConfigurationProviderTest, MissingAndEmptyValues) {
  using Getter = Result<std::string> (ConfigurationProvider::*)();
  // A value of a single space counts as empty. KeyID checks tenancy, then fingerprint, then user.
  // With no user line it falls back to the security token path and reports that lookup's failure.
  // A present but empty user is refused outright.
  const struct {
    const char* body;
    Getter getter;
    const char* want;
  } kCases[] = {
      {"user=u\n", &ConfigurationProvider::TenancyHUID, "tenancy configuration is missing from file"},
      {"tenancy=\n", &ConfigurationProvider::TenancyHUID,
       "tenancy HUID can not be empty when reading from config file"},
      {"tenancy=t\n", &ConfigurationProvider::UserHUID, "user configuration is missing from file"},
      {"tenancy=t\n", &ConfigurationProvider::KeyFingerprint, "fingerprint configuration is missing from file"},
      {"fingerprint= \n", &ConfigurationProvider::KeyFingerprint,
       "fingerprint can not be empty when reading from config file"},
      {"tenancy=t\n", &ConfigurationProvider::Region,
       "region configuration is missing from file, nor for KIV_REGION env var"},
      {"region=xq alder\n", &ConfigurationProvider::Region, "region can not be empty or have spaces"},
      {"region=\n", &ConfigurationProvider::Region, "region can not be empty or have spaces"},
      {"fingerprint=f\n", &ConfigurationProvider::KeyID, "tenancy configuration is missing from file"},
      {"tenancy=t\n", &ConfigurationProvider::KeyID, "fingerprint configuration is missing from file"},
      {"tenancy=t\nfingerprint=f\nuser=\n", &ConfigurationProvider::KeyID, "user cannot be empty in the config file"},
      {"tenancy=t\nfingerprint=f\n", &ConfigurationProvider::KeyID,
       "can not read SecurityTokenFilePath from configuration file due to: securityTokenFilePath configuration is "
       "missing from file"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    // A fresh fixture per row is needed because every row writes the same path, and a shared cache
    // would keep serving the first row's bytes.
    ProviderFixture fresh;
    fresh.Write(".kiv/config", std::string("[DEFAULT]\n") + c.body);
    auto provider = ConfigurationProviderFromFile("~/.kiv/config", "", fresh.User());
    // Calls the chosen getter on the provider through the pointer-to-member.
    EXPECT_THAT(((*provider).*c.getter)(), HasError(c.want));
  }
}

TEST_F(FileConfigurationProviderTest, EmptyUserIsAnAnswer) {
  // UserHUID accepts an empty user, while KeyID refuses it when building the key ID.
  EXPECT_THAT(FromProfile("user=\n")->UserHUID(), IsOkAndHolds(""));
}

// File-level failures reach every operation wrapped in a prefix. Region uses "can not read region
// configuration", and every other call, including PrivateRSAKey, AuthType and validation, uses the
// tenancy wording.
TEST_F(FileConfigurationProviderTest, FileErrorsAreWrappedPerOperation) {
  // An absolute path outside "~", so no expansion is involved in the open error.
  const std::string missing = (home.path() / "nope").string();
  const struct {
    std::string path;
    std::string content;  // Written to ".kiv/config" when the path is that file.
    std::string want;
  } kCases[] = {
      {"", "", "configuration path can not be empty" + std::string(kDocs)},
      {missing, "",
       "error while parsing config file: " + missing + ". Due to: can not read config file: " + missing +
           " due to: open " + missing + ": no such file or directory" + kDocs},
      {"~/.kiv/config", "", "configuration file content is empty" + std::string(kDocs)},
      {"~/.kiv/config", "[other]\ntenancy=t\n",
       "configuration file did not contain profile: DEFAULT" + std::string(kDocs)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    ProviderFixture fresh;
    // The file is written even for rows that never read it; an empty content gives the empty-file
    // row its zero-byte config.
    fresh.Write(".kiv/config", c.content);
    auto provider = ConfigurationProviderFromFile(c.path, "", fresh.User());
    EXPECT_THAT(provider->TenancyHUID(), HasError("can not read tenancy configuration due to: " + c.want));
    EXPECT_THAT(provider->UserHUID(), HasError("can not read tenancy configuration due to: " + c.want));
    EXPECT_THAT(provider->KeyFingerprint(), HasError("can not read tenancy configuration due to: " + c.want));
    EXPECT_THAT(provider->PrivateRSAKey(), HasError("can not read tenancy configuration due to: " + c.want));
    EXPECT_THAT(provider->AuthType(), HasError("can not read tenancy configuration due to: " + c.want));
    EXPECT_THAT(provider->Region(), HasError("can not read region configuration due to: " + c.want));
    // Validation stops at the first failure, which is the tenancy lookup.
    EXPECT_THAT(IsConfigurationProviderValid(*provider),
                HasError("can not read tenancy configuration due to: " + c.want));
  }
}

TEST_F(FileConfigurationProviderTest, OtherProfile) {
  Write("conf/config", "[DEFAULT]\ntenancy=t-default\n[dev]\ntenancy=t-dev\n");
  // The doubled slash is accepted because the path is cleaned, and the "dev" section shadows
  // DEFAULT for this provider.
  auto provider = ConfigurationProviderFromFileWithProfile(home.path().string() + "/conf//config", "dev", "", User());
  EXPECT_THAT(provider->TenancyHUID(), IsOkAndHolds("t-dev"));
}

TEST_F(FileConfigurationProviderTest, ConfigFileIsReadOnce) {
  Write(".kiv/config", "[DEFAULT]\ntenancy=first\n");
  auto provider = ConfigurationProviderFromFile("~/.kiv/config", "", User());
  EXPECT_THAT(provider->TenancyHUID(), IsOkAndHolds("first"));
  Write(".kiv/config", "[DEFAULT]\ntenancy=second\n");
  // The rewrite is invisible because the first read's bytes stay in the fixture's cache.
  EXPECT_THAT(provider->TenancyHUID(), IsOkAndHolds("first"));
  // Another provider over the same cache sees the same bytes.
  EXPECT_THAT(ConfigurationProviderFromFile(home.path().string() + "/.kiv/config", "", User())->TenancyHUID(),
              IsOkAndHolds("first"));
}

TEST_F(FileConfigurationProviderTest, SecurityTokenStandsInForTheUser) {
  Write("token", "eyJ.token.v1");
  // No user line, but a security token file, so the token takes the user's place.
  auto provider = FromProfile("tenancy=t\nfingerprint=f\nsecurity_token_file=~/token\n");
  EXPECT_THAT(provider->UserHUID(), IsOkAndHolds(""));
  // The key ID is "ST$" followed by the token file's text.
  EXPECT_THAT(provider->KeyID(), IsOkAndHolds("ST$eyJ.token.v1"));
  // The token file is read fresh every time.
  Write("token", "eyJ.token.v2");
  EXPECT_THAT(provider->KeyID(), IsOkAndHolds("ST$eyJ.token.v2"));
  // With the file removed, the next KeyID call fails on open, which shows the token is never
  // cached.
  std::filesystem::remove(home.path() / "token");
  EXPECT_THAT(provider->KeyID(),
              HasError(AllOf(StartsWith("can not read token content from configuration file due to: open "),
                             HasSubstr("/token: no such file or directory"))));
}

TEST_F(FileConfigurationProviderTest, UserWinsOverSecurityToken) {
  auto provider = FromProfile("tenancy=t\nfingerprint=f\nuser=u\nsecurity_token_file=~/missing\n");
  // With a user present the token file is never opened, so its absence causes no error.
  EXPECT_THAT(provider->KeyID(), IsOkAndHolds("t/u/f"));
}

TEST_F(FileConfigurationProviderTest, RegionFromEnvironmentWhenMissing) {
  auto provider = FromProfile("tenancy=t\n");
  // The variable is set after the provider is built, so Region reads the environment at call time.
  env.Set("KIV_REGION", "xg-topaz-1");
  EXPECT_THAT(provider->Region(), IsOkAndHolds("xg-topaz-1"));
  env.Set("KIV_REGION", "xg topaz");
  EXPECT_THAT(provider->Region(), HasError("region can not be empty or have spaces"));
  env.Set("KIV_REGION", "");
  // An empty variable fails the same check as one with a space, rather than counting as unset.
  EXPECT_THAT(provider->Region(), HasError("region can not be empty or have spaces"));
  // The file's value wins.
  EXPECT_THAT(FromProfile("region=xq-alder-1\n")->Region(), IsOkAndHolds("xq-alder-1"));
}

// Only the exact lower-case "instance_principal" switches away from user_principal; any other or
// mis-cased value falls back. A delegation token file counts only with instance_principal. If that
// file is empty or missing, the result is unknown_auth_type with no token, not an error.
TEST_F(FileConfigurationProviderTest, AuthType) {
  Write("obo", "obo-token-text");
  Write("empty-obo", "");
  const struct {
    const char* body;
    const char* want_type;
    std::optional<std::string> want_token;
  } kCases[] = {
      {"tenancy=t\n", "user_principal", std::nullopt},
      {"authentication_type=security_token\n", "user_principal", std::nullopt},
      {"authentication_type=Instance_Principal\n", "user_principal", std::nullopt},
      {"authentication_type=instance_principal\n", "instance_principal", std::nullopt},
      {"authentication_type=instance_principal\ndelegation_token_file=~/obo\n", "instance_principle_delegation_token",
       "obo-token-text"},
      {"authentication_type=instance_principal\ndelegation_token_file=~/empty-obo\n", "unknown_auth_type",
       std::nullopt},
      {"authentication_type=instance_principal\ndelegation_token_file=~/missing\n", "unknown_auth_type", std::nullopt},
      {"delegation_token_file=~/obo\n", "user_principal", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    Result<AuthConfig> config = FromProfile(c.body)->AuthType();
    ASSERT_THAT(config, IsOk());
    EXPECT_EQ(config->auth_type, c.want_type);
    // Every result, including the fallbacks, is marked as coming from the config file.
    EXPECT_TRUE(config->is_from_config_file);
    EXPECT_EQ(config->obo_token, c.want_token);
  }
}

// Both "pass_phrase" and "passphrase" supply the key password. A password given to the provider
// overrides the file's. The last row's empty prefix matches any text, so it only requires some
// error when the provider's wrong password overrides the right one in the file.
TEST_F(FileConfigurationProviderTest, PrivateKeyErrorsAndPasswords) {
  Write("plain.pem", Fixture("key_pkcs1.pem"));
  Write("locked.pem", Fixture("key_legacy_encrypted.pem"));
  const struct {
    const char* body;
    const char* provider_password;
    const char* want_error;  // Null: the key is read.
  } kCases[] = {
      {"tenancy=t\n", "", "key file path configuration is missing from file"},
      {"key_file=~/none.pem\n", "", "can not read PrivateKey  from configuration file due to: open "},
      {"key_file=~/plain.pem\n", "", nullptr},
      {"key_file=~/locked.pem\n", "", "private key password is required for encrypted private keys"},
      {"key_file=~/locked.pem\npass_phrase=secret\n", "", nullptr},
      {"key_file=~/locked.pem\npassphrase=wrong\n", "secret", nullptr},  // The provider's own password wins.
      {"key_file=~/locked.pem\npassphrase=secret\n", "wrong", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    Result<std::shared_ptr<const signer::RsaPrivateKey>> key =
        FromProfile(c.body, c.provider_password)->PrivateRSAKey();
    // A null expectation means the key must parse; otherwise the error only has to start with the
    // given text.
    if (c.want_error == nullptr) {
      EXPECT_THAT(key, IsOk());
    } else {
      EXPECT_THAT(key, HasError(StartsWith(c.want_error)));
    }
  }
}

// The process's peak resident memory so far, in KiB.
long PeakRssKiB() {
  // Zero-initialised, so a failed getrusage leaves the peak at 0 instead of garbage.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // The peak is a high-water mark, so a difference of two readings shows only growth past the
  // earlier peak.
  return usage.ru_maxrss;
}

// A key file that is not a key file is refused by what it is, before it is read whole: a clear
// error naming the path, and no growth of the process.
TEST_F(FileConfigurationProviderTest, KeyFileThatIsNoFileIsRefusedUnread) {
  const std::string garbage = (home.path() / "garbage.pem").string();
  {
    std::ofstream out(garbage, std::ios::binary);  // Written in pieces: the test itself stays small.
    const std::string chunk(4096, '\x5a');
    // (5 << 20) / 4096 = 1280 chunks of 4096 bytes, which makes exactly 5 MiB of filler.
    for (int i = 0; i < (5 << 20) / 4096; ++i) out << chunk;
  }
  // Each row covers one refusal: a directory, a device that is not a regular file, and a regular
  // file above the 1048576-byte cap. The reason is appended to the usual PrivateKey wrapper.
  const struct {
    const char* name;
    std::string path;
    std::string reason;
  } kCases[] = {
      {"directory", home.path().string(), "read " + home.path().string() + ": is a directory"},
      {"device that never ends", "/dev/zero", "read /dev/zero: not a regular file"},
      {"5 MiB of garbage", garbage, "read " + garbage + ": file is larger than 1048576 bytes"},
  };
  // Taken after the garbage file is written, so only the provider's reads count toward growth.
  const long peak_before = PeakRssKiB();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(FromProfile("key_file=" + c.path + "\n")->PrivateRSAKey(),
                HasError("can not read PrivateKey  from configuration file due to: " + c.reason));
  }
  // Below the 5 MiB file, so reading it whole fails the test; above the shadow memory and quarantine
  // a sanitizer build adds to any run.
  EXPECT_LT(PeakRssKiB() - peak_before, 4096) << "reading the key files grew the process";
}

}  // namespace
}  // namespace senlo::common::configprovider
