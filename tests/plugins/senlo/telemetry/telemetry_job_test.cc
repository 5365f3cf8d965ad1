#include "plugins/senlo/telemetry/telemetry_job.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/plugins/senlo/telemetry/fakes.h"

namespace senlo::plugin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::shared_ptr<const MonitoringConfig> SampleConfig() {
  auto config = std::make_shared<MonitoringConfig>();
  config->telemetry_batch_size = 1;
  config->telemetry.sample = true;
  config->telemetry.metrics = {Metric{.name = "CpuUtilization", .sample = 12.5},
                               Metric{.name = "MemoryUtilization", .sample = 40}};
  return config;
}

TEST(TelemetryJobTest, RunsOverTheControllersConfigBreakersAndClients) {
  CapturedLog log;
  testing::FakeClock clock;
  auto poster = std::make_shared<FakePoster>();
  auto agent = NewAgent(SampleConfig(), {.clock = &clock});
  JobFactory factory = TelemetryJobFactory(
      {.clients = {.get_metadata = [] { return Result<instancemetadata::InstanceMetadata>(TestInstance()); },
                   .get_monitoring_client = [poster] { return Result<std::shared_ptr<MonitoringPoster>>(poster); }},
       .clock = &clock});
  std::shared_ptr<scheduler::Job> job = factory(*agent);
  ASSERT_NE(job, nullptr);
  job->Run();
  EXPECT_THAT(poster->Posts(), ElementsAre(std::vector<double>{12.5, 40}));
  EXPECT_EQ(agent->LastPostError(), std::nullopt);
  EXPECT_EQ(agent->CircuitBreakers().GetDefaultCircuitBreaker("telemetryPost").Counts().total_successes, 1u);
}

TEST(TelemetryJobTest, MissingClientsFailThePostAndKeepTheCycles) {
  CapturedLog log;
  testing::FakeClock clock;
  auto agent = NewAgent(SampleConfig(), {.clock = &clock});
  std::shared_ptr<scheduler::Job> job = TelemetryJobFactory({.clock = &clock})(*agent);
  job->Run();
  ASSERT_TRUE(agent->LastPostError().has_value());
  EXPECT_EQ(agent->LastPostError()->Message(), "instance metadata client is not available");
  EXPECT_THAT(log.Text(), HasSubstr("telemetry metrics post err: instance metadata client is not available"));
}

TEST(TelemetryJobTest, CsvModeWritesTheOpenedFile) {
  CapturedLog log;
  testing::FakeClock clock;
  auto* sink = new testing::CaptureWriter;
  std::unique_ptr<CsvWriter> csv;
  auto agent = NewAgent(SampleConfig(), {.options = RunOptions{.cli = true, .csv = true}, .clock = &clock});
  JobFactory factory = TelemetryJobFactory(
      {.clients = {.get_metadata = [] { return Result<instancemetadata::InstanceMetadata>(TestInstance()); },
                   .get_monitoring_client =
                       [] { return Result<std::shared_ptr<MonitoringPoster>>(std::make_shared<FakePoster>()); }},
       .csv = &csv,
       .clock = &clock});
  // Opened after the factory was made, before the controller starts: the job sees it.
  csv = std::make_unique<CsvWriter>(std::unique_ptr<platform::Writer>(sink), [](int) { FAIL() << "exit"; });
  factory(*agent)->Run();
  EXPECT_EQ(sink->Text(),
            "2024-05-01T12:30:05Z,CpuUtilization,12.500000\n2024-05-01T12:30:05Z,MemoryUtilization,40.000000\n");
}

}  // namespace
}  // namespace senlo::plugin
