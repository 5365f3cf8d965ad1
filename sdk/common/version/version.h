#pragma once

// The client library's identity: its product token and version, as sent in the user agent,
// the client-information header and the client version of service failures.

#include <string>
#include <string_view>

namespace senlo::common::version {

// The fixed text naming the client library.
inline constexpr std::string_view kProductToken = "Tarvin-Kiv-Sdk-Cpp";

// The library version, "65.93.2".
const std::string& Version();

// kProductToken, "/", Version(): "Tarvin-Kiv-Sdk-Cpp/65.93.2".
const std::string& ClientVersion();

}  // namespace senlo::common::version
