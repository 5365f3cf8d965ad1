/*
 * Checks LineLogger's output. It writes the prefix first, then the date, time, microseconds and
 * short file name chosen by the flags. It adds a newline only when the message lacks one, and
 * keeps lines from concurrent threads whole. A fixed UTC zone and a fake clock make the timestamps
 * exact.
 */
#include "platform/logging/line_logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "tests/testing/capture_writer.h"
#include "tests/testing/fake_clock.h"

namespace senlo::logging {
namespace {

using ::testing::MatchesRegex;

class LineLoggerTest : public ::testing::Test {
 protected:
  // Setting TZ to UTC and calling tzset makes local-time formatting give the same text on any
  // host. This must happen before any logger formats a time.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Advances the clock by 123456 µs so the microseconds field shows a non-zero ".123456".
    clock_.Advance(std::chrono::microseconds(123456));
  }
  testing::FakeClock clock_;  // 2024-05-01T12:30:05.123456Z
  testing::CaptureWriter out_;
};

TEST_F(LineLoggerTest, PrefixFollowsFlags) {
  const struct {
    const char* prefix;
    unsigned flags;
    const char* want;
  } kCases[] = {
      {"", kStandardFlags, "2024/05/01 12:30:05 hello\n"},
      {"", kDate | kTime | kMicroseconds | kShortFile,
       "2024/05/01 12:30:05.123456 line_logger_test.cc:[0-9]+: hello\n"},
      {"", 0, "hello\n"},
      {"DEBUG ", kDate | kTime | kMicroseconds, "DEBUG 2024/05/01 12:30:05.123456 hello\n"},
      {"INFO ", 0, "INFO hello\n"},
  };
  // The wanted text is a regex, so "[0-9]+" matches any line number of this file. The prefix,
  // including its trailing space, goes before the date.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    // out_ is shared by every case, so it is cleared first and each case matches only its own
    // output.
    out_.Clear();
    LineLogger log(out_, c.prefix, c.flags, clock_);
    log.Output("hello", std::source_location::current());
    EXPECT_THAT(out_.Text(), MatchesRegex(c.want));
  }
}

TEST_F(LineLoggerTest, AddsNewlineOnlyWhenMissing) {
  LineLogger log(out_, "", 0, clock_);
  log.Output("one\n", std::source_location::current());
  // An empty message still produces a line of its own, hence the second "\n".
  log.Output("", std::source_location::current());
  EXPECT_EQ(out_.Text(), "one\n\n");
}

TEST_F(LineLoggerTest, ConcurrentLinesNeverInterleave) {
  LineLogger log(out_, "", 0, clock_);
  std::vector<std::jthread> threads;
  const std::string line(200, 'x');
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) log.Output(line, std::source_location::current());
    });
  }
  // Destroying the jthreads joins them all, so every line is written before the output is read.
  threads.clear();
  const std::string text = out_.Text();
  EXPECT_EQ(text.size(), 4u * 200u * (line.size() + 1));
  // Walks the text in steps of 201 bytes and requires each step to be exactly one whole line.
  for (size_t at = 0; at < text.size(); at += line.size() + 1) ASSERT_EQ(text.substr(at, line.size() + 1), line + "\n");
}

}  // namespace
}  // namespace senlo::logging
