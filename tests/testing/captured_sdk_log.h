#pragma once

// Installs, for one scope, a client-library logger that keeps the lines at or below `level`,
// without prefixes; a silent one replaces it afterwards. The client library's counterpart of
// CapturedLog (the two loggers are separate process-wide objects). Tests using it link
// senlo::sdk_log.
//
//   const CapturedSdkLog log(common::kLogDebug);
//   ...
//   EXPECT_THAT(log.Text(), HasSubstr("Dump Request"));

#include <memory>
#include <string>

#include "sdk/common/log/sdk_logger.h"
#include "tests/testing/capture_writer.h"

namespace senlo::testing {

class CapturedSdkLog {
 public:
  explicit CapturedSdkLog(int level) : logger_(std::make_shared<Keeping>(level)) { common::log::SetSDKLogger(logger_); }
  ~CapturedSdkLog() { common::log::SetSDKLogger(std::make_shared<Keeping>(common::log::kLogNone)); }
  CapturedSdkLog(const CapturedSdkLog&) = delete;
  CapturedSdkLog& operator=(const CapturedSdkLog&) = delete;

  std::string Text() const { return logger_->out.Text(); }

 private:
  struct Keeping final : common::log::SDKLogger {
    explicit Keeping(int level) : level(level) {}
    Result<void> Log(int at, std::string_view message, const std::source_location&) override {
      if (at <= level) (void)out.Write(std::string(message) + "\n");
      return {};
    }
    int LogLevel() const override { return level; }

    const int level;
    CaptureWriter out;
  };

  std::shared_ptr<Keeping> logger_;
};

}  // namespace senlo::testing
