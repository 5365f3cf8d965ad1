#include "sdk/common/configprovider/config_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/testing/matchers.h"

namespace senlo::common::configprovider {
namespace {

using ::senlo::testing::HasError;
using ::senlo::testing::IsOk;

constexpr char kDocs[] =
    "\nFor more info about config file and how to get required information, see "
    "https://docs.tarvin-cloud.example/iaas/Content/API/Concepts/sdkconfig.htm";

TEST(ConfigFileTest, ReadsTheNamedProfile) {
  constexpr char kFile[] =
      "# a comment line\n"
      "[DEFAULT]\n"
      "user=u-default\n"
      "tenancy=t-default\n"
      "\n"
      "[dev]\n"
      "  USER =  u-dev  \n"
      "\tFingerprint\t=\tf:1=ignored\n"
      "key_file = ~/.kiv/key.pem\r\n"
      "tenancy = t-dev\n"
      "region = xq-alder-1\n"
      "pass_phrase = words\n"
      "security_token_file = ~/token\n"
      "delegation_token_file = /d\n"
      "authentication_type = instance_principal\n"
      "unknown = value\n"
      "tenancy = t-dev-later\n"
      "no equals sign here\n"
      "[other]\n"
      "user = u-other\n";
  Result<ConfigFileInfo> info = ParseConfigFile(kFile, "dev");
  ASSERT_THAT(info, IsOk());
  EXPECT_EQ(info->user_huid, "u-dev");
  EXPECT_EQ(info->fingerprint, "f:1");
  EXPECT_EQ(info->key_file_path, "~/.kiv/key.pem");
  EXPECT_EQ(info->tenancy_huid, "t-dev-later");
  EXPECT_EQ(info->region, "xq-alder-1");
  EXPECT_EQ(info->passphrase, "words");
  EXPECT_EQ(info->security_token_file_path, "~/token");
  EXPECT_EQ(info->delegation_token_file_path, "/d");
  EXPECT_EQ(info->authentication_type, "instance_principal");
  EXPECT_EQ(info->present, 511u);
}

TEST(ConfigFileTest, PresenceFlags) {
  const struct {
    const char* body;
    uint32_t want;
  } kCases[] = {
      {"tenancy=t", kConfigTenancy},
      {"user=", kConfigUser},
      {"fingerprint = ", kConfigFingerprint},
      {"region=r", kConfigRegion},
      {"key_file=k", kConfigKeyFile},
      {"passphrase=", kConfigPassphrase},
      {"pass_phrase=p", kConfigPassphrase},
      {"security_token_file=s", kConfigSecurityTokenFile},
      {"delegation_token_file=d", kConfigDelegationTokenFile},
      {"authentication_type=a", kConfigAuthenticationType},
      {"# user = commented", 0},
      {"user", 0},
      {"tenancy=t\nuser=u", kConfigTenancy | kConfigUser},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    Result<ConfigFileInfo> info = ParseConfigFile(std::string("[p]\n") + c.body + "\n", "p");
    ASSERT_THAT(info, IsOk());
    EXPECT_EQ(info->present, c.want);
  }
}

TEST(ConfigFileTest, ProfileHeaders) {
  const struct {
    const char* file;
    const char* profile;
    const char* want_user;  // Null: the profile is not found.
  } kCases[] = {
      {"[DEFAULT]\nuser=a\n", "DEFAULT", "a"},
      {"[DEFAULT]\nuser=a\n", "default", nullptr},  // Names compare exactly.
      {"[ DEFAULT ]\nuser=a\n", "DEFAULT", nullptr},
      {"  [DEFAULT]\nuser=a\n", "DEFAULT", nullptr},            // A header starts the line.
      {"[DEFAULT] # note]\nuser=a\n", "DEFAULT] # note", "a"},  // Up to the last "]".
      {"[DEFAULT]\r\nuser=a\r\n", "DEFAULT", "a"},
      {"[DEFAULT]\nuser=a\n[DEFAULT]\nuser=b\n", "DEFAULT", "a"},  // The first one only.
      {"user=top\n[p]\n", "p", ""},
      {"[]\nuser=e\n", "", "e"},
      {"[DEFAULT\nuser=a\n", "DEFAULT", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    Result<ConfigFileInfo> info = ParseConfigFile(c.file, c.profile);
    if (c.want_user == nullptr) {
      EXPECT_THAT(info, HasError(std::string("configuration file did not contain profile: ") + c.profile + kDocs));
    } else {
      ASSERT_THAT(info, IsOk());
      EXPECT_EQ(info->user_huid, c.want_user);
    }
  }
}

TEST(ConfigFileTest, EmptyContent) {
  EXPECT_THAT(ParseConfigFile("", "DEFAULT"), HasError(std::string("configuration file content is empty") + kDocs));
}

}  // namespace
}  // namespace senlo::common::configprovider
