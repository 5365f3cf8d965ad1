/*
 * Times one post on the monotonic clock, then logs either the error or the status and request
 * identifier, and returns the result unchanged.
 */
#include "plugins/senlo/telemetry/post.h"

#include <chrono>

#include "agent/common/logger/logger.h"

namespace senlo::plugin::telemetry {

PostResult CallPost(platform::Clock& clock, MonitoringPoster& client, const MetricRequest& request) {
  const auto start = clock.Monotonic();
  PostResult result = client.PostMetricData(request);
  // The monotonic clock keeps wall-clock changes out of the duration, and the duration is rounded
  // to whole milliseconds.
  const auto took = std::chrono::round<std::chrono::milliseconds>(clock.Monotonic() - start);
  if (result.error) {
    logger::Printf("Failed to send metrics: took: %v, %v", took, *result.error);
    return result;
  }
  // Without a response, status 0 and an empty request identifier are logged.
  const int status = result.response ? result.response->status_code : 0;
  const std::string request_id =
      result.response && result.response->vym_request_id ? *result.response->vym_request_id : std::string();
  logger::Printf("Sent metrics status: %v; took: %v; with vym-request-id:%v; ", status, took, request_id);
  return result;
}

}  // namespace senlo::plugin::telemetry
