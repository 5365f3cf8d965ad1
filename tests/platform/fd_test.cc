/*
 * Tests UniqueFd, OpenFile and WriteAll against real pipes and files. UniqueFd closes its
 * descriptor once, on Reset or destruction, unless the descriptor was moved out or Released.
 * OpenFile returns a close-on-exec descriptor or an error naming the path. WriteAll writes every
 * byte or returns the errno text.
 */
#include "platform/fd.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

namespace senlo::platform {
namespace {

using ::senlo::testing::HasError;
using ::senlo::testing::IsOk;
using ::testing::Eq;

// F_GETFD fails with EBADF on a descriptor that is not open, so -1 means closed.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFdTest, ClosesWhatItOwnsOnce) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  {
    UniqueFd read_end(pipe_fds[0]);
    UniqueFd moved(std::move(read_end));
    // A moved-from UniqueFd is empty, so leaving the scope closes the read end only once, through
    // `moved`.
    EXPECT_FALSE(read_end.Valid());
    EXPECT_EQ(moved.Get(), pipe_fds[0]);
    UniqueFd write_end(pipe_fds[1]);
    write_end.Reset();
    EXPECT_FALSE(IsOpen(pipe_fds[1]));
    EXPECT_TRUE(IsOpen(pipe_fds[0]));
  }
  EXPECT_FALSE(IsOpen(pipe_fds[0]));
}

TEST(UniqueFdTest, ReleaseGivesUpOwnership) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  int kept;
  {
    UniqueFd fd(pipe_fds[0]);
    // Release hands back the number and leaves the UniqueFd empty, so its destructor leaves the
    // descriptor open and the test closes both ends itself.
    kept = fd.Release();
  }
  EXPECT_TRUE(IsOpen(kept));
  ::close(kept);
  ::close(pipe_fds[1]);
}

TEST(OpenFileTest, OpensCloseOnExecAndNamesThePathOnError) {
  testing::TempDir dir;
  Result<UniqueFd> fd = OpenFile((dir.path() / "new").string(), O_WRONLY | O_CREAT, 0600);
  ASSERT_THAT(fd, IsOk());
  EXPECT_TRUE(::fcntl(fd->Get(), F_GETFD) & FD_CLOEXEC);
  // The parent directory "no" does not exist, so the open fails with ENOENT.
  const std::string missing = (dir.path() / "no" / "file").string();
  EXPECT_THAT(OpenFile(missing, O_RDONLY), HasError(Eq("open " + missing + ": no such file or directory")));
}

TEST(WriteAllTest, WritesEverythingOrSaysWhy) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  // More than a pipe holds at once would come back short from one write; read it as it comes.
  const std::string text(40000, 'x');
  std::string got;
  // The reader drains the pipe while WriteAll runs, so the writer never waits on a full pipe; its
  // loop ends when read returns 0 at end of file.
  std::jthread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(read_end.Get(), buffer, sizeof buffer)) > 0;) got.append(buffer, n);
  });
  EXPECT_THAT(WriteAll(write_end.Get(), text), IsOk());
  // Closing the write end is what gives the reader end of file; without it the join would wait
  // forever.
  write_end.Reset();
  reader.join();
  EXPECT_EQ(got, text);

  int closed[2];
  ASSERT_EQ(::pipe(closed), 0);
  ::close(closed[0]);
  UniqueFd orphan(closed[1]);
  // With SIGPIPE ignored, a write into a pipe with no reader fails with EPIPE instead of ending
  // the process; that error carries no path.
  std::signal(SIGPIPE, SIG_IGN);
  EXPECT_THAT(WriteAll(orphan.Get(), "x"), HasError(Eq("broken pipe")));
}

}  // namespace
}  // namespace senlo::platform
