/*
 * Table-driven checks that CleanPath simplifies paths by text alone, and that ProcPath roots a
 * proc path at HOST_PROC, falling back to /proc when the variable is unset or empty.
 */
#include "platform/hoststats/path.h"

#include <gtest/gtest.h>

#include "tests/testing/fake_env.h"

namespace senlo::hoststats {
namespace {

// The less obvious cases: ".." at the root stays at the root ("/../x" gives "/x"), and a leading
// ".." with nothing before it to cancel is kept ("../a/.." gives ".."). A path that cancels to
// nothing, empty or not, gives ".".
TEST(CleanPathTest, Table) {
  const struct {
    const char* in;
    const char* want;
  } kCases[] = {
      {"/host/proc//vmstat", "/host/proc/vmstat"},
      {"/proc/", "/proc"},
      {"a/./b/../c", "a/c"},
      {"/../x", "/x"},
      {"../a/..", ".."},
      {"", "."},
      {"/", "/"},
      {"a/..", "."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanPath(c.in), c.want);
  }
}

TEST(EnvPathTest, FallsBackWhenUnsetOrEmptyAndJoinsCleanly) {
  const struct {
    std::optional<std::string> host_proc;
    const char* want;
  } kCases[] = {
      {std::nullopt, "/proc/net/dev"},
      {"", "/proc/net/dev"},
      {"/host/proc/", "/host/proc/net/dev"},
      {"relative/./proc", "relative/proc/net/dev"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.host_proc.value_or("<unset>"));
    // A fresh FakeEnv for each case keeps one case's variable from leaking into the next. A case
    // with no value never sets HOST_PROC at all, which is distinct from setting it to "".
    testing::FakeEnv env;
    if (c.host_proc) env.Set("HOST_PROC", *c.host_proc);
    // The elements are joined under the root and the result is cleaned, so "/host/proc/" plus net
    // and dev gives one slash between parts. A relative root stays relative.
    EXPECT_EQ(ProcPath(env, {"net", "dev"}), c.want);
  }
  testing::FakeEnv env{{"HOST_PROC", "/host/proc/"}};
  EXPECT_EQ(ProcPath(env), "/host/proc/");  // No elements: the value as it is.
}

}  // namespace
}  // namespace senlo::hoststats
