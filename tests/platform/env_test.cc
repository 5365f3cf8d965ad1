/*
 * Checks that RealEnv lays its own Set and Unset over the process environment: Lookup and Get see
 * the changes, while getenv still returns what the table held. The cases run in order on the same
 * names, so each starts from the state the one before it left.
 */
#include "platform/env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace senlo::platform {
namespace {

// Reads the process table directly, not through Env, giving nullopt when the name is absent.
std::optional<std::string> ProcessTable(const char* name) {
  const char* value = ::getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// RealEnv reads the process's table under its own changes and never writes the table, which other
// threads' getenv may be reading.
TEST(RealEnvTest, ChangesAreSeenThroughItAndLeaveTheProcessTableAlone) {
  // Fixes the starting table: STARTED present and NEW absent, so the expected table column holds
  // no matter how the process was started.
  ASSERT_EQ(::setenv("SENLO_ENV_TEST_STARTED", "from the start", 1), 0);
  ASSERT_EQ(::unsetenv("SENLO_ENV_TEST_NEW"), 0);
  const struct {
    const char* name;
    std::optional<std::string> set;  // nullopt: Unset.
    std::optional<std::string> want;
    std::optional<std::string> table;  // The process table afterwards.
  } kCases[] = {
      {"SENLO_ENV_TEST_NEW", "added", "added", std::nullopt},
      {"SENLO_ENV_TEST_NEW", "", "", std::nullopt},
      {"SENLO_ENV_TEST_NEW", std::nullopt, std::nullopt, std::nullopt},
      {"SENLO_ENV_TEST_STARTED", "replaced", "replaced", "from the start"},
      {"SENLO_ENV_TEST_STARTED", std::nullopt, std::nullopt, "from the start"},
  };
  Env& env = RealEnv();
  EXPECT_EQ(env.Lookup("SENLO_ENV_TEST_STARTED"), "from the start");
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " = " + c.set.value_or("(unset)"));
    if (c.set) {
      env.Set(c.name, *c.set);
    } else {
      env.Unset(c.name);
    }
    // Setting "" gives a present, empty value, so Lookup returns "" rather than nullopt; unsetting
    // STARTED hides it even though the table still has it.
    EXPECT_EQ(env.Lookup(c.name), c.want);
    // Get maps an absent name to "", so it cannot tell unset from empty; only Lookup can.
    EXPECT_EQ(env.Get(c.name), c.want.value_or(""));
    EXPECT_EQ(ProcessTable(c.name), c.table);
  }
}

}  // namespace
}  // namespace senlo::platform
