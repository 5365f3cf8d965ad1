/*
 * Checks the JSON append helpers for strings, 64- and 32-bit floats and integers, some against
 * vectors in the formats.json fixture. Each helper appends to the caller's string, and the float
 * helpers return an error without writing anything for NaN or infinities.
 */
#include "sdk/common/json/json_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <nlohmann/json.hpp>

#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

namespace senlo::common::json {
namespace {

using ::senlo::testing::HasError;

const nlohmann::json& Vectors(std::string_view section) {
  // Parsed on the first call and held in a heap object that is never freed, so every later call
  // reuses it and it is never destroyed at exit.
  static const nlohmann::json* const all =
      new nlohmann::json(nlohmann::json::parse(testing::ReadFileOrEmpty(testing::FixturesDir() / "formats.json")));
  // at() throws when a section is absent, which fails the test that asked for it.
  return all->at(std::string(section));
}

// Pairs of hex digits become bytes; a lone trailing digit is ignored.
std::string FromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

TEST(JsonWriterTest, StringVectors) {
  for (const auto& v : Vectors("json_string")) {
    const std::string want = v["json"];
    SCOPED_TRACE(want);
    std::string out;
    AppendJsonString(out, FromHex(v["in_hex"].get<std::string>()));
    EXPECT_EQ(out, want);
  }
}

TEST(JsonWriterTest, MoreStrings) {
  const struct {
    std::string_view in;
    const char* want;
  } kCases[] = {{std::string_view("\b\f\r\x7f\0", 5), R"("\b\f\r)"
                                                      "\x7f"
                                                      R"(\u0000")"},
                {"", R"("")"},
                {"plain text", R"("plain text")"},
                {"\xe2\x82", R"("\ufffd\ufffd")"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    std::string out;
    AppendJsonString(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

TEST(JsonWriterTest, Float64Vectors) {
  for (const auto& v : Vectors("json_float64")) {
    const std::string want = v["json"];
    SCOPED_TRACE(want);
    // The vector gives the double's bit pattern in hex, so bit_cast rebuilds the exact value with
    // no decimal rounding.
    const double value = std::bit_cast<double>(std::stoull(v["bits"].get<std::string>(), nullptr, 16));
    std::string out;
    ASSERT_TRUE(AppendJsonFloat64(out, value).has_value());
    EXPECT_EQ(out, want);
  }
}

// The digits are the shortest that round-trip as a float, so 0.1f prints "0.1" and not its longer
// double expansion. Exponents are written as e-7 and e+38.
TEST(JsonWriterTest, Float32UsesItsOwnShortestDigits) {
  const struct {
    float in;
    const char* want;
  } kCases[] = {
      {0.1f, "0.1"}, {1e-7f, "1e-7"}, {3.4028235e38f, "3.4028235e+38"}, {16777216.0f, "16777216"}, {-2.5f, "-2.5"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    std::string out;
    ASSERT_TRUE(AppendJsonFloat32(out, c.in).has_value());
    EXPECT_EQ(out, c.want);
  }
}

TEST(JsonWriterTest, NonFiniteFloatsAreErrors) {
  std::string out = "x";
  EXPECT_THAT(AppendJsonFloat64(out, std::numeric_limits<double>::quiet_NaN()),
              HasError("json: unsupported value: NaN"));
  EXPECT_THAT(AppendJsonFloat64(out, std::numeric_limits<double>::infinity()),
              HasError("json: unsupported value: +Inf"));
  EXPECT_THAT(AppendJsonFloat32(out, -std::numeric_limits<float>::infinity()),
              HasError("json: unsupported value: -Inf"));
  // None of the failed calls wrote to the output.
  EXPECT_EQ(out, "x");
}

TEST(JsonWriterTest, Integers) {
  std::string out;
  // The extreme values check that negation and the full unsigned range print without overflow.
  AppendJsonInt(out, std::numeric_limits<int64_t>::min());
  out += ',';
  AppendJsonUint(out, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(out, "-9223372036854775808,18446744073709551615");
}

}  // namespace
}  // namespace senlo::common::json
