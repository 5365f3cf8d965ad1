#pragma once

// The one way JSON is read, and the one way a value of the wrong type is worded. Every decoder
// (the response unmarshaller, the token parser, the region readers, the metadata decoder) parses
// its text with ReadJson, once, and walks the tree its own way, reporting mismatches with
// JsonTypeError:
//
//   Result<JsonValue> tree = ReadJson(body);
//   if (!tree) return Fail(std::move(tree.error()));
//   if (!tree->is_object()) return Fail(JsonTypeError(JsonKind(*tree), "RegionMetadata"));
//
// The wrapper of the JSON library: only .cc files include it.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace senlo::common::json {

// Objects keep their keys in document order, so a decoder meets them, and reports the first
// mismatch, as the document has them.
using JsonValue = nlohmann::ordered_json;

// Containers nested deeper than this are refused: the tree is walked and printed recursively.
inline constexpr int kMaxJsonDepth = 1000;

// The document in `text`. Errors: "unexpected end of JSON input" for empty or blank text;
// "invalid JSON: parse error at line 1, column 3: ..." for bad syntax or trailing text;
// "invalid JSON: " and the reader's reason for a number too large for a double;
// "invalid JSON: nested deeper than 1000 levels".
[[nodiscard]] Result<JsonValue> ReadJson(std::string_view text);

// What a type error calls `value`: "string", "bool", "number", "array", "object" or "null".
std::string_view JsonKind(const JsonValue& value);

// What a type error calls a number that does not fit an integer: "number 1.5".
std::string JsonNumberKind(const JsonValue& value);

// "json: cannot unmarshal <kind> into Go value of type <type>"; with a `field` ("Record.key"),
// "json: cannot unmarshal <kind> into Go struct field <field> of type <type>".
Error JsonTypeError(std::string_view kind, std::string_view type, std::string_view field = {});

}  // namespace senlo::common::json
