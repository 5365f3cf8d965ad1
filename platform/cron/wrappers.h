#pragma once

// Job wrappers for Cron's chain.

#include <atomic>
#include <memory>

#include "platform/cron/cron.h"

namespace senlo::cron {

// An activation whose previous run of the same wrapped job has not returned is skipped, with an
// informational message only.
JobWrapper SkipIfStillRunning(std::shared_ptr<logging::StructuredLogger> logger);

// The skip-if-still-running token of one wrapped job, held by a run made outside the schedule:
// while held, activations of that job are skipped as if a scheduled run were still going.
class [[nodiscard]] SkipHold {
 public:
  SkipHold() = default;  // Holds nothing.
  SkipHold(SkipHold&& other) noexcept : token_(std::move(other.token_)) {}
  SkipHold& operator=(SkipHold&& other) noexcept;
  ~SkipHold() { Release(); }

  bool Held() const { return token_ != nullptr; }
  // Gives the token back; later activations run again. No effect when nothing is held.
  void Release();

 private:
  friend SkipHold HoldSkipToken(Job& wrapped);
  explicit SkipHold(std::shared_ptr<std::atomic<bool>> token) : token_(std::move(token)) {}

  std::shared_ptr<std::atomic<bool>> token_;
};

// Takes the token of `wrapped`, an entry's wrapped job whose outermost wrapper is
// SkipIfStillRunning. Holds nothing when the token is taken or `wrapped` has no such wrapper.
SkipHold HoldSkipToken(Job& wrapped);

// Contains an exception from the job: one error message "panic" with the exception's text as the
// field "error" and the field "stack" ("...\n" and up to 64 KiB of stack trace); the run then ends.
JobWrapper Recover(std::shared_ptr<logging::StructuredLogger> logger);

}  // namespace senlo::cron
