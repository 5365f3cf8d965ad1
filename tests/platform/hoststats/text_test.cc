/*
 * Checks the text helpers. ParseUint64 takes only plain decimal digits that fit 64 bits and quotes
 * the text when it fails. ParseNonNegativeDouble takes only finite, non-negative numbers. Fields
 * splits at white space, and Lines splits at newlines, with a choice of keeping or dropping an
 * unterminated tail.
 */
#include "platform/hoststats/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tests/testing/matchers.h"

namespace senlo::hoststats {
namespace {

using ::testing::ElementsAre;
using testing::HasError;
using testing::IsOkAndHolds;

// The boundary pair is 2^64−1, which parses, and one more, which is out of range. Leading zeros
// are accepted ("007" gives 7), while signs, spaces, a hex prefix, a fraction and trailing letters
// are all invalid syntax.
TEST(ParseUint64Test, AcceptsOnlyPlainDecimalsThatFit) {
  const struct {
    const char* text;
    std::optional<uint64_t> want;
    const char* error;
  } kCases[] = {
      {"0", 0, nullptr},
      {"007", 7, nullptr},
      {"18446744073709551615", std::numeric_limits<uint64_t>::max(), nullptr},
      {"18446744073709551616", std::nullopt, "parsing \"18446744073709551616\": value out of range"},
      {"99999999999999999999999999", std::nullopt, "value out of range"},
      {"", std::nullopt, "parsing \"\": invalid syntax"},
      {"-1", std::nullopt, "invalid syntax"},
      {"+1", std::nullopt, "invalid syntax"},
      {" 1", std::nullopt, "invalid syntax"},
      {"1 ", std::nullopt, "invalid syntax"},
      {"0x10", std::nullopt, "invalid syntax"},
      {"12a", std::nullopt, "parsing \"12a\": invalid syntax"},
      {"1.5", std::nullopt, "invalid syntax"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // Cases with a wanted value must parse to it, and the rest must fail with a message that
    // contains their error text.
    if (c.want) {
      EXPECT_THAT(ParseUint64(c.text), IsOkAndHolds(*c.want));
    } else {
      EXPECT_THAT(ParseUint64(c.text), HasError(::testing::HasSubstr(c.error)));
    }
  }
}

// A 500-character input must give a message under 100 characters, so the quoted text is cut short.
TEST(ParseUint64Test, CutsLongGarbageInTheMessage) {
  const std::string garbage(500, 'x');
  Result<uint64_t> parsed = ParseUint64(garbage);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_LT(parsed.error().Message().size(), 100u);
}

TEST(ParseNonNegativeDoubleTest, RejectsWhatIsNotALoadFigure) {
  EXPECT_THAT(ParseNonNegativeDouble("0.52"), IsOkAndHolds(0.52));
  EXPECT_THAT(ParseNonNegativeDouble("12"), IsOkAndHolds(12.0));
  // "1e400" overflows a double to infinity, so it is rejected together with nan and inf. "-0.5" is
  // rejected for being negative, and "0.5x" for its trailing letter.
  for (const char* text : {"", "nan", "inf", "-0.5", "1e400", "0.5x", "abc"}) {
    SCOPED_TRACE(text);
    EXPECT_THAT(ParseNonNegativeDouble(text), HasError(::testing::HasSubstr("invalid syntax")));
  }
}

// Collects each field into an owned string until Next returns nothing.
std::vector<std::string> AllFields(std::string_view line) {
  std::vector<std::string> out;
  Fields fields(line);
  while (auto field = fields.Next()) out.emplace_back(*field);
  return out;
}

TEST(FieldsTest, SplitsAtRunsOfWhiteSpace) {
  // Tabs and the carriage return count as white space, and runs of it separate only one field
  // boundary.
  EXPECT_THAT(AllFields("  8   0 sda\t1 \r"), ElementsAre("8", "0", "sda", "1"));
  EXPECT_THAT(AllFields(""), ElementsAre());
  EXPECT_THAT(AllFields(" \t "), ElementsAre());
}

// Both methods keep the empty line between "a" and "b". Only Next also yields the final "c", which
// no newline follows.
TEST(LinesTest, NextKeepsAnUnterminatedTailNextTerminatedDropsIt) {
  std::vector<std::string> all, terminated;
  Lines a("a\n\nb\nc");
  while (auto line = a.Next()) all.emplace_back(*line);
  Lines b("a\n\nb\nc");
  while (auto line = b.NextTerminated()) terminated.emplace_back(*line);
  EXPECT_THAT(all, ElementsAre("a", "", "b", "c"));
  EXPECT_THAT(terminated, ElementsAre("a", "", "b"));
}

}  // namespace
}  // namespace senlo::hoststats
