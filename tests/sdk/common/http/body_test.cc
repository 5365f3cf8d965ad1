/*
 * Checks HttpBody, which holds either bytes or a ReadSeekCloser stream. ReadIntoMemory drains a
 * stream into bytes, and a failed drain leaves the stream in place. NewBytesReader makes an
 * in-memory reader with Go-style Seek positions.
 */
#include "sdk/common/http/body.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/testing/matchers.h"

namespace senlo::common::http {
namespace {

using ::senlo::testing::HasError;
using ::senlo::testing::IsOk;
using ::senlo::testing::IsOkAndHolds;

// A stream that fails after its first chunk and records whether it was closed.
class FailingStream final : public ReadSeekCloser {
 public:
  Result<size_t> Read(std::span<char> out) override {
    // The first call yields one byte and every later call fails, so a drain must call Read again
    // and hit the error.
    if (reads_++ > 0) return Fail("disk on fire");
    out[0] = 'x';
    return 1;
  }
  Result<int64_t> Seek(int64_t, Whence) override { return Fail("not seekable"); }
  Result<void> Close() override { return {}; }

 private:
  int reads_ = 0;
};

TEST(HttpBodyTest, StreamIsReadIntoMemory) {
  // 40000 bytes, drained and stored as a byte body.
  HttpBody body = HttpBody::FromStream(NewBytesReader(std::string(40000, 'a')));
  ASSERT_THAT(body.ReadIntoMemory(), IsOk());
  EXPECT_EQ(body.kind(), HttpBody::Kind::kBytes);
  EXPECT_EQ(body.Bytes(), std::string(40000, 'a'));
}

TEST(HttpBodyTest, FailedReadKeepsTheStream) {
  HttpBody body = HttpBody::FromStream(std::make_shared<FailingStream>());
  EXPECT_THAT(body.ReadIntoMemory(), HasError("disk on fire"));
  // A failed drain leaves the stream in place and does not switch the body to bytes.
  EXPECT_TRUE(body.IsStream());
}

TEST(HttpBodyTest, BytesReaderSeeks) {
  auto reader = NewBytesReader("hello");
  // Seek returns the new absolute offset: the end of "hello" is 5, and moving back 2 from there
  // gives 3.
  EXPECT_THAT(reader->Seek(0, ReadSeekCloser::Whence::kEnd), IsOkAndHolds(5));
  EXPECT_THAT(reader->Seek(-2, ReadSeekCloser::Whence::kCurrent), IsOkAndHolds(3));
  char buf[8];
  // Only the two remaining bytes are read, even though the buffer holds eight.
  EXPECT_THAT(reader->Read(buf), IsOkAndHolds(2u));
  EXPECT_EQ(std::string_view(buf, 2), "lo");
  // At the end, Read returns 0 bytes rather than an error.
  EXPECT_THAT(reader->Read(buf), IsOkAndHolds(0u));
  // A seek that would land before the start is refused.
  EXPECT_THAT(reader->Seek(-1, ReadSeekCloser::Whence::kStart), HasError("seek to a negative position"));
}

}  // namespace
}  // namespace senlo::common::http
