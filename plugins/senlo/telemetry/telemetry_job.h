#pragma once

// The telemetry job as the lifecycle controller schedules it: each start of the controller makes
// a fresh job (and ring) over the controller's configuration, breakers and post-error slot. The
// collectors are made once per factory (once per process) and shared by its jobs, so their state
// survives a Stop and Start.
//
//   NewAgent(config, {.options = options, .new_job = TelemetryJobFactory(clients, csv_holder)});

#include <functional>
#include <memory>

#include "agent/kiv/instancemetadata/records.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "plugins/senlo/controller/agent.h"
#include "plugins/senlo/telemetry/csv_writer.h"
#include "plugins/senlo/telemetry/post.h"

namespace senlo::plugin::telemetry {

// Where the job gets the instance document and the monitoring client (the controller's lazily
// built clients). An empty function fails every post with "... is not available", which leaves
// the collected cycles in the ring.
struct ServiceClients {
  std::function<Result<instancemetadata::InstanceMetadata>()> get_metadata;
  std::function<Result<std::shared_ptr<MonitoringPoster>>()> get_monitoring_client;
};

struct TelemetryJobSettings {
  ServiceClients clients;
  // The CSV file of -csv, read when the job is made (it is opened before the controller starts).
  const std::unique_ptr<CsvWriter>* csv = nullptr;
  platform::Clock* clock = nullptr;    // Required.
  const platform::Env* env = nullptr;  // Required (HOST_PROC).
};

// The controller's job factory. Every job it makes shares one set of collectors.
controller::JobFactory TelemetryJobFactory(TelemetryJobSettings settings);

}  // namespace senlo::plugin::telemetry
