/*
 * Checks HeaderMap, which stores headers under canonical names so lookups ignore case. Add appends
 * a value, Set replaces every value of a name, and entries keep the order in which names first
 * appeared. Get returns the first value, or an empty string for an absent name.
 */
#include "sdk/common/http/header_map.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace senlo::common::http {
namespace {

using ::testing::ElementsAre;

TEST(HeaderMapTest, NamesAreCanonicalAndCaseInsensitive) {
  HeaderMap h;
  h.Set("vym-request-id", "a");
  h.Add("VYM-REQUEST-ID", "b");
  h.Add("content-TYPE", "application/json");
  // Size counts distinct names, not values: two values under one name plus Content-Type make 2.
  ASSERT_EQ(h.Size(), 2u);
  EXPECT_EQ(h.Entries()[0].name, "Vym-Request-Id");
  EXPECT_EQ(h.Entries()[1].name, "Content-Type");
  EXPECT_EQ(h.Get("Vym-Request-Id"), "a");
  EXPECT_THAT(*h.Values("vym-request-id"), ElementsAre("a", "b"));
  h.Set("Vym-request-id", "c");
  // Set drops both earlier values and leaves only "c".
  EXPECT_THAT(*h.Values("vym-request-id"), ElementsAre("c"));
  h.Del("CONTENT-type");
  EXPECT_FALSE(h.Has("content-type"));
  EXPECT_EQ(h.Get("content-type"), "");
}

// The first letter and each letter after '-' become upper case and the rest lower case. A name
// holding a character such as a space or a parenthesis is returned untouched.
TEST(HeaderMapTest, CanonicalKey) {
  const struct {
    const char* in;
    const char* want;
  } kCases[] = {
      {"content-length", "Content-Length"},
      {"X-CONTENT-SHA256", "X-Content-Sha256"},
      {"(request-target)", "(request-target)"},
      {"a b", "a b"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CanonicalHeaderKey(c.in), c.want);
  }
}

// Surrounding spaces and tabs are ignored, and only decimal digits are accepted. Signs, hex, inner
// spaces and anything past INT64_MAX give -1.
TEST(HeaderMapTest, ContentLengthIsDigitsOnly) {
  const struct {
    const char* text;
    int64_t want;
  } kCases[] = {
      {"0", 0},     {"1234", 1234}, {" 12\t", 12}, {"9223372036854775807", INT64_MAX},
      {"", -1},     {"  ", -1},     {"12abc", -1}, {"12 34", -1},
      {"0x10", -1}, {"-1", -1},     {"+5", -1},    {"9223372036854775808", -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseContentLength(c.text), c.want);
  }
}

}  // namespace
}  // namespace senlo::common::http
