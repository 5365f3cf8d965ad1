#pragma once

// JSON string literals as the wire form and every JSON log line write them: quotes and
// backslashes escaped, control characters as \u00XX, "<", ">", "&", U+2028 and U+2029 escaped,
// invalid UTF-8 replaced by \ufffd.

#include <string>
#include <string_view>

namespace senlo::gofmt {

void AppendJsonString(std::string& out, std::string_view text);

}  // namespace senlo::gofmt
