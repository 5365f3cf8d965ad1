/*
 * Tests String for PluginState: values 0 to 4 have names, and any other value, negatives included,
 * prints as "unknown state: " plus the number.
 */
#include "agent/common/health/plugin_state.h"

#include <gtest/gtest.h>

namespace senlo::health {
namespace {

TEST(PluginStateTest, Texts) {
  const struct {
    int value;
    std::string text;
  } kCases[] = {
      {0, "notStarted"},         {1, "running"}, {2, "stopped"}, {3, "exited"}, {4, "unknown"}, {5, "unknown state: 5"},
      {-1, "unknown state: -1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(String(static_cast<PluginState>(c.value)), c.text);
  }
}

}  // namespace
}  // namespace senlo::health
