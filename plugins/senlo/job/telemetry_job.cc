/*
 * Builds the telemetry job. ControllerAgent answers the cycle's requests from the controller
 * (breakers, configuration, last post error) and from the job parts (collector, clients).
 * TelemetryJob owns one Telemetry built over that adapter.
 */
#include "plugins/senlo/job/telemetry_job.h"

#include "plugins/senlo/telemetry/telemetry.h"

namespace senlo::plugin {
namespace {

// What the telemetry cycle needs, answered by the controller and its parts.
class ControllerAgent final : public TelemetryAgent {
 public:
  ControllerAgent(Agent& agent, const TelemetryJobParts& parts) : agent_(agent), parts_(parts) {}

  circuitbreaker::CircuitBreakers& Breakers() override { return agent_.CircuitBreakers(); }
  CyclePtr CollectMetrics() override { return parts_.collector->CollectMetrics(&agent_.Config().telemetry); }
  Result<instancemetadata::InstanceMetadata> GetMetadata() override { return parts_.clients->GetMetadata(); }
  Result<std::shared_ptr<MonitoringPoster>> GetMonitoringClient() override {
    return parts_.clients->GetMonitoringClient();
  }
  void SetLastPostError(std::optional<Error> error) override { agent_.SetLastPostError(std::move(error)); }

 private:
  Agent& agent_;
  // A copy of the pointers only; the collector and clients they point to are dereferenced on each
  // call, so both must be set.
  const TelemetryJobParts parts_;
};

class TelemetryJob final : public scheduler::Job {
 public:
  TelemetryJob(Agent& agent, const TelemetryJobParts& parts, platform::Clock& clock)
      : controller_(agent, parts),
        telemetry_(NewTelemetry(controller_, SettingsFor(agent.Config(), agent.Options(), parts.csv), clock)) {}

  void Run() override { telemetry_->Run(); }

 private:
  // Declared before telemetry_, so it is fully built before NewTelemetry receives it.
  ControllerAgent controller_;
  std::unique_ptr<Telemetry> telemetry_;
};

}  // namespace

JobFactory TelemetryJobFactory(TelemetryJobParts parts) {
  return [parts](Agent& agent) -> std::shared_ptr<scheduler::Job> {
    // Each factory call, one per controller start, makes a fresh job and Telemetry; a null clock
    // falls back to the real one.
    platform::Clock& clock = parts.clock != nullptr ? *parts.clock : platform::RealClock();
    return std::make_shared<TelemetryJob>(agent, parts, clock);
  };
}

}  // namespace senlo::plugin
