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
#include <string>
#include <vector>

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

// A listening Unix socket bound at `path`; -1 when that fails.
int Listen(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{.sun_family = AF_UNIX};
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool Connects(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{.sun_family = AF_UNIX};
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return connected;
}

std::vector<std::string> Names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

// With the widest umask, so nothing can lean on it.
class SocketStagingTest : public ::testing::Test {
 protected:
  SocketStagingTest() : saved_umask_(::umask(0)) {}
  ~SocketStagingTest() override { ::umask(saved_umask_); }

  testing::TempDir dir_;
  std::string final_path_ = (dir_.path() / "plugin1").string();

 private:
  mode_t saved_umask_;
};

TEST_F(SocketStagingTest, SocketShowsOnlyWithItsGroupAndMode) {
  Result<std::unique_ptr<SocketStaging>> staging = SocketStaging::New(final_path_);
  ASSERT_THAT(staging, IsOk());
  const std::filesystem::path bind_path = (*staging)->BindPath();
  int fd = Listen(bind_path);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(::lstat(bind_path.parent_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(bind_path.parent_path().parent_path(), dir_.path());
  EXPECT_FALSE(std::filesystem::exists(final_path_));

  ASSERT_THAT((*staging)->Publish(std::to_string(::getegid())), IsOk());
  ASSERT_EQ(::lstat(final_path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(st.st_gid, ::getegid());
  EXPECT_TRUE(Connects(final_path_));  // The listener answers at its new name.
  staging->reset();
  EXPECT_THAT(Names(dir_.path()), ::testing::ElementsAre("plugin1"));
  ::close(fd);
}

TEST_F(SocketStagingTest, FailedOrAbandonedStagingLeavesNothingBehind) {
  const struct {
    std::string name;
    std::string group;
    bool final_taken;
    std::string error;  // Empty: Publish is never called.
  } kCases[] = {
      {"abandoned", "", false, ""},
      {"unknown group", "no-such-group-for-senlo", false, "unknown group"},
      {"final name taken since it was reserved", "", true, "rename " + final_path_ + ": file exists"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.final_taken) dir_.WriteFile("plugin1", "someone else's");
    Result<std::unique_ptr<SocketStaging>> staging = SocketStaging::New(final_path_);
    ASSERT_THAT(staging, IsOk());
    int fd = Listen((*staging)->BindPath());
    ASSERT_GE(fd, 0);
    if (!c.error.empty()) {
      EXPECT_THAT((*staging)->Publish(c.group), HasError(HasSubstr(c.error)));
    }
    staging->reset();
    ::close(fd);
    EXPECT_EQ(Names(dir_.path()), c.final_taken ? std::vector<std::string>{"plugin1"} : std::vector<std::string>{});
    if (c.final_taken) {
      EXPECT_EQ(testing::ReadFileOrEmpty(final_path_), "someone else's");
      std::filesystem::remove(final_path_);
    }
  }
}

}  // namespace
}  // namespace senlo::pluginserve
