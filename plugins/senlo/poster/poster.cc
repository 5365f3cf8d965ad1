#include "plugins/senlo/poster/poster.h"

#include "agent/common/clients/monitoring_client.h"
#include "sdk/common/context/context.h"

namespace senlo::plugin {
namespace {

monitoring::MetricDataDetails ToWire(const MetricDataDetails& details) {
  std::vector<monitoring::Datapoint> datapoints;
  datapoints.reserve(details.datapoints.size());
  for (const Datapoint& point : details.datapoints) {
    datapoints.push_back(
        {.timestamp = common::SDKTime::FromSystem(point.timestamp), .value = point.value, .count = point.count});
  }
  monitoring::MetricDataDetails wire{
      .namespace_name = details.metric_namespace,
      .compartment_id = details.compartment_id,
      .name = details.name,
      // Always present: an absent map would fail the whole call.
      .dimensions = details.dimensions ? *details.dimensions : Dimensions(),
      .datapoints = std::move(datapoints),
  };
  if (details.metadata != nullptr) wire.metadata = *details.metadata;
  return wire;
}

}  // namespace

monitoring::PostMetricDataRequest ToPostMetricDataRequest(const MetricRequest& request) {
  std::vector<monitoring::MetricDataDetails> metric_data;
  metric_data.reserve(request.metric_data.size());
  for (const MetricDataDetails& details : request.metric_data) metric_data.push_back(ToWire(details));
  monitoring::PostMetricDataRequest wire;
  wire.post_metric_data_details.metric_data = std::move(metric_data);
  wire.post_metric_data_details.batch_atomicity = request.batch_atomicity;
  return wire;
}

PostResult MonitoringClientPoster::PostMetricData(const MetricRequest& request) {
  const common::Context never_ending(*client_.clock);
  monitoring::PostMetricDataOutcome outcome = client_.PostMetricData(never_ending, ToPostMetricDataRequest(request));
  common::CloseBodyIfValid(outcome.response.raw_response);
  PostResult result{.error = std::move(outcome.error)};
  if (outcome.response.raw_response) {
    result.response = PostResponse{.status_code = outcome.response.raw_response->status_code,
                                   .vym_request_id = std::move(outcome.response.vym_request_id)};
  }
  return result;
}

MonitoringClientFactory NewMonitoringClientFactory(clients::Clients& clients) {
  return [&clients](instancemetadata::Client* metadata) -> Result<std::shared_ptr<MonitoringPoster>> {
    Result<monitoring::MonitoringClient> client = clients::NewMonitoringClient(clients, metadata);
    if (!client) return Fail(std::move(client.error()));
    return std::make_shared<MonitoringClientPoster>(std::move(*client));
  };
}

}  // namespace senlo::plugin
