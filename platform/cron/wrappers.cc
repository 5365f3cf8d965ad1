/*
 * Implements the two chain wrappers: one lets a wrapped job run at most once at a time through a
 * shared atomic token, the other turns a job's exception into an error log. HoldSkipToken lets
 * code outside the schedule take that same token, so activations skip while the returned SkipHold
 * lives.
 */
#include "platform/cron/wrappers.h"

#include <atomic>
#include <string>

#include "platform/cron/stack_trace.h"

namespace senlo::cron {
namespace {

class SkipIfStillRunningJob final : public Job {
 public:
  SkipIfStillRunningJob(std::shared_ptr<Job> job, std::shared_ptr<logging::StructuredLogger> logger)
      : job_(std::move(job)), logger_(std::move(logger)) {}

  void Run() override {
    // exchange returns the previous value: true means a run or a SkipHold already has the token.
    if (running_->exchange(true, std::memory_order_acquire)) {
      logger_->Log(logging::LogLevel::kInfo, "skip");
      return;
    }
    // Releasing in a destructor frees the token even when the job throws, so later activations are
    // not skipped for good.
    struct Release {
      std::atomic<bool>& running;
      ~Release() { running.store(false, std::memory_order_release); }
    } release{*running_};
    job_->Run();
  }

  // Shared with a SkipHold, which may outlive the entry.
  const std::shared_ptr<std::atomic<bool>>& Token() const { return running_; }

 private:
  const std::shared_ptr<Job> job_;
  const std::shared_ptr<logging::StructuredLogger> logger_;
  // The one token: taken for the length of a run.
  const std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
};

class RecoverJob final : public Job {
 public:
  RecoverJob(std::shared_ptr<Job> job, std::shared_ptr<logging::StructuredLogger> logger)
      : job_(std::move(job)), logger_(std::move(logger)) {}

  // Exceptions stand for faults; this is the boundary where a job's fault is contained.
  void Run() override {
    try {
      job_->Run();
    } catch (...) {
      const std::string error = CurrentExceptionText();
      const std::string stack = "...\n" + CurrentStackTrace();
      logger_->Log(logging::LogLevel::kError, "panic", {{"error", error}, {"stack", stack}});
    }
  }

 private:
  const std::shared_ptr<Job> job_;
  const std::shared_ptr<logging::StructuredLogger> logger_;
};

}  // namespace

JobWrapper SkipIfStillRunning(std::shared_ptr<logging::StructuredLogger> logger) {
  return [logger = std::move(logger)](std::shared_ptr<Job> job) -> std::shared_ptr<Job> {
    return std::make_shared<SkipIfStillRunningJob>(std::move(job), logger);
  };
}

SkipHold& SkipHold::operator=(SkipHold&& other) noexcept {
  if (this != &other) {
    // The token held so far is given back before taking over the other's.
    Release();
    token_ = std::move(other.token_);
  }
  return *this;
}

void SkipHold::Release() {
  if (token_ == nullptr) return;
  token_->store(false, std::memory_order_release);
  token_.reset();
}

SkipHold HoldSkipToken(Job& wrapped) {
  // The cast matches only the outermost wrapper, so SkipIfStillRunning must come first in the
  // chain for a hold to work.
  auto* guard = dynamic_cast<SkipIfStillRunningJob*>(&wrapped);
  // Swapping false for true claims the token; finding it already true means a run or another hold
  // has it.
  if (guard == nullptr || guard->Token()->exchange(true, std::memory_order_acquire)) return SkipHold();
  return SkipHold(guard->Token());
}

JobWrapper Recover(std::shared_ptr<logging::StructuredLogger> logger) {
  return [logger = std::move(logger)](std::shared_ptr<Job> job) -> std::shared_ptr<Job> {
    return std::make_shared<RecoverJob>(std::move(job), logger);
  };
}

}  // namespace senlo::cron
