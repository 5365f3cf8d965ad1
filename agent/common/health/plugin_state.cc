/*
 * Gives each plugin lifecycle state the name it is reported under.
 */
#include "agent/common/health/plugin_state.h"

namespace senlo::health {

std::string String(PluginState state) {
  switch (state) {
    case PluginState::kNotStarted:
      return "notStarted";
    case PluginState::kRunning:
      return "running";
    case PluginState::kStopped:
      return "stopped";
    case PluginState::kExited:
      return "exited";
    case PluginState::kUnknown:
      return "unknown";
  }
  // The switch has no default, so -Wswitch can flag an enumerator without a name. Values outside
  // the enum reach this line.
  return "unknown state: " + std::to_string(static_cast<int>(state));
}

}  // namespace senlo::health
