/*
 * Adapts the host's Start, Stop and Status calls to the controller, and skips Start or Stop when
 * the controller is already in the wanted state.
 */
#include "plugins/senlo/controller/monitoring_plugin.h"

#include "agent/common/logger/logger.h"

namespace senlo::plugin::controller {

Result<bool> MonitoringPlugin::Start() {
  platform::MutexLock operation(operation_lock_);
  // The state is checked under operation_lock_, so a second overlapping Start sees running and
  // returns without scheduling again.
  if (agent_.State() == health::PluginState::kRunning) return true;
  if (Result<void> started = agent_.Start(); !started) {
    logger::Printf("failing to start plugin:%v err:%v", kPluginName, started.error());
    return Fail(std::move(started.error()));
  }
  return true;
}

Result<bool> MonitoringPlugin::Stop() {
  platform::MutexLock operation(operation_lock_);
  if (agent_.State() == health::PluginState::kStopped) return true;
  if (Result<void> stopped = agent_.Stop(); !stopped) return Fail(std::move(stopped.error()));
  return true;
}

Result<shared::PluginStatus> MonitoringPlugin::Status() {
  shared::PluginStatus status{
      .name = std::string(kPluginName),
      .version = std::string(kPluginVersion),
      .status = health::String(agent_.State()),
      .messages = {},
  };
  // Status takes no operation lock: the state and the post error are each read under their own
  // lock, so they may come from different moments.
  if (std::optional<Error> error = agent_.LastPostError()) status.messages.push_back(error->Message());
  return status;
}

}  // namespace senlo::plugin::controller
