#include "platform/writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

TEST(TeeWriterTest, AFailedOutputDoesNotStopTheOthers) {
  FailingWriter first("disk full"), second("gone");
  CaptureWriter after;
  TeeWriter tee({&first, &after, &second});
  EXPECT_THAT(tee.Write("line\n"), HasError(::testing::Eq("disk full")));
  EXPECT_EQ(after.Text(), "line\n");
}

}  // namespace
}  // namespace senlo::platform
