/*
 * Tests the ASCII-only case helpers and ReadSwitch, which reads an optional boolean from an
 * environment. Bytes other than ASCII letters are never folded.
 */
#include "platform/ascii.h"

#include <gtest/gtest.h>

#include "platform/env.h"
#include "tests/testing/fake_env.h"

namespace senlo::platform {
namespace {

TEST(AsciiTest, ToLowerChangesOnlyAsciiCapitals) {
  const struct {
    std::string_view in, want;
  } kCases[] = {{"", ""}, {"Content-Length", "content-length"}, {"ÄBC", "Äbc"}, {"a1_Z[@`", "a1_z[@`"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ToLower(c.in), c.want);
  }
}

TEST(AsciiTest, EqualFoldIgnoresOnlyAsciiCase) {
  const struct {
    std::string_view a, b;
    bool want;
  } kCases[] = {
      {"Content-Type", "content-type", true},
      {"HOST", "host", true},
      {"", "", true},
      {"host", "hosts", false},
      {"@", "`", false},
      {"[", "{", false},
      {"Ä", "ä", false},  // Multi-byte letters compare as bytes.
  };
  // Each pair is checked in both orders, so any asymmetry shows up.
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.a) + " ~ " + std::string(c.b));
    EXPECT_EQ(EqualFold(c.a, c.b), c.want);
    EXPECT_EQ(EqualFold(c.b, c.a), c.want);
  }
}

TEST(ReadSwitchTest, TrueAndFalseInAnyCaseElseNothing) {
  const struct {
    const char* value;  // Null: unset.
    std::optional<bool> want;
  } kCases[] = {{nullptr, std::nullopt}, {"", std::nullopt},      {"true", true},         {"TRUE", true},
                {"tRuE", true},          {"false", false},        {"False", false},       {"1", std::nullopt},
                {"yes", std::nullopt},   {" true", std::nullopt}, {"truee", std::nullopt}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value ? c.value : "<unset>");
    // A fresh FakeEnv per case keeps earlier values from leaking into later cases.
    testing::FakeEnv env;
    if (c.value) env.Set("SWITCH", c.value);
    EXPECT_EQ(ReadSwitch(env, "SWITCH"), c.want);
  }
}

}  // namespace
}  // namespace senlo::platform
