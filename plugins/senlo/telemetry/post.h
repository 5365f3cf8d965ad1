#pragma once

// Sending one metric request to the monitoring service, timed and logged.

#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/error.h"
#include "plugins/senlo/telemetry/request.h"

namespace senlo::plugin::telemetry {

// What the job keeps of the service's answer.
struct PostResponse {
  int status_code = 0;                        // HTTP status of the raw response.
  std::optional<std::string> vym_request_id;  // The service's request identifier, if it sent one.
};

// The answer (present whenever the request reached the service, failed ones included) and the
// error of one PostMetricData call.
struct PostResult {
  std::optional<PostResponse> response;
  std::optional<Error> error;
};

// The monitoring client as the telemetry job sees it; the client library's adapter implements
// it and closes the response body before returning. Thread-safe: overlapping runs may post at once.
class MonitoringPoster {
 public:
  virtual ~MonitoringPoster() = default;
  // Sends `request` with no deadline.
  virtual PostResult PostMetricData(const MetricRequest& request) = 0;
};

// Sends `request` and logs the outcome with the elapsed time, rounded to the millisecond:
// "Failed to send metrics: took: 1.234s, <error>" or
// "Sent metrics status: 200; took: 850ms; with vym-request-id:<id>; ". Returns the result as is.
PostResult CallPost(platform::Clock& clock, MonitoringPoster& client, const MetricRequest& request);

}  // namespace senlo::plugin::telemetry
