#pragma once

// The controller's two service clients, built lazily for the life of the process: the instance
// metadata client (built once; the authentication endpoint is set with it, and again on every
// later use until that succeeds) and the monitoring client (rebuilt whenever the root-CA cache
// has expired).
//
// Both are built under the controller's clients lock, which is never the lifecycle lock; the
// monitoring getter obtains the metadata client first and only then takes the lock for its own
// check-and-build, so neither getter holds the lock while the other takes it.

#include <functional>
#include <memory>

#include "agent/common/clients/clients.h"
#include "platform/mutex.h"
#include "plugins/senlo/telemetry/post.h"

namespace senlo::plugin::telemetry {

// Builds a monitoring client for the instance that `metadata` describes; may be empty while no
// client can be built, and then every request for one fails.
using MonitoringClientFactory =
    std::function<Result<std::shared_ptr<MonitoringPoster>>(instancemetadata::Client* metadata)>;

class ControllerClients {
 public:
  // `clients` and `lock` must outlive this object.
  ControllerClients(clients::Clients& clients, platform::Mutex& lock, MonitoringClientFactory new_monitoring_client);

  instancemetadata::Client* GetMetadataClient() SENLO_EXCLUDES(lock_);
  [[nodiscard]] Result<instancemetadata::InstanceMetadata> GetMetadata() SENLO_EXCLUDES(lock_);
  [[nodiscard]] Result<std::shared_ptr<MonitoringPoster>> GetMonitoringClient() SENLO_EXCLUDES(lock_);

 private:
  clients::Clients& clients_;
  platform::Mutex& lock_;
  const MonitoringClientFactory new_monitoring_client_;
  std::unique_ptr<instancemetadata::Client> metadata_client_ SENLO_GUARDED_BY(lock_);
  bool auth_endpoint_set_ SENLO_GUARDED_BY(lock_) = false;
  std::shared_ptr<MonitoringPoster> monitoring_client_ SENLO_GUARDED_BY(lock_);
};

}  // namespace senlo::plugin::telemetry
