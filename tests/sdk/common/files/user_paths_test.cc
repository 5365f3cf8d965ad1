/*
 * Checks CleanPath, which normalises a path by text alone, and ExpandPath, which replaces a
 * leading "~" with the given home and then cleans the result.
 */
#include "sdk/common/files/user_paths.h"

#include <gtest/gtest.h>

namespace senlo::common::files {
namespace {

// Empty input and "./" become ".". Repeated and trailing slashes collapse. A ".." at the root is
// dropped, but leading ".." on a relative path is kept. "~" is an ordinary element.
TEST(CleanPathTest, Table) {
  const struct {
    const char* in;
    const char* want;
  } kCases[] = {
      {"", "."},         {"a/b", "a/b"},
      {"a//b/", "a/b"},  {"/a/./b/../c", "/a/c"},
      {"/../x", "/x"},   {"../../x", "../../x"},
      {"a/../..", ".."}, {"./", "."},
      {"/", "/"},        {"~//.kiv/config", "~/.kiv/config"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanPath(c.in), c.want);
  }
}

// Only a bare "~" or a "~/" prefix is expanded; "~other" and an inner "~" stay literal. Results
// are cleaned, so "~/" loses its trailing slash.
TEST(ExpandPathTest, Table) {
  const struct {
    const char* in;
    const char* want;
  } kCases[] = {
      {"~/.kiv/config", "/home/u/.kiv/config"},
      {"~", "/home/u"},
      {"~/", "/home/u"},
      {"~//a/../key.pem", "/home/u/key.pem"},
      {"~other/key.pem", "~other/key.pem"},
      {"/etc/../etc/key.pem", "/etc/key.pem"},
      {"rel/./key.pem", "rel/key.pem"},
      {"a/~/b", "a/~/b"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ExpandPath(c.in, "/home/u"), c.want);
  }
}

}  // namespace
}  // namespace senlo::common::files
