#pragma once

// The controller's telemetry job: the telemetry cycle over the host collector, the controller's
// breakers and its service clients.
//
//   NewAgent(config, {.options = options, .new_job = TelemetryJobFactory(parts)});

#include "plugins/senlo/collector/collector.h"
#include "plugins/senlo/controller/agent.h"
#include "plugins/senlo/job/service_clients.h"
#include "plugins/senlo/telemetry/csv_writer.h"

namespace senlo::plugin {

struct TelemetryJobParts {
  Collector* collector = nullptr;     // Shared by every job of the process.
  ServiceClients* clients = nullptr;  // The controller's clients; live as long as the process.
  CsvWriter* csv = nullptr;           // Open in command-line mode with -csv, else null.
  platform::Clock* clock = nullptr;   // The real clock when null.
};

// A factory that makes a new telemetry job at each controller start.
JobFactory TelemetryJobFactory(TelemetryJobParts parts);

}  // namespace senlo::plugin
