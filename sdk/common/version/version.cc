/*
 * Builds the version text and the client-version text once, on first use. Each is kept on a heap
 * object that is never freed, so the returned references stay valid through static destruction.
 */
#include "sdk/common/version/version.h"

namespace senlo::common::version {
namespace {

constexpr std::string_view kMajor = "65";
constexpr std::string_view kMinor = "93";
constexpr std::string_view kPatch = "2";

}  // namespace

const std::string& Version() {
  static const std::string* const version =
      new std::string(std::string(kMajor) + "." + std::string(kMinor) + "." + std::string(kPatch));
  return *version;
}

const std::string& ClientVersion() {
  static const std::string* const client = new std::string(std::string(kProductToken) + "/" + Version());
  return *client;
}

}  // namespace senlo::common::version
