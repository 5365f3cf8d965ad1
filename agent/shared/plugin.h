#pragma once

// The host-facing plugin interface: what a plugin offers the host agent over the plugin
// protocol. Implementations must be safe for concurrent calls.

#include <string>
#include <vector>

#include "platform/error.h"

namespace senlo::shared {

struct PluginStatus {
  std::string name;
  std::string version;
  std::string status;
  std::vector<std::string> messages;
};

class TarvinCloudAgentPlugin {
 public:
  virtual ~TarvinCloudAgentPlugin() = default;
  // The success flag, or the error that the host receives as the call's error status.
  [[nodiscard]] virtual Result<bool> Start() = 0;
  [[nodiscard]] virtual Result<PluginStatus> Status() = 0;
  [[nodiscard]] virtual Result<bool> Stop() = 0;
};

}  // namespace senlo::shared
