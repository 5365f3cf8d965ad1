#pragma once

// Letter case of ASCII text, as protocols compare it: header names, schemes, switches, enum
// texts. Bytes outside A-Z are left as they are, so UTF-8 passes through unchanged.
//
//   if (platform::EqualFold(name, "Content-Length")) ...
//   const std::string mode = platform::ToLower(env.Get("KIV_SDK_LOG_OUTPUT_MODE"));

#include <string>
#include <string_view>

namespace senlo::platform {

// `text` with A-Z turned into a-z.
std::string ToLower(std::string_view text);

// Whether `a` and `b` are equal when A-Z and a-z are taken as the same.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace senlo::platform
