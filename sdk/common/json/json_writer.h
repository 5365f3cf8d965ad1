#pragma once

// The bytes of the JSON we send. Appends to a caller's buffer so a request body is built with
// no allocation beyond the buffer's growth.
//
// Texts: '"' and '\' escaped, control characters as \n \r \t \b \f or \u00XX, '<' '>' '&' as
// \u003c \u003e \u0026, U+2028 and U+2029 as \u2028 \u2029, invalid UTF-8 as \ufffd.
// Floats: the shortest text that reads back to the same value; plain decimal from 1e-6 to
// below 1e21, exponent form outside ("1e-7", "1e+21"); NaN and infinities are an error.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/gofmt/json_string.h"

namespace senlo::common::json {

using gofmt::AppendJsonString;
void AppendJsonInt(std::string& out, int64_t value);
void AppendJsonUint(std::string& out, uint64_t value);
// Fails with "json: unsupported value: NaN" (or +Inf, -Inf) and appends nothing.
[[nodiscard]] Result<void> AppendJsonFloat64(std::string& out, double value);
// The shortest text of the 32-bit value.
[[nodiscard]] Result<void> AppendJsonFloat32(std::string& out, float value);

}  // namespace senlo::common::json
