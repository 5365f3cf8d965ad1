#pragma once

// Installs, for one scope, a client-library logger that keeps the lines at or below `level`;
// a silent one replaces it afterwards. Tests using it link senlo::sdk_log.
//
//   const CapturedSdkLog log(kLogDebug);
//   ...
//   EXPECT_THAT(log.Text(), HasSubstr("Dump Request"));

#include <memory>
#include <mutex>
#include <string>

#include "sdk/common/log/sdk_logger.h"

namespace senlo::common {

class CapturedSdkLog {
 public:
  explicit CapturedSdkLog(int level) : logger_(std::make_shared<Keeping>(level)) { SetSDKLogger(logger_); }
  ~CapturedSdkLog() { SetSDKLogger(std::make_shared<Keeping>(kLogNone)); }
  CapturedSdkLog(const CapturedSdkLog&) = delete;
  CapturedSdkLog& operator=(const CapturedSdkLog&) = delete;

  std::string Text() const { return logger_->Text(); }

 private:
  class Keeping final : public SDKLogger {
   public:
    explicit Keeping(int level) : level_(level) {}
    Result<void> Log(int level, std::string_view message, const std::source_location&) override {
      std::lock_guard lock(mu_);
      if (level <= level_) text_ += std::string(message) + "\n";
      return {};
    }
    int LogLevel() const override { return level_; }
    std::string Text() const {
      std::lock_guard lock(mu_);
      return text_;
    }

   private:
    const int level_;
    mutable std::mutex mu_;
    std::string text_;
  };

  std::shared_ptr<Keeping> logger_;
};

}  // namespace senlo::common
