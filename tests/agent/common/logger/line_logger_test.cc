/*
 * Checks the line logger that writes each message as one line to a writer. Flags pick the prefix:
 * date, time, microseconds, and short file with line number. A newline is added only when the
 * message lacks one, and concurrent calls never split a line. The first three tests build a logger
 * on the fixture's capture writer and fake clock. The last test drives the process-wide plain
 * logger through the free call forms, then restores its output and flags.
 */
#include "agent/common/logger/line_logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "agent/common/logger/logger.h"
#include "tests/testing/capture_writer.h"
#include "tests/testing/fake_clock.h"

namespace senlo::logger {
namespace {

using ::testing::MatchesRegex;

class LineLoggerTest : public ::testing::Test {
 protected:
  // Pins the zone to UTC so the fake clock's instant prints the same on every host; tzset makes
  // the C library reread TZ.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The 123456 µs advance gives the .123456 that the microsecond case expects; the standard
    // flags print whole seconds and drop it.
    clock_.Advance(std::chrono::microseconds(123456));
  }
  testing::FakeClock clock_;  // 2024-05-01T12:30:05.123456Z
  testing::CaptureWriter out_;
};

TEST_F(LineLoggerTest, PrefixFollowsFlags) {
  const struct {
    unsigned flags;
    const char* want;
  } kCases[] = {
      {kStandardFlags, "2024/05/01 12:30:05 hello\n"},
      {kDate | kTime | kMicroseconds | kShortFile, "2024/05/01 12:30:05.123456 line_logger_test.cc:[0-9]+: hello\n"},
      {0, "hello\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.flags);
    // Cleared between cases because MatchesRegex must match the whole captured text, so it may
    // hold only this case's line.
    out_.Clear();
    LineLogger log(out_, c.flags, clock_);
    log.Output("hello", std::source_location::current());
    EXPECT_THAT(out_.Text(), MatchesRegex(c.want));
  }
}

TEST_F(LineLoggerTest, AddsNewlineOnlyWhenMissing) {
  LineLogger log(out_, 0, clock_);
  log.Output("one\n", std::source_location::current());
  // An empty message still gets its newline and shows as a blank line: "one\n" then "" gives
  // "one\n\n".
  log.Output("", std::source_location::current());
  EXPECT_EQ(out_.Text(), "one\n\n");
}

TEST_F(LineLoggerTest, ConcurrentLinesNeverInterleave) {
  LineLogger log(out_, 0, clock_);
  std::vector<std::jthread> threads;
  const std::string line(200, 'x');
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) log.Output(line, std::source_location::current());
    });
  }
  // Clearing the vector joins every jthread, so all 800 lines are written before the text is read.
  threads.clear();
  const std::string text = out_.Text();
  // 4 threads × 200 lines × (200 characters + newline) = 160800 bytes; a lost or doubled line
  // changes the size.
  EXPECT_EQ(text.size(), 4u * 200u * (line.size() + 1));
  // Steps in strides of 201 bytes; an interleaved write would put a newline or another line's
  // bytes inside a stride.
  for (size_t at = 0; at < text.size(); at += line.size() + 1) ASSERT_EQ(text.substr(at, line.size() + 1), line + "\n");
}

TEST_F(LineLoggerTest, CallFormsRecordTheCallSite) {
  Plain().SetOutput(out_);
  Plain().SetFlags(kShortFile);
  // Debug output is off here, so the Debugf line below must not appear in the expected text.
  SetDebugEnabled(false);
  Printf("value %v", 3);
  Println("a", 1);
  const std::string lone = "lone operand";
  Println(lone);  // A single named operand is a call, not a declaration.
  Debugf("hidden %v", 1);
  SetDebugEnabled(true);
  Debugln("shown");
  SetDebugEnabled(false);
  // The plain logger is shared by every test in the process, so its stderr output and standard
  // flags are put back before checking.
  Plain().SetOutput(platform::StderrWriter());
  Plain().SetFlags(kStandardFlags);
  EXPECT_THAT(out_.Text(), MatchesRegex("line_logger_test.cc:[0-9]+: value 3\n"
                                        "line_logger_test.cc:[0-9]+: a 1\n"
                                        "line_logger_test.cc:[0-9]+: lone operand\n"
                                        "line_logger_test.cc:[0-9]+: shown\n"));
}

}  // namespace
}  // namespace senlo::logger
