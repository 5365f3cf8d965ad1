/*
 * Tests the plugin socket settings written into the environment. The socket group is snap_daemon
 * when the snap marker path exists, and tarvin-cloud-agent when it is absent or cannot be
 * examined. A nonempty preset is kept. SetSocketTempDir also replaces TMPDIR.
 */
#include "agent/common/control/socket.h"

#include <gtest/gtest.h>

#include "tests/testing/captured_log.h"
#include "tests/testing/fake_env.h"
#include "tests/testing/temp_dir.h"

namespace senlo::control {
namespace {

using ::senlo::testing::CapturedLog;
using ::senlo::testing::FakeEnv;
using ::senlo::testing::TempDir;

TEST(SetPluginUnixSocketGroupTest, ChoosesOrKeepsTheGroup) {
  TempDir dir;
  const std::filesystem::path snap = dir.path();
  const std::filesystem::path no_snap = dir.path() / "absent";
  // A path below a regular file cannot exist, so examining it fails, and that counts as no snap.
  const std::filesystem::path unexaminable = dir.WriteFile("file", "") / "below-a-file";
  const struct {
    std::string name;
    std::optional<std::string> preset;
    std::filesystem::path marker;
    std::string want;
  } kCases[] = {
      {"unset, snap", std::nullopt, snap, "snap_daemon"},
      {"unset, no snap", std::nullopt, no_snap, "tarvin-cloud-agent"},
      {"empty, snap", "", snap, "snap_daemon"},
      {"marker cannot be examined", std::nullopt, unexaminable, "tarvin-cloud-agent"},
      {"preset kept", "wheel", snap, "wheel"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeEnv env;
    if (c.preset) env.Set("PLUGIN_UNIX_SOCKET_GROUP", *c.preset);
    CapturedLog log;
    SetPluginUnixSocketGroup(env, c.marker);
    EXPECT_EQ(env.Lookup("PLUGIN_UNIX_SOCKET_GROUP"), c.want);
    // The chosen group is logged even when the preset is kept. An empty preset counts as unset.
    EXPECT_EQ(log.Text(), "setting UnixSocketGroup as " + c.want + "\n");
  }
}

TEST(SetSocketTempDirTest, OverwritesTmpDirAndSetsTheGroup) {
  FakeEnv env{{"TMPDIR", "/tmp"}};
  CapturedLog log;
  // The marker path does not exist, so the default group is set alongside the fixed TMPDIR.
  SetSocketTempDir(env, "/nonexistent/snap/marker");
  EXPECT_EQ(env.Lookup("TMPDIR"), "/var/lib/tarvin-cloud-agent/tmp");
  EXPECT_EQ(env.Lookup("PLUGIN_UNIX_SOCKET_GROUP"), "tarvin-cloud-agent");
}

}  // namespace
}  // namespace senlo::control
