#include "plugins/senlo/telemetry/telemetry_job.h"

#include "platform/mutex.h"
#include "plugins/senlo/collector/collector.h"
#include "plugins/senlo/telemetry/telemetry.h"

namespace senlo::plugin::telemetry {
namespace {

// The collectors, made by the first job and shared by every later one: their state (the last CPU
// sample, the allocation-stall base) lives as long as the process, so a Stop and Start neither
// primes the CPU measurement again nor reports every stall since boot as one cycle.
class SharedCollector {
 public:
  SharedCollector(const platform::Env& env, platform::Clock& clock) : env_(env), clock_(clock) {}

  // REQUIRES: every caller's agent has the same options (one command line per process).
  std::shared_ptr<collector::Collector> For(const controller::Agent& agent) {
    platform::MutexLock lock(mu_);
    if (collector_ == nullptr) {
      collector_ = std::make_shared<collector::Collector>(
          env_, clock_,
          collector::CollectorSettings{.dev =
                                           agent.Options().dev ? collector::DevMode::kOn : collector::DevMode::kOff});
    }
    return collector_;
  }

 private:
  const platform::Env& env_;
  platform::Clock& clock_;
  platform::Mutex mu_;
  std::shared_ptr<collector::Collector> collector_ SENLO_GUARDED_BY(mu_);
};

// The controller seen from the job.
class ControllerView final : public TelemetryAgent {
 public:
  ControllerView(controller::Agent& agent, ServiceClients clients, std::shared_ptr<collector::Collector> collector)
      : agent_(agent), clients_(std::move(clients)), collector_(std::move(collector)) {}

  circuitbreaker::CircuitBreakers& Breakers() override { return agent_.CircuitBreakers(); }
  collector::CyclePtr CollectMetrics() override { return collector_->CollectMetrics(&agent_.Config().telemetry); }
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
  controller::Agent& agent_;
  const ServiceClients clients_;
  const std::shared_ptr<collector::Collector> collector_;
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

controller::JobFactory TelemetryJobFactory(TelemetryJobSettings settings) {
  platform::Clock& clock = *settings.clock;
  const platform::Env& env = *settings.env;
  auto collector = std::make_shared<SharedCollector>(env, clock);
  return [settings = std::move(settings), &clock,
          collector](controller::Agent& agent) -> std::shared_ptr<scheduler::Job> {
    CsvWriter* csv = settings.csv ? settings.csv->get() : nullptr;
    auto view = std::make_unique<ControllerView>(agent, settings.clients, collector->For(agent));
    return std::make_shared<TelemetryJob>(std::move(view), SettingsFor(agent.Config(), agent.Options(), csv), clock);
  };
}

}  // namespace senlo::plugin::telemetry
