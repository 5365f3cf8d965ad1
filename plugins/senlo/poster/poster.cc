/*
 * Adapts the telemetry job's request records to the monitoring client's wire records and posts
 * them. ToWire converts one detail and ToPostMetricDataRequest converts a whole request.
 * MonitoringClientPoster sends that request and keeps the status and request identifier whenever a
 * raw response came back. NewMonitoringClientFactory wraps clients::NewMonitoringClient so
 * ControllerClients can build a poster lazily from a metadata client.
 */
#include "plugins/senlo/poster/poster.h"

#include "agent/common/clients/monitoring_client.h"
#include "sdk/common/context/context.h"

namespace senlo::plugin::poster {
namespace {

monitoring::MetricDataDetails ToWire(const telemetry::MetricDataDetails& details) {
  std::vector<monitoring::Datapoint> datapoints;
  datapoints.reserve(details.datapoints.size());
  for (const telemetry::Datapoint& point : details.datapoints) {
    // Each timestamp is converted from the system clock to the client's SDK time, and the count
    // passes through unchanged; GetMDD always sets it to 1.
    datapoints.push_back({.timestamp = common::marshal::SDKTime::FromSystem(point.timestamp),
                          .value = point.value,
                          .count = point.count});
  }
  // The shared dimension map is dereferenced and copied here, so every wire detail owns a separate
  // map even though the telemetry details share one.
  monitoring::MetricDataDetails wire{
      .namespace_name = details.metric_namespace,
      .compartment_id = details.compartment_id,
      .name = details.name,
      // Always present: an absent map would fail the whole call.
      .dimensions = details.dimensions ? *details.dimensions : telemetry::Dimensions(),
      .datapoints = std::move(datapoints),
  };
  // When the catalogue has no entry, metadata stays unset on the wire record.
  if (details.metadata != nullptr) wire.metadata = *details.metadata;
  return wire;
}

}  // namespace

monitoring::PostMetricDataRequest ToPostMetricDataRequest(const telemetry::MetricRequest& request) {
  std::vector<monitoring::MetricDataDetails> metric_data;
  metric_data.reserve(request.metric_data.size());
  for (const telemetry::MetricDataDetails& details : request.metric_data) metric_data.push_back(ToWire(details));
  monitoring::PostMetricDataRequest wire;
  wire.post_metric_data_details.metric_data = std::move(metric_data);
  wire.post_metric_data_details.batch_atomicity = request.batch_atomicity;
  return wire;
}

telemetry::PostResult MonitoringClientPoster::PostMetricData(const telemetry::MetricRequest& request) {
  // The context is built from the client's own clock and is given no deadline.
  const common::context::Context never_ending(*client_.clock);
  monitoring::PostMetricDataOutcome outcome = client_.PostMetricData(never_ending, ToPostMetricDataRequest(request));
  // The body is closed first; the status code and request identifier read below come from the
  // response record, not from the body.
  common::client::CloseBodyIfValid(outcome.response.raw_response);
  telemetry::PostResult result{.error = std::move(outcome.error)};
  // A response is recorded only when a raw response exists. A transport failure therefore yields
  // an error alone, while a failure answered by the service yields both an error and a response.
  if (outcome.response.raw_response) {
    result.response = telemetry::PostResponse{.status_code = outcome.response.raw_response->status_code,
                                              .vym_request_id = std::move(outcome.response.vym_request_id)};
  }
  return result;
}

telemetry::MonitoringClientFactory NewMonitoringClientFactory(clients::Clients& clients) {
  // The lambda captures `clients` by reference, which is why `clients` must outlive the factory. A
  // construction failure is passed on with its original error.
  return [&clients](instancemetadata::Client* metadata) -> Result<std::shared_ptr<telemetry::MonitoringPoster>> {
    Result<monitoring::MonitoringClient> client = clients::NewMonitoringClient(clients, metadata);
    if (!client) return Fail(std::move(client.error()));
    return std::make_shared<MonitoringClientPoster>(std::move(*client));
  };
}

}  // namespace senlo::plugin::poster
