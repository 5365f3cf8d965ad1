/*
 * Checks that Printf, Println, Debugf and Debugln write through Plain() with the caller's short
 * file and line when kShortFile is set. Debug lines appear only while debug is enabled. The shared
 * logger's output and flags are restored before the assertion.
 */
#include "agent/common/logger/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/testing/capture_writer.h"

namespace senlo::logger {
namespace {

using ::testing::MatchesRegex;

TEST(PlainLoggerTest, CallFormsRecordTheCallSite) {
  testing::CaptureWriter out;
  Plain().SetOutput(out);
  Plain().SetFlags(logging::kShortFile);
  // Debug starts off, so the Debugf line is dropped and absent from the expected text.
  SetDebugEnabled(false);
  Printf("value %v", 3);
  Println("a", 1);
  const std::string lone = "lone operand";
  Println(lone);  // A single named operand is a call, not a declaration.
  Debugf("hidden %v", 1);
  SetDebugEnabled(true);
  Debugln("shown");
  SetDebugEnabled(false);
  Plain().SetOutput(platform::StderrWriter());
  Plain().SetFlags(logging::kStandardFlags);
  EXPECT_THAT(out.Text(), MatchesRegex("logger_test.cc:[0-9]+: value 3\n"
                                       "logger_test.cc:[0-9]+: a 1\n"
                                       "logger_test.cc:[0-9]+: lone operand\n"
                                       "logger_test.cc:[0-9]+: shown\n"));
}

}  // namespace
}  // namespace senlo::logger
