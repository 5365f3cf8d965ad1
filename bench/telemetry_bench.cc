/*
 * Measures the telemetry job end to end with nothing external. SampleAgent supplies a real
 * collector in sample mode, fixed instance metadata, real circuit breakers and a poster that
 * answers 200 without sending anything. The plain logger writes to a NullWriter during the run and
 * is set back to stderr afterwards. Each benchmark iteration runs the job kRunsPerBatch times,
 * matching the job's batch size, and the argument chooses between posting and CSV output.
 */
#include <benchmark/benchmark.h>

#include <memory>

#include "agent/common/logger/logger.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/random.h"
#include "plugins/senlo/collector/catalogue.h"
#include "plugins/senlo/collector/collector.h"
#include "plugins/senlo/telemetry/telemetry.h"

namespace senlo::plugin {
namespace {

// Reports every byte as written and drops it.
class NullWriter final : public platform::Writer {
 public:
  Result<size_t> Write(std::string_view bytes) override { return bytes.size(); }
};

class NoopPoster final : public telemetry::MonitoringPoster {
 public:
  telemetry::PostResult PostMetricData(const telemetry::MetricRequest& request) override {
    // Nothing else reads the request, so DoNotOptimize keeps building it from being optimized
    // away.
    benchmark::DoNotOptimize(request.metric_data.data());
    return telemetry::PostResult{.response = telemetry::PostResponse{.status_code = 200, .vym_request_id = "bench"}};
  }
};

// Sample mode: the collector reports a configured value for every catalogue metric.
config::TelemetryConfig SampleConfig() {
  config::TelemetryConfig config{.sample = true};
  // Each catalogue metric gets its own sample value in catalogue order: 1.5, 2.5, 3.5 and so on.
  double value = 1.5;
  for (const auto& [name, metadata] : collector::Catalogue())
    config.metrics.push_back(config::Metric{.name = name, .sample = value++});
  return config;
}

class SampleAgent final : public telemetry::TelemetryAgent {
 public:
  circuitbreaker::CircuitBreakers& Breakers() override { return breakers_; }
  collector::CyclePtr CollectMetrics() override { return collector_.CollectMetrics(&config_); }
  Result<instancemetadata::InstanceMetadata> GetMetadata() override {
    instancemetadata::InstanceMetadata instance;
    instance.id = "kivid1.instance.bench";
    instance.compartment_id = "kivid1.compartment.bench";
    instance.availability_domain = "AD-1";
    instance.canonical_region_name = "bench-region-1";
    instance.image = "kivid1.image.bench";
    instance.shape = "Shape.Bench.1";
    instance.display_name = "bench";
    instance.fault_domain = "FAULT-DOMAIN-1";
    return instance;
  }
  Result<std::shared_ptr<telemetry::MonitoringPoster>> GetMonitoringClient() override { return poster_; }
  void SetLastPostError(std::optional<Error> error) override { benchmark::DoNotOptimize(error); }

 private:
  // Declared before collector_, so it is built first; CollectMetrics passes it to the collector
  // through a pointer.
  const config::TelemetryConfig config_ = SampleConfig();
  collector::Collector collector_{platform::RealEnv(), platform::RealClock()};
  circuitbreaker::CircuitBreakers breakers_{platform::RealClock(), platform::RealRandom()};
  std::shared_ptr<telemetry::MonitoringPoster> poster_ = std::make_shared<NoopPoster>();
};

constexpr int kRunsPerBatch = 30;

// One iteration is one batch: 30 runs of the job, the last of which drains and posts (or writes
// CSV to /dev/null). "run" reports the process CPU time per run.
void BM_TelemetryRunBatch30(benchmark::State& state) {
  NullWriter null_log;
  logger::Plain().SetOutput(null_log);
  // Argument 0 selects posting; any other value selects CSV.
  const telemetry::Output output = state.range(0) == 0 ? telemetry::Output::kPost : telemetry::Output::kCsv;
  std::unique_ptr<telemetry::CsvWriter> csv;
  // Only CSV output opens a writer; for posting, csv stays null and the job receives a null
  // pointer.
  if (output == telemetry::Output::kCsv) csv = telemetry::OpenCsvFile("/dev/null", platform::ExitProcess);
  SampleAgent agent;
  // batch_size equals kRunsPerBatch, so one timed iteration fills exactly one batch.
  auto job = telemetry::NewTelemetry(
      agent, {.batch_size = kRunsPerBatch, .batch_count_in_ring = 5, .output = output, .csv = csv.get()},
      platform::RealClock());
  for (auto _ : state) {
    for (int i = 0; i < kRunsPerBatch; ++i) job->Run();
  }
  // Reported as time per run: the iteration-invariant rate of 30 per iteration is inverted, so the
  // total time is divided by 30 × iterations.
  state.counters["run"] =
      benchmark::Counter(kRunsPerBatch, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  // Sets the logger back to stderr before null_log goes out of scope, so the logger does not keep
  // pointing at it.
  logger::Plain().SetOutput(platform::StderrWriter());
}
// Process CPU time, so the ring's forwarder thread is counted too.
BENCHMARK(BM_TelemetryRunBatch30)->Arg(0)->Arg(1)->ArgNames({"csv"})->MeasureProcessCPUTime();

}  // namespace
}  // namespace senlo::plugin
