#pragma once

// The API-key configuration file: profiles of "key = value" lines.
//
//   [DEFAULT]
//   user = vym1.user.aaa
//   fingerprint = 12:34:56
//   key_file = ~/.kiv/key.pem
//   tenancy = vym1.tenancy.bbb
//   region = xq-alder-1
//
// A profile starts at a line that begins "[" and has a later "]"; its name is the text between
// the "[" and the last "]". Within the profile only lines holding "=" count: the key is the text
// before the first "=", trimmed and lower-cased; the value the text up to the second "=" (or the
// end), trimmed. A later line overrides an earlier one; unknown keys are ignored. Only the first
// profile of a name is read.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace senlo::common::configprovider {

// Which keys a profile had, whatever their values.
enum ConfigKey : uint32_t {
  kConfigTenancy = 1,
  kConfigUser = 2,
  kConfigFingerprint = 4,
  kConfigRegion = 8,
  kConfigKeyFile = 16,
  kConfigPassphrase = 32,
  kConfigSecurityTokenFile = 64,
  kConfigDelegationTokenFile = 128,
  kConfigAuthenticationType = 256,
};

struct ConfigFileInfo {
  std::string user_huid;
  std::string fingerprint;
  std::string key_file_path;
  std::string tenancy_huid;
  std::string region;
  std::string passphrase;
  std::string security_token_file_path;
  std::string delegation_token_file_path;
  std::string authentication_type;
  uint32_t present = 0;  // ConfigKey bits.

  bool Has(ConfigKey key) const { return (present & key) != 0; }
};

// The page the configuration-file errors point to.
inline constexpr std::string_view kConfigFileDocumentation =
    "https://docs.tarvin-cloud.example/iaas/Content/API/Concepts/sdkconfig.htm";

// An error about the configuration file itself: `message`, a line feed and a pointer to the
// documentation.
Error ConfigFileError(std::string_view message);

// The profile named `profile` of `content`. Fails on empty content and on a missing profile.
[[nodiscard]] Result<ConfigFileInfo> ParseConfigFile(std::string_view content, std::string_view profile);

}  // namespace senlo::common::configprovider
