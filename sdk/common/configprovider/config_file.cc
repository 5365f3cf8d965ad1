/*
 * Parses API-key configuration text into a ConfigFileInfo for one named profile. ParseConfigFile
 * walks the text line by line, ProfileName spots header lines, Trim and lower-casing normalise
 * keys, and SetValue maps each known key onto its field and its ConfigKey bit. ConfigFileError
 * adds the documentation pointer to every error about the file itself.
 */
#include "sdk/common/configprovider/config_file.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "platform/ascii.h"
#include "platform/gofmt/sprintf.h"

namespace senlo::common::configprovider {
namespace {

// Strips leading and trailing white space as isspace judges it; all-space text becomes empty. The
// cast to unsigned char keeps bytes above 127 from reaching isspace as negative values.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// The name of a profile header line, or nullopt for any other line.
std::optional<std::string_view> ProfileName(std::string_view line) {
  if (!line.starts_with('[')) return std::nullopt;
  // rfind takes the last "]", so "[a]b]" names the profile "a]b" and any text after that bracket
  // is dropped.
  const size_t close = line.rfind(']');
  if (close == std::string_view::npos || close == 0) return std::nullopt;
  return line.substr(1, close - 1);
}

// Expects a key that is already lower-cased; an unknown key leaves info untouched. "passphrase"
// and "pass_phrase" share one field and one bit, so whichever line comes later wins.
void SetValue(ConfigFileInfo& info, std::string_view key, std::string_view value) {
  const struct {
    std::string_view key;
    std::string ConfigFileInfo::*field;
    ConfigKey flag;
  } kKeys[] = {
      {"user", &ConfigFileInfo::user_huid, kConfigUser},
      {"fingerprint", &ConfigFileInfo::fingerprint, kConfigFingerprint},
      {"key_file", &ConfigFileInfo::key_file_path, kConfigKeyFile},
      {"tenancy", &ConfigFileInfo::tenancy_huid, kConfigTenancy},
      {"region", &ConfigFileInfo::region, kConfigRegion},
      {"passphrase", &ConfigFileInfo::passphrase, kConfigPassphrase},
      {"pass_phrase", &ConfigFileInfo::passphrase, kConfigPassphrase},
      {"security_token_file", &ConfigFileInfo::security_token_file_path, kConfigSecurityTokenFile},
      {"delegation_token_file", &ConfigFileInfo::delegation_token_file_path, kConfigDelegationTokenFile},
      {"authentication_type", &ConfigFileInfo::authentication_type, kConfigAuthenticationType},
  };
  for (const auto& k : kKeys) {
    if (k.key != key) continue;
    info.*k.field = std::string(value);
    // The bit is set even for an empty value, which lets callers tell a key set to empty from an
    // absent one.
    info.present |= k.flag;
    return;
  }
}

}  // namespace

Error ConfigFileError(std::string_view message) {
  return Error(gofmt::Sprintf("%s\nFor more info about config file and how to get required information, see %s",
                              message, kConfigFileDocumentation));
}

Result<ConfigFileInfo> ParseConfigFile(std::string_view content, std::string_view profile) {
  if (content.empty()) return Fail(ConfigFileError("configuration file content is empty"));
  ConfigFileInfo info;
  bool found = false;
  size_t pos = 0;
  // Using <= lets a last line with no trailing line feed be read. When the content ends in a line
  // feed, the last pass sees an empty line and then pos passes size, ending the loop.
  while (pos <= content.size()) {
    size_t end = content.find('\n', pos);
    if (end == std::string_view::npos) end = content.size();
    const std::string_view line = content.substr(pos, end - pos);
    pos = end + 1;
    if (std::optional<std::string_view> name = ProfileName(line)) {
      if (found) break;  // The profile ends at the next header.
      // A header of another name keeps found false, so its lines are skipped; the first matching
      // header turns reading on.
      found = *name == profile;
      continue;
    }
    if (!found) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = platform::ToLower(Trim(line.substr(0, eq)));
    std::string_view value = line.substr(eq + 1);
    // For "key = a=b" the value is "a", since only text before a second "=" is kept.
    value = Trim(value.substr(0, value.find('=')));
    SetValue(info, key, value);
  }
  // A matching header with no lines still counts as found and yields an info whose fields are
  // empty and whose present is 0.
  if (!found) return Fail(ConfigFileError(gofmt::Sprintf("configuration file did not contain profile: %s", profile)));
  return info;
}

}  // namespace senlo::common::configprovider
