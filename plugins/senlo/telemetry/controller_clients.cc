#include "plugins/senlo/telemetry/controller_clients.h"

#include "agent/common/logger/logger.h"

namespace senlo::plugin::telemetry {

ControllerClients::ControllerClients(clients::Clients& clients, platform::Mutex& lock,
                                     MonitoringClientFactory new_monitoring_client)
    : clients_(clients), lock_(lock), new_monitoring_client_(std::move(new_monitoring_client)) {}

instancemetadata::Client* ControllerClients::GetMetadataClient() {
  platform::MutexLock hold(lock_);
  if (!metadata_client_) metadata_client_ = clients_.NewMetadataClient();
  // Until it succeeds: one failed metadata read must not pin the wrong endpoint for good.
  if (!auth_endpoint_set_) auth_endpoint_set_ = clients_.SetAuthEndpoint(metadata_client_.get());
  return metadata_client_.get();  // Kept for the life of this object.
}

Result<instancemetadata::InstanceMetadata> ControllerClients::GetMetadata() {
  return clients_.GetMetadata(GetMetadataClient());
}

Result<std::shared_ptr<MonitoringPoster>> ControllerClients::GetMonitoringClient() {
  if (!new_monitoring_client_) return Fail("monitoring client is not available");
  instancemetadata::Client* metadata = GetMetadataClient();
  platform::MutexLock hold(lock_);
  if (monitoring_client_ && !clients_.IMDSCacheExpired()) return monitoring_client_;
  Result<std::shared_ptr<MonitoringPoster>> built = new_monitoring_client_(metadata);
  if (!built) {
    logger::Println("failed to create monitoring client");
    return Fail(std::move(built.error()));  // A previous client stays stored but is not handed out.
  }
  monitoring_client_ = *built;
  return monitoring_client_;
}

}  // namespace senlo::plugin::telemetry
