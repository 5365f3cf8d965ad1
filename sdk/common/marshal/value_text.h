#pragma once

// Scalar values as header, query and path texts, and back.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "sdk/common/marshal/record.h"

namespace senlo::common::marshal {

// Follows an optional ("can not marshal a nil pointer" when absent); times in RFC 3339, dates as
// "2006-01-02", floats in their shortest plain decimal form. Other types fail naming the field.
[[nodiscard]] Result<std::string> ValueToText(const TypeOps& type, const void* value, std::string_view field_name);

// Reads `text` into a scalar (or an optional of one) as a response header gives it. Fails with
// the parser's message (`strconv.ParseInt: parsing "abc": invalid syntax`), or "value for kind:
// %s not supported". On failure a scalar keeps its value and an optional is left absent.
[[nodiscard]] Result<void> TextToValue(std::string_view text, const TypeOps& type, void* value,
                                       std::string_view field_name);

// Decimal integers with an optional sign, as strconv.ParseInt(text, 10, 64).
[[nodiscard]] Result<void> ParseInt64(std::string_view text, int64_t& out);

}  // namespace senlo::common::marshal
