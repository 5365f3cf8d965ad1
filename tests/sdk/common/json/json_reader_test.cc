/*
 * Checks ReadJson, which parses text with nlohmann::json and prefixes its errors with "invalid
 * JSON: ". Empty or blank input gets its own message, nesting deeper than kMaxJsonDepth is
 * refused, and object keys keep document order. It also checks JsonTypeError's one message format
 * for type mismatches, built from JsonKind, the target type and an optional field path.
 */
#include "sdk/common/json/json_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/testing/matchers.h"

namespace senlo::common::json {
namespace {

using ::senlo::testing::HasError;
using ::senlo::testing::IsOk;
using ::testing::Eq;
using ::testing::StartsWith;

// Nested(3) is "[[[]]]", three levels deep.
std::string Nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Depth is counted across objects and arrays alike, so an object around kMaxJsonDepth arrays is
// one level too deep. 1e309 overflows a double, and a second top-level value is trailing input.
TEST(ReadJsonTest, ErrorsNameTheFault) {
  const struct {
    std::string text;
    ::testing::Matcher<std::string> want;
  } kCases[] = {
      {"", Eq("unexpected end of JSON input")},
      {" \t\r\n", Eq("unexpected end of JSON input")},
      {"{\"a\":", StartsWith("invalid JSON: parse error at line 1, column 6: syntax error while parsing value")},
      {"{} {}", StartsWith("invalid JSON: parse error at line 1, column 4: syntax error while parsing value - "
                           "unexpected '{'; expected end of input")},
      {"[1e309]", StartsWith("invalid JSON: [json.exception.out_of_range.406] number overflow")},
      {Nested(kMaxJsonDepth + 1), Eq("invalid JSON: nested deeper than 1000 levels")},
      {"{\"a\":" + Nested(kMaxJsonDepth) + "}", Eq("invalid JSON: nested deeper than 1000 levels")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    EXPECT_THAT(ReadJson(c.text), HasError(c.want));
  }
}

TEST(ReadJsonTest, KeepsDocumentOrderAndTheDeepestAllowedNesting) {
  Result<JsonValue> doc = ReadJson(R"({"z":1,"a":[true,null],"m":{"k":"v"}})");
  ASSERT_THAT(doc, IsOk());
  std::vector<std::string> keys;
  // items() yields keys in document order, not sorted.
  for (const auto& [key, value] : doc->items()) keys.push_back(key);
  EXPECT_THAT(keys, ::testing::ElementsAre("z", "a", "m"));
  EXPECT_EQ(doc->dump(), R"({"z":1,"a":[true,null],"m":{"k":"v"}})");

  // Exactly kMaxJsonDepth levels are accepted.
  EXPECT_THAT(ReadJson(Nested(kMaxJsonDepth)), IsOk());
}

// An empty field gives the "value of type" wording, and a field path gives the "struct field"
// wording. The JSON kind word comes from the parsed value.
TEST(JsonTypeErrorTest, OneWordingForEveryDecoder) {
  const struct {
    const char* value;
    std::string_view type, field;
    const char* want;
  } kCases[] = {
      {"[1]", "InstanceMetadata", "", "json: cannot unmarshal array into Go value of type InstanceMetadata"},
      {"5", "string", "InstanceMetadata.id",
       "json: cannot unmarshal number into Go struct field InstanceMetadata.id of type string"},
      {"true", "string", "", "json: cannot unmarshal bool into Go value of type string"},
      {"\"x\"", "int64", "R.n", "json: cannot unmarshal string into Go struct field R.n of type int64"},
      {"{}", "[]RegionMetadata", "", "json: cannot unmarshal object into Go value of type []RegionMetadata"},
      {"null", "map[string]interface {}", "",
       "json: cannot unmarshal null into Go value of type map[string]interface {}"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    Result<JsonValue> value = ReadJson(c.value);
    ASSERT_THAT(value, IsOk());
    EXPECT_EQ(JsonTypeError(JsonKind(*value), c.type, c.field).Message(), c.want);
  }
  Result<JsonValue> number = ReadJson("1.5");
  ASSERT_THAT(number, IsOk());
  // JsonNumberKind includes the number's text after "number".
  EXPECT_EQ(JsonNumberKind(*number), "number 1.5");
}

}  // namespace
}  // namespace senlo::common::json
