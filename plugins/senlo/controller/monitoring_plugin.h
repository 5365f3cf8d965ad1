#pragma once

// The object handed to the host (or driven by CLI mode): turns Start, Stop and Status into
// controller operations, guarded by the lifecycle state. Thread-safe; overlapping Start and Stop
// calls run one after the other, so two overlapping Starts schedule one job.

#include "agent/shared/plugin.h"
#include "platform/mutex.h"
#include "plugins/senlo/controller/agent.h"

namespace senlo::plugin::controller {

class MonitoringPlugin final : public shared::TarvinCloudAgentPlugin {
 public:
  // `agent` must outlive the plugin.
  explicit MonitoringPlugin(Agent& agent) : agent_(agent) {}

  // Success at once when running; otherwise starts the controller.
  [[nodiscard]] Result<bool> Start() override SENLO_EXCLUDES(operation_lock_);
  // Name, version, state text, and the latest post error's text when there is one.
  [[nodiscard]] Result<shared::PluginStatus> Status() override;
  // Success at once when stopped; otherwise stops the controller (never started included).
  [[nodiscard]] Result<bool> Stop() override SENLO_EXCLUDES(operation_lock_);

 private:
  Agent& agent_;
  // Serialises Start and Stop as whole operations; taken before, never inside, the lifecycle lock.
  platform::Mutex operation_lock_;
};

}  // namespace senlo::plugin::controller
