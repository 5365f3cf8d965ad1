#pragma once

// The lifecycle state a plugin reports to the host.

#include <string>

namespace senlo::health {

enum class PluginState : int {
  kNotStarted = 0,  // A new controller.
  kRunning = 1,
  kStopped = 2,
  kExited = 3,   // Not set by this program.
  kUnknown = 4,  // Not set by this program.
};

// "notStarted", "running", "stopped", "exited", "unknown"; "unknown state: 7" for other values.
std::string String(PluginState state);

}  // namespace senlo::health
