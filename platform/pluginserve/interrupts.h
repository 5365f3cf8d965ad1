#pragma once

// While a plugin serves, an interrupt meant for the host's terminal session must not end it:
// the host decides when the plugin stops.

#include <thread>

#include "platform/logging/structured_logger.h"

namespace senlo::pluginserve {

// From construction on, SIGINT no longer ends the process; each one is noted at trace level.
// The signal stays absorbed after destruction, which only ends the noting. One at a time.
class InterruptAbsorber {
 public:
  explicit InterruptAbsorber(logging::StructuredLogger& logger);
  ~InterruptAbsorber();
  InterruptAbsorber(const InterruptAbsorber&) = delete;
  InterruptAbsorber& operator=(const InterruptAbsorber&) = delete;

 private:
  std::jthread watcher_;
};

// From now on a write to a pipe without a reader fails with EPIPE instead of ending the process
// with SIGPIPE: the host reading the plugin's output may go away at any time.
void IgnoreBrokenPipes();

}  // namespace senlo::pluginserve
