#pragma once

// JSON bodies of records. Encoding writes object keys in ascending byte order at every level,
// leaves out absent optional fields (mandatory "false"), writes absent mandatory pointers as
// null and fails on absent mandatory lists and maps with the nested "can not omit nil
// fields..." messages. Decoding ignores unknown keys and matches keys exactly, then without
// regard to case.

#include <string>
#include <string_view>

#include "platform/error.h"
#include "sdk/common/marshal/record.h"

namespace senlo::common::marshal {

// Appends the JSON of `value` to `out`; on failure `out` holds a partial text.
[[nodiscard]] Result<void> AppendJsonBody(std::string& out, const TypeOps& type, const void* value);
template <class T>
[[nodiscard]] Result<std::string> EncodeJsonBody(const T& value) {
  std::string out;
  if (Result<void> ok = AppendJsonBody(out, kTypeOps<T>, &value); !ok) return std::unexpected(std::move(ok.error()));
  return out;
}

// Decodes `text` into `value`; on failure `value` may be partly filled.
[[nodiscard]] Result<void> DecodeJson(std::string_view text, const TypeOps& type, void* value);
template <class T>
[[nodiscard]] Result<void> DecodeJson(std::string_view text, T& value) {
  return DecodeJson(text, kTypeOps<T>, &value);
}

// Go's strconv.ParseBool spellings: "1", "t", "T", "TRUE", "true", "True" and the false ones.
[[nodiscard]] Result<bool> ParseBoolText(std::string_view text);

}  // namespace senlo::common::marshal
