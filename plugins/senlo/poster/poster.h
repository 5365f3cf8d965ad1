#pragma once

// The client library's monitoring client behind the telemetry job's MonitoringPoster, and the
// controller's factory that builds one.
//
//   ControllerClients clients(endpoints, lock, NewMonitoringClientFactory(endpoints));

#include <memory>

#include "agent/common/clients/clients.h"
#include "plugins/senlo/telemetry/controller_clients.h"
#include "plugins/senlo/telemetry/post.h"
#include "plugins/senlo/telemetry/request.h"
#include "sdk/monitoring/monitoring_client.h"

namespace senlo::plugin::poster {

// Posts through a monitoring client. Thread-safe: the client is only read by its calls.
class MonitoringClientPoster final : public telemetry::MonitoringPoster {
 public:
  explicit MonitoringClientPoster(monitoring::MonitoringClient client) : client_(std::move(client)) {}

  // One PostMetricData call with a context that has no deadline. The answer is kept whenever the
  // service answered, failures included; the response body is closed before this returns.
  telemetry::PostResult PostMetricData(const telemetry::MetricRequest& request) override;

  const monitoring::MonitoringClient& Client() const { return client_; }

 private:
  const monitoring::MonitoringClient client_;
};

// The wire records of `request`: one MetricDataDetails per detail, each with its own copy of the
// shared dimension map and of the catalogue metadata; no request identifier, no content encoding,
// no retry policy of its own.
monitoring::PostMetricDataRequest ToPostMetricDataRequest(const telemetry::MetricRequest& request);

// The controller's factory: clients::NewMonitoringClient, wrapped as a poster. `clients` must
// outlive the factory.
telemetry::MonitoringClientFactory NewMonitoringClientFactory(clients::Clients& clients);

}  // namespace senlo::plugin::poster
