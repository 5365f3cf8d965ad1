/*
 * Holds the process-wide plain logger and the debug switch.
 */
#include "agent/common/logger/logger.h"

#include <atomic>

#include "platform/platform.h"
#include "platform/process.h"

namespace senlo::logger {
namespace {

// Written once at start-up, read on every debug call.
std::atomic<bool> debug_enabled{false};

}  // namespace

logging::LineLogger& Plain() {
  // Allocated on the first call and never deleted, so code that logs during static destruction at
  // exit still finds it.
  static logging::LineLogger* const plain = new logging::LineLogger(
      platform::Platform::Process().err, "", logging::kStandardFlags, platform::Platform::Process().clock);
  return *plain;
}

// Relaxed ordering is enough because the flag guards no other data.
void SetDebugEnabled(bool enabled) { debug_enabled.store(enabled, std::memory_order_relaxed); }

bool DebugEnabled() { return debug_enabled.load(std::memory_order_relaxed); }

namespace internal {
void ExitAfterFatal() { platform::ExitProcess(1); }
}  // namespace internal

}  // namespace senlo::logger
