#include "plugins/senlo/telemetry/telemetry_job.h"

#include "plugins/senlo/collector/collector.h"
#include "plugins/senlo/telemetry/telemetry.h"

namespace senlo::plugin {
namespace {

// The controller seen from the job.
class ControllerView final : public TelemetryAgent {
 public:
  ControllerView(Agent& agent, ServiceClients clients, const platform::Env& env, platform::Clock& clock)
      : agent_(agent),
        clients_(std::move(clients)),
        collector_(env, clock, {.dev = agent.Options().dev ? DevMode::kOn : DevMode::kOff}) {}

  circuitbreaker::CircuitBreakers& Breakers() override { return agent_.CircuitBreakers(); }
  CyclePtr CollectMetrics() override { return collector_.CollectMetrics(&agent_.Config().telemetry); }
  Result<instancemetadata::InstanceMetadata> GetMetadata() override {
    if (!clients_.get_metadata) return Fail("instance metadata client is not available");
    return clients_.get_metadata();
  }
  Result<std::shared_ptr<MonitoringPoster>> GetMonitoringClient() override {
    if (!clients_.get_monitoring_client) return Fail("monitoring client is not available");
    return clients_.get_monitoring_client();
  }
  void SetLastPostError(std::optional<Error> error) override { agent_.SetLastPostError(std::move(error)); }

 private:
  Agent& agent_;
  const ServiceClients clients_;
  Collector collector_;
};

class TelemetryJob final : public scheduler::Job {
 public:
  TelemetryJob(std::unique_ptr<ControllerView> view, const TelemetrySettings& settings, platform::Clock& clock)
      : view_(std::move(view)), telemetry_(NewTelemetry(*view_, settings, clock)) {}
  void Run() override { telemetry_->Run(); }

 private:
  const std::unique_ptr<ControllerView> view_;
  const std::unique_ptr<Telemetry> telemetry_;
};

}  // namespace

JobFactory TelemetryJobFactory(TelemetryJobSettings settings) {
  return [settings = std::move(settings)](Agent& agent) -> std::shared_ptr<scheduler::Job> {
    platform::Clock& clock = settings.clock ? *settings.clock : platform::RealClock();
    const platform::Env& env = settings.env ? *settings.env : platform::RealEnv();
    CsvWriter* csv = settings.csv ? settings.csv->get() : nullptr;
    auto view = std::make_unique<ControllerView>(agent, settings.clients, env, clock);
    return std::make_shared<TelemetryJob>(std::move(view), SettingsFor(agent.Config(), agent.Options(), csv), clock);
  };
}

}  // namespace senlo::plugin
