#pragma once

// The reason phrase of an HTTP status code, for status lines that carry none (HTTP/2):
// StatusText(404) is "Not Found"; empty for a code it does not know.

#include <string_view>

namespace senlo::common::http {

std::string_view StatusText(int code);

}  // namespace senlo::common::http
