#pragma once

// While a plugin serves, an interrupt meant for the host's terminal session must not end it:
// the host decides when the plugin stops.

#include "platform/logging/structured_logger.h"

namespace senlo::pluginserve {

// From construction on, SIGINT no longer ends the process; each one is noted at trace level by
// Note, which whoever watches Fd calls once it is readable (serving has the host watch do it).
// The signal stays absorbed after destruction. One at a time.
class InterruptAbsorber {
 public:
  explicit InterruptAbsorber(logging::StructuredLogger& logger);
  InterruptAbsorber(const InterruptAbsorber&) = delete;
  InterruptAbsorber& operator=(const InterruptAbsorber&) = delete;

  // Readable while there are interrupts not noted yet.
  int Fd() const;
  // Notes the interrupts received since the last call, without waiting for more.
  void Note();

 private:
  logging::StructuredLogger& logger_;
  long count_ = 0;
};

// From now on a write to a pipe without a reader fails with EPIPE instead of ending the process
// with SIGPIPE: the host reading the plugin's output may go away at any time.
void IgnoreBrokenPipes();

}  // namespace senlo::pluginserve
