#pragma once

// Routes the process-wide plain logger into a buffer, without prefixes, for one scope; restores
// standard error and debug off afterwards. Tests using it link senlo::logger.
//
//   CapturedLog log(Debug::kOn);
//   ...
//   EXPECT_EQ(log.Text(), "will exit after 5s\n");

#include <string>

#include "agent/common/logger/logger.h"
#include "tests/testing/capture_writer.h"

namespace senlo::testing {

class CapturedLog {
 public:
  enum class Debug { kOff, kOn };
  explicit CapturedLog(Debug debug = Debug::kOff) {
    logger::Plain().SetOutput(out_);
    logger::Plain().SetFlags(0);
    logger::SetDebugEnabled(debug == Debug::kOn);
  }
  ~CapturedLog() {
    logger::SetDebugEnabled(false);
    logger::Plain().SetFlags(logging::kStandardFlags);
    logger::Plain().SetOutput(platform::StderrWriter());
  }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::string Text() const { return out_.Text(); }
  void Clear() { out_.Clear(); }

 private:
  CaptureWriter out_;
};

}  // namespace senlo::testing
