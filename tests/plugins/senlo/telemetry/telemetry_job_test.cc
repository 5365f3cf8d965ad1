#include "plugins/senlo/telemetry/telemetry_job.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <future>

#include "agent/common/control/exit.h"
#include "agent/kiv/instancemetadata/client.h"
#include "plugins/senlo/collector/catalogue.h"
#include "tests/plugins/senlo/telemetry/fakes.h"
#include "tests/testing/fake_env.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

namespace senlo::plugin::telemetry {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::IsOk;

std::shared_ptr<const config::MonitoringConfig> SampleConfig() {
  auto config = std::make_shared<config::MonitoringConfig>();
  config->telemetry_batch_size = 1;
  config->telemetry.sample = true;
  config->telemetry.metrics = {config::Metric{.name = "CpuUtilization", .sample = 12.5},
                               config::Metric{.name = "MemoryUtilization", .sample = 40}};
  return config;
}

TEST(TelemetryJobTest, RunsOverTheControllersConfigBreakersAndClients) {
  CapturedLog log;
  testing::FakeClock clock;
  testing::FakeRandom random;
  testing::FakeEnv env;
  auto poster = std::make_shared<FakePoster>();
  auto agent = controller::NewAgent(SampleConfig(), {.clock = &clock, .random = &random});
  controller::JobFactory factory = TelemetryJobFactory(
      {.clients = {.get_metadata = [] { return Result<instancemetadata::InstanceMetadata>(TestInstance()); },
                   .get_monitoring_client = [poster] { return Result<std::shared_ptr<MonitoringPoster>>(poster); }},
       .clock = &clock,
       .env = &env});
  std::shared_ptr<scheduler::Job> job = factory(*agent);
  ASSERT_NE(job, nullptr);
  job->Run();
  EXPECT_THAT(poster->Posts(), ElementsAre(std::vector<double>{12.5, 40}));
  EXPECT_EQ(agent->LastPostError(), std::nullopt);
  EXPECT_EQ(agent->CircuitBreakers().GetDefaultCircuitBreaker("telemetryPost").Counts().total_successes, 1u);
}

TEST(TelemetryJobTest, PoolKeyGoneFromTheDocumentPostsTheDefaultDimension) {
  CapturedLog log;
  testing::FakeClock clock;
  testing::FakeRandom random;
  testing::FakeEnv env;
  testing::TempDir dir;
  const std::string path =
      dir.WriteFile("instance.json", R"({"id":"i1","instancePoolId":"pool-1","dedicatedVmHostId":"host-1"})").string();
  auto metadata = std::make_shared<instancemetadata::Client>(
      instancemetadata::ClientSettings{.metadata_file = path, .clock = &clock});
  auto poster = std::make_shared<FakePoster>();
  auto agent = controller::NewAgent(SampleConfig(), {.clock = &clock, .random = &random});
  std::shared_ptr<scheduler::Job> job = TelemetryJobFactory(
      {.clients = {.get_metadata = [metadata] { return metadata->Get(); },
                   .get_monitoring_client = [poster] { return Result<std::shared_ptr<MonitoringPoster>>(poster); }},
       .clock = &clock,
       .env = &env})(*agent);
  job->Run();
  dir.WriteFile("instance.json", R"({"id":"i1"})");  // The instance left its pool and its dedicated host.
  job->Run();

  const std::vector<MetricRequest> requests = poster->Requests();
  ASSERT_EQ(requests.size(), 2u);
  const struct {
    size_t request;
    std::string pool, host;
  } kWant[] = {{0, "pool-1", "host-1"}, {1, "Default", "DefaultVmHostId"}};
  for (const auto& want : kWant) {
    SCOPED_TRACE(want.request);
    ASSERT_FALSE(requests[want.request].metric_data.empty());
    const Dimensions& dimensions = *requests[want.request].metric_data[0].dimensions;
    EXPECT_EQ(dimensions.at("instancePoolId"), want.pool);
    EXPECT_EQ(dimensions.at("dedicatedVmHostId"), want.host);
  }
}

TEST(TelemetryJobTest, MissingClientsFailThePostAndKeepTheCycles) {
  CapturedLog log;
  testing::FakeClock clock;
  testing::FakeRandom random;
  testing::FakeEnv env;
  auto agent = controller::NewAgent(SampleConfig(), {.clock = &clock, .random = &random});
  std::shared_ptr<scheduler::Job> job = TelemetryJobFactory({.clock = &clock, .env = &env})(*agent);
  job->Run();
  ASSERT_TRUE(agent->LastPostError().has_value());
  EXPECT_EQ(agent->LastPostError()->Message(), "instance metadata client is not available");
  EXPECT_THAT(log.Text(), HasSubstr("telemetry metrics post err: instance metadata client is not available"));
}

TEST(TelemetryJobTest, CsvModeWritesTheOpenedFile) {
  CapturedLog log;
  testing::FakeClock clock;
  testing::FakeRandom random;
  testing::FakeEnv env;
  auto* sink = new testing::CaptureWriter;
  std::unique_ptr<CsvWriter> csv;
  auto agent = controller::NewAgent(
      SampleConfig(), {.options = options::RunOptions{.cli = true, .csv = true}, .clock = &clock, .random = &random});
  controller::JobFactory factory = TelemetryJobFactory(
      {.clients = {.get_metadata = [] { return Result<instancemetadata::InstanceMetadata>(TestInstance()); },
                   .get_monitoring_client =
                       [] { return Result<std::shared_ptr<MonitoringPoster>>(std::make_shared<FakePoster>()); }},
       .csv = &csv,
       .clock = &clock,
       .env = &env});
  // Opened after the factory was made, before the controller starts: the job sees it.
  csv = std::make_unique<CsvWriter>(std::unique_ptr<platform::Writer>(sink), [](int) { FAIL() << "exit"; });
  factory(*agent)->Run();
  EXPECT_EQ(sink->Text(),
            "2024-05-01T12:30:05Z,CpuUtilization,12.500000\n2024-05-01T12:30:05Z,MemoryUtilization,40.000000\n");
}

// The whole path from the controller's Start down to the collectors, over a proc fixture, on a
// fake clock that starts 400 ms into a second, with a one-second interval, batch size 1 and a
// ring of one cycle (the defaults of a fresh install).
class StartHarness {
 public:
  StartHarness() {
    std::filesystem::copy(testing::FixturesDir() / "proc" / "modern", proc.path(),
                          std::filesystem::copy_options::recursive);
    env.Set("HOST_PROC", proc.path().string());
    auto config = std::make_shared<config::MonitoringConfig>();
    config->telemetry_interval = "1s";
    config->telemetry_batch_size = 1;
    config->telemetry_batch_count_in_ring = 1;
    agent = controller::NewAgent(
        config,
        {.new_job = TelemetryJobFactory(
             {.clients = {
                  .get_metadata = [] { return Result<instancemetadata::InstanceMetadata>(TestInstance()); },
                  .get_monitoring_client = [this] { return Result<std::shared_ptr<MonitoringPoster>>(poster); }},
              .clock = &clock,
              .env = &env}),
         .clock = &clock,
         .random = &random,
         .exit_timer = &exit_timer});
  }
  ~StartHarness() { agent.reset(); }  // Waits for runs in progress.

  void SetStallTotal(int total) { proc.WriteFile("vmstat", "allocstall_normal " + std::to_string(total) + "\n"); }
  scheduler::Scheduler& Cron() { return agent->SchedulerForTest(); }
  // Moves fake time on, lets the scheduler act on it and waits for every run it started.
  void AdvanceThroughRuns(std::chrono::nanoseconds step) {
    clock.Advance(step);
    Cron().WaitForIdleForTest();
    Cron().WaitForAllRunsForTest();
  }
  // Whether `wait` returns within a few seconds of real time. If not (it waits for a run that
  // waits on fake time), the fake clock moves a second on so that the run can end and the test
  // fails instead of hanging.
  bool ReturnsInTime(std::function<void()> wait) {
    std::future<void> done = std::async(std::launch::async, std::move(wait));
    if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return true;
    clock.Advance(std::chrono::seconds(1));
    return false;
  }
  // The allocation-stall value of each request, in order; NaN for a request without one.
  std::vector<double> Stalls() const {
    std::vector<double> stalls;
    for (const MetricRequest& request : poster->Requests()) {
      double value = std::nan("");
      for (const MetricDataDetails& details : request.metric_data) {
        if (details.name == collector::kMemoryAllocationStalls) value = details.datapoints.at(0).value;
      }
      stalls.push_back(value);
    }
    return stalls;
  }

  testing::FakeClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1714566605)) +
                           std::chrono::milliseconds(400)};
  testing::FakeClock exit_clock;  // Never advanced: Stop's exit stays pending.
  control::ExitTimer exit_timer{exit_clock, [](int) {}};
  testing::FakeRandom random;
  testing::TempDir proc;
  testing::FakeEnv env;
  std::shared_ptr<FakePoster> poster = std::make_shared<FakePoster>();
  std::unique_ptr<controller::Agent> agent;
};

// The run at once primes the CPU measurement for a second; the activation on the next whole
// second must not collect a second cycle beside it, which the ring of one would drop (with the
// stalls since start) and whose drain would post nothing.
TEST(TelemetryStartTest, FirstActivationDuringTheRunAtOnceIsSkipped) {
  CapturedLog log;
  StartHarness h;
  ASSERT_THAT(h.agent->Start(), IsOk());
  h.clock.WaitForSleepers(2);                       // The priming sleep and the scheduler's loop.
  h.clock.Advance(std::chrono::milliseconds(600));  // The first activation, mid-priming.
  h.Cron().WaitForIdleForTest();
  EXPECT_TRUE(h.ReturnsInTime([&] { h.Cron().WaitForRunsForTest(); })) << "the activation ran beside the first run";
  h.SetStallTotal(20);
  h.AdvanceThroughRuns(std::chrono::milliseconds(400));  // The priming ends.
  EXPECT_THAT(h.poster->Posts(), ElementsAre(::testing::Not(::testing::IsEmpty())));
  EXPECT_THAT(h.Stalls(), ElementsAre(20));  // Every stall since the process started.

  h.SetStallTotal(23);
  h.AdvanceThroughRuns(std::chrono::milliseconds(600));  // The next activation runs.
  EXPECT_THAT(h.Stalls(), ElementsAre(20, 3));
  EXPECT_EQ(h.agent->LastPostError(), std::nullopt);
  ASSERT_THAT(h.agent->Stop(), IsOk());
}

// Stop then Start makes a fresh job and ring, but the collectors keep their state: the first
// cycle after the restart counts the stalls since the last cycle before it, and the CPU
// measurement does not prime (sleep) again.
TEST(TelemetryStartTest, CollectorStateSurvivesStopAndStart) {
  CapturedLog log;
  StartHarness h;
  h.SetStallTotal(10);
  ASSERT_THAT(h.agent->Start(), IsOk());
  h.clock.WaitForSleepers(2);
  h.clock.Advance(std::chrono::milliseconds(600));
  h.Cron().WaitForIdleForTest();
  ASSERT_TRUE(h.ReturnsInTime([&] { h.Cron().WaitForRunsForTest(); }));  // The activation skipped.
  h.AdvanceThroughRuns(std::chrono::milliseconds(400));                  // The priming ends.
  h.SetStallTotal(14);
  h.AdvanceThroughRuns(std::chrono::milliseconds(600));
  ASSERT_THAT(h.Stalls(), ElementsAre(10, 4));
  ASSERT_THAT(h.agent->Stop(), IsOk());

  h.SetStallTotal(21);
  ASSERT_THAT(h.agent->Start(), IsOk());
  // Without moving the fake clock.
  EXPECT_TRUE(h.ReturnsInTime([&] { h.Cron().WaitForAllRunsForTest(); })) << "the restart primed the CPU again";
  EXPECT_THAT(h.Stalls(), ElementsAre(10, 4, 7));
  ASSERT_THAT(h.agent->Stop(), IsOk());
}

}  // namespace
}  // namespace senlo::plugin::telemetry
