/*
 * Checks the version string and the client version, which is the product token, a slash and that
 * version.
 */
#include "sdk/common/version/version.h"

#include <gtest/gtest.h>

namespace senlo::common::version {
namespace {

TEST(VersionTest, IdentifiesTheLibrary) {
  EXPECT_EQ(Version(), "65.93.2");
  EXPECT_EQ(ClientVersion(), std::string(kProductToken) + "/65.93.2");
}

}  // namespace
}  // namespace senlo::common::version
