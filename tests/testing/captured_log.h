#pragma once

// Routes the process-wide plain logger into a buffer, without prefixes, for one scope; restores
// standard error and debug off afterwards. Tests using it link senlo::logger.
//
//   CapturedLog log(Debug::kOn);
//   ...
//   EXPECT_EQ(log.Text(), "will exit after 5s\n");

#include <string>
#include <vector>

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
  // The text split at newlines, the last line's newline optional.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    const std::string text = out_.Text();
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
  void Clear() { out_.Clear(); }

 private:
  CaptureWriter out_;
};

}  // namespace senlo::testing
