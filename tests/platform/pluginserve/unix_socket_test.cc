#include "platform/pluginserve/unix_socket.h"

#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <deque>
#include <filesystem>

#include "tests/testing/fake_env.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

namespace senlo::pluginserve {
namespace {

using testing::HasError;
using ::testing::HasSubstr;
using testing::IsOk;
using testing::IsOkAndHolds;

// Hands out the numbers it was given, in order.
class ScriptedRandom final : public platform::Random {
 public:
  explicit ScriptedRandom(std::deque<int64_t> values) : values_(std::move(values)) {}
  int64_t Int63n(int64_t) override {
    int64_t v = values_.front();
    values_.pop_front();
    return v;
  }
  double Float64() override { return 0; }

 private:
  std::deque<int64_t> values_;
};

TEST(SocketDirTest, PrefersTheHostsDirectoryThenTmpdir) {
  const struct {
    testing::FakeEnv env;
    std::string want;
  } kCases[] = {
      {{{"PLUGIN_UNIX_SOCKET_DIR", "/run/host"}, {"TMPDIR", "/var/tmp"}}, "/run/host"},
      {{{"PLUGIN_UNIX_SOCKET_DIR", ""}, {"TMPDIR", "/var/tmp"}}, "/var/tmp"},
      {{}, "/tmp"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(SocketDir(c.env), c.want);
  }
}

TEST(ReserveSocketPathTest, SkipsNamesThatAreTaken) {
  testing::TempDir dir;
  dir.WriteFile("plugin7", "");
  ScriptedRandom random({7, 4294967295});
  Result<std::string> path = ReserveSocketPath(dir.path().string(), random);
  EXPECT_THAT(path, IsOkAndHolds((dir.path() / "plugin4294967295").string()));
  EXPECT_FALSE(std::filesystem::exists(*path));  // Free for the listener to bind.
}

TEST(ReserveSocketPathTest, FailsOnUnusableDirectories) {
  testing::TempDir dir;
  const struct {
    std::string dir;
    std::string error;
  } kCases[] = {
      {(dir.path() / "missing").string(), "no such file or directory"},
      {(dir.path() / std::string(100, 'd')).string(), "too long for a Unix socket address"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error);
    ScriptedRandom random({1});
    EXPECT_THAT(ReserveSocketPath(c.dir, random), HasError(HasSubstr(c.error)));
  }
}

class SetSocketGroupTest : public ::testing::Test {
 protected:
  SetSocketGroupTest() : path_((dir_.path() / "sock").string()) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{.sun_family = AF_UNIX};
    path_.copy(addr.sun_path, sizeof addr.sun_path - 1);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::close(fd);
  }
  struct stat Stat() const {
    struct stat st {};
    ::stat(path_.c_str(), &st);
    return st;
  }
  testing::TempDir dir_;
  std::string path_;
};

TEST_F(SetSocketGroupTest, TakesAGroupIdOrName) {
  gid_t own = ::getegid();
  const struct group* named = ::getgrgid(own);
  ASSERT_NE(named, nullptr);
  for (const std::string& group : {std::to_string(own), std::string(named->gr_name)}) {
    SCOPED_TRACE(group);
    ::chmod(path_.c_str(), 0755);
    ASSERT_THAT(SetSocketGroup(path_, group), IsOk());
    EXPECT_EQ(Stat().st_mode & 07777, 0660u);
    EXPECT_EQ(Stat().st_gid, own);
  }
}

TEST_F(SetSocketGroupTest, NumbersAreNeverLookedUp) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a group it is not in";
  // No group has this id here; as a name it would not be found.
  ASSERT_THAT(SetSocketGroup(path_, "54321"), IsOk());
  EXPECT_EQ(Stat().st_gid, 54321u);
}

TEST_F(SetSocketGroupTest, UnknownNameFails) {
  EXPECT_THAT(
      SetSocketGroup(path_, "no-such-group-for-senlo"),
      HasError(R"(failed to find gid from "no-such-group-for-senlo": group: unknown group no-such-group-for-senlo)"));
}

}  // namespace
}  // namespace senlo::pluginserve
