/*
 * Tests TeeWriter's fan-out to several Writers and FdWriter's error text. CaptureWriter records
 * the bytes each output receives, and FailingWriter always fails with a chosen reason.
 */
#include "platform/writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "tests/testing/capture_writer.h"
#include "tests/testing/matchers.h"

namespace senlo::platform {
namespace {

using ::senlo::testing::CaptureWriter;
using ::senlo::testing::HasError;
using ::senlo::testing::IsOkAndHolds;

class FailingWriter final : public Writer {
 public:
  explicit FailingWriter(std::string reason) : reason_(std::move(reason)) {}
  // Ignores the bytes and returns Fail with the stored reason on every call.
  Result<size_t> Write(std::string_view) override { return Fail(reason_); }

 private:
  std::string reason_;
};

TEST(TeeWriterTest, EveryOutputGetsTheBytes) {
  CaptureWriter a, b;
  TeeWriter tee({&a, &b});
  EXPECT_THAT(tee.Write("line\n"), IsOkAndHolds(5u));
  EXPECT_EQ(a.Text(), "line\n");
  EXPECT_EQ(b.Text(), "line\n");
}

// The first failure's reason is the result. An output listed after a failing one still gets the
// bytes, and the second failure does not replace the first.
TEST(TeeWriterTest, AFailedOutputDoesNotStopTheOthers) {
  FailingWriter first("disk full"), second("gone");
  CaptureWriter after;
  TeeWriter tee({&first, &after, &second});
  EXPECT_THAT(tee.Write("line\n"), HasError(::testing::Eq("disk full")));
  EXPECT_EQ(after.Text(), "line\n");
}

TEST(FdWriterTest, NamesWhatItWritesOnError) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[0]);
  // With the read end closed, a write raises SIGPIPE. Ignoring it makes the write fail with a
  // broken-pipe error instead of ending the test. The message must name the given path, not the
  // descriptor.
  std::signal(SIGPIPE, SIG_IGN);
  FdWriter writer(UniqueFd(pipe_fds[1]), "/var/log/x.log");
  EXPECT_THAT(writer.Write("line\n"), HasError(::testing::Eq("write /var/log/x.log: broken pipe")));
}

}  // namespace
}  // namespace senlo::platform
