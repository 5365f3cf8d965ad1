/*
 * Tests the Telemetry job against FakeAgent. Each Run collects one numbered cycle into a ring, and
 * once the count of collected cycles reaches a multiple of the batch size, the ring is drained
 * into one post, CSV lines or a dry-run log. Failed posts hand their cycles back to the ring,
 * whose bound drops the oldest, and repeated failures open the post breaker, which empties the
 * ring and pauses collection. The tests trace cycle numbers through the posts to check batching,
 * clamping, counter reset, failure paths and concurrent runs.
 */
#include "plugins/senlo/telemetry/telemetry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/plugins/senlo/telemetry/fakes.h"

namespace senlo::plugin::telemetry {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Values = std::vector<double>;

struct Harness {
  explicit Harness(TelemetrySettings settings) : job(NewTelemetry(agent, settings, clock)) {}
  // Runs the job n times in order on the calling thread.
  void RunTimes(int n) {
    for (int i = 0; i < n; ++i) job->Run();
  }
  circuitbreaker::CircuitBreaker& PostBreaker() {
    return agent.Breakers().GetDefaultCircuitBreaker(kTelemetryPostBreaker);
  }

  testing::FakeClock clock;
  FakeAgent agent{clock};
  // Declared last because the constructor passes clock and agent to NewTelemetry, and members are
  // constructed in declaration order.
  std::unique_ptr<Telemetry> job;
};

// Batch size is clamped to 1..30, and the ring holds that size times a batch count kept between 1
// and 5. For example, -4 × 9 becomes 1 × 5, a ring of 5; 31 × 1 gives batch 30 and ring 30.
TEST(TelemetryTest, BatchSettingsAreClamped) {
  const struct {
    int64_t batch_size, batch_count;
    uint32_t want_batch;
    int want_ring;
  } kCases[] = {
      {0, 0, 1, 1}, {1, 1, 1, 1}, {30, 1, 30, 30}, {31, 1, 30, 30}, {-4, 9, 1, 5}, {5, 3, 5, 15}, {30, 5, 30, 150},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.batch_size << " x " << c.batch_count);
    Harness h({.batch_size = c.batch_size, .batch_count_in_ring = c.batch_count});
    EXPECT_EQ(h.job->BatchSize(), c.want_batch);
    EXPECT_EQ(h.job->RingSize(), c.want_ring);
  }
}

TEST(TelemetryTest, SettingsFromTheCommandLineAndConfig) {
  const struct {
    bool csv, dev;
    Output want_output;
    Namespace want_namespace;
  } kCases[] = {
      {false, false, Output::kPost, Namespace::kProduction},
      {true, false, Output::kCsv, Namespace::kProduction},
      {false, true, Output::kDryRun, Namespace::kDev},
      {true, true, Output::kCsv, Namespace::kDev},  // CSV wins: nothing is sent.
  };
  // Whatever the flags, SettingsFor cuts the batch size of 31 to 30 and passes the count of 3
  // unchanged.
  config::MonitoringConfig config;
  config.telemetry_batch_size = 31;
  config.telemetry_batch_count_in_ring = 3;
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "csv " << c.csv << ", dev " << c.dev);
    const TelemetrySettings settings =
        SettingsFor(config, options::RunOptions{.cli = true, .dev = c.dev, .csv = c.csv}, nullptr);
    EXPECT_EQ(settings.output, c.want_output);
    EXPECT_EQ(settings.metric_namespace, c.want_namespace);
    EXPECT_EQ(settings.batch_size, 30);
    EXPECT_EQ(settings.batch_count_in_ring, 3);
  }
}

// With a healthy service, a post happens every batch_size cycles: 9 runs of batch 3 give three
// posts, while 2 runs never fill a batch. The fake clock does not move during the post, hence
// "took: 0s".
TEST(TelemetryTest, HealthyServiceGetsEachBatchOnce) {
  const struct {
    int64_t batch_size;
    int runs;
    std::vector<Values> want;
  } kCases[] = {
      {3, 9, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}},
      {3, 2, {}},
      {1, 1, {{1}}},
      {1, 3, {{1}, {2}, {3}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "batch " << c.batch_size << ", runs " << c.runs);
    CapturedLog log;
    Harness h({.batch_size = c.batch_size, .batch_count_in_ring = 2});
    h.RunTimes(c.runs);
    EXPECT_EQ(h.agent.poster->Posts(), c.want);
    EXPECT_EQ(h.agent.LastPostError(), std::nullopt);
    if (!c.want.empty()) {
      EXPECT_THAT(log.Text(), HasSubstr("Sent metrics status: 200; took: 0s; with vym-request-id:req-1; "));
    }
  }
}

// Batch 2, two batches kept, every post failing: the cycles are handed back and retried until
// the ring's bound pushes the oldest out; the third failure opens the post breaker, which then
// empties the ring and stops collection until its open period ends.
TEST(TelemetryTest, FailingPostsKeepTheNewestCyclesThenTripTheBreaker) {
  CapturedLog log;
  Harness h({.batch_size = 2, .batch_count_in_ring = 2});
  h.agent.poster->Answer(ServiceUnavailable());

  h.RunTimes(6);
  // The ring holds 4. Run 2 posts {1,2} and hands it back, and run 4 posts all four kept cycles.
  // By run 6 the bound has pushed out 1 and 2, and the third failure, on {3,4,5,6}, trips the
  // breaker.
  EXPECT_THAT(h.agent.poster->Posts(), ElementsAre(Values{1, 2}, Values{1, 2, 3, 4}, Values{3, 4, 5, 6}));
  EXPECT_THAT(log.Text(), HasSubstr("Failed to send metrics: took: 0s, Service Unavailable (503)"));
  EXPECT_THAT(log.Text(), HasSubstr("post failed. adding metrics back to ring"));
  // The service answered, so the job adds no line of its own.
  EXPECT_THAT(log.Text(), Not(HasSubstr("telemetry metrics post err")));
  EXPECT_THAT(log.Text(), HasSubstr("circuitbreaker:[telemetryPost] is ready to trip"));
  ASSERT_TRUE(h.agent.LastPostError().has_value());
  EXPECT_EQ(h.agent.LastPostError()->Message(), "Service Unavailable (503)");
  EXPECT_EQ(h.PostBreaker().State(), circuitbreaker::State::kOpen);
  // The last failed batch was handed back, so the ring is full again.
  EXPECT_EQ(h.job->CyclesInRing(), 4);

  log.Clear();
  h.job->Run();  // Breaker open: the ring is emptied, nothing collected.
  EXPECT_EQ(h.job->CyclesInRing(), 0);
  EXPECT_EQ(h.job->Counter(), 0u);
  EXPECT_THAT(log.Text(), HasSubstr("err: circuitbreaker:[telemetryPost] is open, last err:Service Unavailable "
                                    "(503), next attempt at:"));
  EXPECT_THAT(log.Text(), HasSubstr(", resetting counter to 0, cycles in ring: 0, "));

  log.Clear();
  h.RunTimes(3);  // Still open, ring empty: nothing happens and nothing is logged.
  EXPECT_EQ(log.Text(), "");
  EXPECT_EQ(h.job->CyclesInRing(), 0);
  // Still three posts: nothing was sent while the breaker was open.
  EXPECT_EQ(h.agent.poster->Posts().size(), 3u);

  // After the open period the breaker lets trials through; collection restarts from counter 0.
  h.clock.Advance(30min + 1s);
  h.agent.poster->Answer(PostResult{.response = PostResponse{.status_code = 200}});
  h.RunTimes(2);
  EXPECT_EQ(h.agent.poster->Posts().back(), (Values{7, 8}));
  EXPECT_EQ(h.PostBreaker().State(), circuitbreaker::State::kHalfOpen);
  h.RunTimes(2);
  EXPECT_EQ(h.agent.poster->Posts().back(), (Values{9, 10}));
  EXPECT_EQ(h.PostBreaker().State(), circuitbreaker::State::kClosed);
  EXPECT_EQ(h.agent.LastPostError(), std::nullopt);
}

TEST(TelemetryTest, CounterRestartsAtOneHundredBatches) {
  CapturedLog log;
  Harness h({.batch_size = 10, .batch_count_in_ring = 1});
  // Batch 10 with a ring of 10: 999 runs fill 99 batches. Run 1000 brings the counter to a hundred
  // batches, which resets it to 0 and still posts 991..1000. The next post then waits ten more
  // runs, for 1001..1010.
  h.RunTimes(999);
  EXPECT_EQ(h.agent.poster->Posts().size(), 99u);
  EXPECT_THAT(log.Text(), Not(HasSubstr("resetting counter to 0")));
  h.job->Run();  // Counter 1000: reset before the post, and the post still happens.
  EXPECT_THAT(log.Text(), HasSubstr("resetting counter to 0"));
  EXPECT_EQ(h.job->Counter(), 0u);
  ASSERT_EQ(h.agent.poster->Posts().size(), 100u);
  EXPECT_EQ(h.agent.poster->Posts().back().front(), 991);
  h.RunTimes(9);
  EXPECT_EQ(h.agent.poster->Posts().size(), 100u);
  h.job->Run();
  ASSERT_EQ(h.agent.poster->Posts().size(), 101u);
  EXPECT_EQ(h.agent.poster->Posts().back(), (Values{1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010}));
}

TEST(TelemetryTest, PostThatCannotStartLeavesTheRingAlone) {
  const struct {
    const char* name;
    bool metadata_fails;
    bool client_fails;
    std::vector<std::string> want_log;
  } kCases[] = {
      {"metadata", true, false, {"telemetry metrics post err: metadata unreadable"}},
      {"client",
       false,
       true,
       {"could not initialize monitoring client, no client", "telemetry metrics post err: no client"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    Harness h({.batch_size = 2, .batch_count_in_ring = 2});
    if (c.metadata_fails) h.agent.metadata_error = Error("metadata unreadable");
    if (c.client_fails) h.agent.client_error = Error("no client");
    // The failed metadata or client lookup stops the post before anything is sent. The two cycles
    // stay in the ring and are not logged as a failed post.
    h.RunTimes(2);
    EXPECT_EQ(h.job->CyclesInRing(), 2);
    for (const auto& line : c.want_log) EXPECT_THAT(log.Text(), HasSubstr(line));
    EXPECT_THAT(log.Text(), Not(HasSubstr("post failed")));
    ASSERT_TRUE(h.agent.LastPostError().has_value());
    // Once the cause is gone, the next batch carries the kept cycles.
    h.agent.metadata_error.reset();
    h.agent.client_error.reset();
    h.RunTimes(2);
    // The ring holds two batches, so the first post after recovery carries all four cycles.
    EXPECT_THAT(h.agent.poster->Posts(), ElementsAre(Values{1, 2, 3, 4}));
  }
}

// An answer with an error and no response is a transport failure: CallPost logs it, the job logs
// it as well, and the single cycle goes back to the ring.
TEST(TelemetryTest, TransportFailureIsHandedBackAndLoggedByTheJob) {
  CapturedLog log;
  Harness h({.batch_size = 1, .batch_count_in_ring = 3});
  h.agent.poster->Answer(PostResult{.error = Error("connection reset")});
  h.job->Run();
  EXPECT_THAT(log.Text(), HasSubstr("Failed to send metrics: took: 0s, connection reset"));
  EXPECT_THAT(log.Text(), HasSubstr("telemetry metrics post err: connection reset"));
  EXPECT_EQ(h.job->CyclesInRing(), 1);
}

TEST(TelemetryTest, CollectionFaultSkipsTheCycleButNotTheBatchCheck) {
  CapturedLog log;
  Harness h({.batch_size = 2, .batch_count_in_ring = 2});
  h.agent.throw_on_ = [](int n) { return n == 2; };
  h.RunTimes(3);  // Cycle 2 faults: the counter stays at 1 and run 3 completes the batch.
  EXPECT_THAT(h.agent.poster->Posts(), ElementsAre(Values{1, 3}));
  // The job logs the collector's exception and the run still reaches the batch check.
  EXPECT_THAT(log.Text(), HasSubstr("fatal error collector fault in telemetryCollect Execute will panic"));
}

// A batch whose drain finds nothing sends no request, whatever the output: a service that refuses
// empty batches must not trip the post breaker and cost the cycles collected later.
TEST(TelemetryTest, EmptyBatchIsNotSent) {
  const struct {
    Output output;
    const char* never_logged;
  } kCases[] = {{Output::kPost, "Sent metrics"}, {Output::kDryRun, "DryRun"}, {Output::kCsv, nullptr}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.output));
    CapturedLog log(CapturedLog::Debug::kOn);
    auto* sink = new testing::CaptureWriter;
    // Any call of the exit callback fails the test.
    CsvWriter csv(std::unique_ptr<platform::Writer>(sink), [](int) { FAIL() << "exit"; });
    Harness h({.batch_size = 1, .batch_count_in_ring = 1, .output = c.output, .csv = &csv});
    // Any request sent would fail and count against the breaker.
    h.agent.poster->Answer(PostResult{.response = PostResponse{.status_code = 400}, .error = Error("empty")});
    h.agent.throw_on_ = [](int n) { return n <= 5; };  // Five runs collect nothing, on a batch boundary.
    h.RunTimes(5);
    EXPECT_THAT(h.agent.poster->Posts(), IsEmpty());
    // The counter never left 0 because no collection succeeded, yet every run still reached the
    // batch check and found the ring empty.
    EXPECT_EQ(h.job->Counter(), 0u);
    EXPECT_EQ(h.PostBreaker().State(), circuitbreaker::State::kClosed);
    EXPECT_EQ(h.agent.LastPostError(), std::nullopt);
    EXPECT_THAT(log.Text(), HasSubstr("no metric cycles in ring, nothing to post"));
    if (c.never_logged != nullptr) {
      EXPECT_THAT(log.Text(), Not(HasSubstr(c.never_logged)));
    }
    EXPECT_EQ(sink->Text(), "");
  }
  // The next cycle is posted as usual.
  Harness h({.batch_size = 1, .batch_count_in_ring = 1});
  h.agent.throw_on_ = [](int n) { return n == 1; };
  // Cycle 1 faults, so run 2 posts cycle 2 and the counter stands at 1.
  h.RunTimes(2);
  EXPECT_THAT(h.agent.poster->Posts(), ElementsAre(Values{2}));
  EXPECT_EQ(h.job->Counter(), 1u);
}

TEST(TelemetryTest, CsvAndDryRunNeverPost) {
  const struct {
    Output output;
    Namespace ns;
    const char* want_log;
  } kCases[] = {
      {Output::kCsv, Namespace::kDev, ""},
      {Output::kDryRun, Namespace::kDev,
       "DryRun: Sending Metrics Request: {MetricData:[{Namespace:dev_kiv_computeagent "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.output));
    CapturedLog log;
    auto* sink = new testing::CaptureWriter;
    int exit_status = -1;
    CsvWriter csv(std::unique_ptr<platform::Writer>(sink), [&](int status) { exit_status = status; });
    Harness h({.batch_size = 2, .batch_count_in_ring = 2, .output = c.output, .metric_namespace = c.ns, .csv = &csv});
    h.agent.poster->Answer(ServiceUnavailable());  // Would fail if anything were sent.
    // Four runs of batch 2 make two batches. Each counts as a success on the post breaker even
    // though the poster, which would fail, is never called, and the ring ends empty.
    h.RunTimes(4);
    EXPECT_THAT(h.agent.poster->Posts(), IsEmpty());
    EXPECT_EQ(h.job->CyclesInRing(), 0);
    EXPECT_EQ(h.PostBreaker().Counts().total_successes, 2u);
    EXPECT_EQ(h.agent.LastPostError(), std::nullopt);
    EXPECT_EQ(exit_status, -1);
    EXPECT_THAT(log.Text(), HasSubstr(c.want_log));
    if (c.output == Output::kCsv) {
      // Each data point becomes one line of timestamp, name and value with six decimals.
      EXPECT_EQ(sink->Text(),
                "2024-05-01T12:30:05Z,CpuUtilization,1.000000\n2024-05-01T12:30:05Z,CpuUtilization,2.000000\n"
                "2024-05-01T12:30:05Z,CpuUtilization,3.000000\n2024-05-01T12:30:05Z,CpuUtilization,4.000000\n");
    } else {
      EXPECT_THAT(log.Text(), HasSubstr("DryRun: Sent metrics"));
      EXPECT_EQ(sink->Text(), "");
    }
  }
}

// The scheduler's first run may overlap the first interval run: every cycle still ends up in
// exactly one post.
TEST(TelemetryTest, OverlappingRunsLoseNothing) {
  CapturedLog log;
  Harness h({.batch_size = 1, .batch_count_in_ring = 5});
  {
    std::jthread a([&] { h.RunTimes(200); });
    std::jthread b([&] { h.RunTimes(200); });
  }
  // The jthreads join when the block ends, so all 400 runs are finished before the posts are read.
  std::vector<double> seen;
  for (const auto& post : h.agent.poster->Posts()) seen.insert(seen.end(), post.begin(), post.end());
  std::sort(seen.begin(), seen.end());
  // Sorted, the values must be exactly 1..400: every cycle posted once, none lost or duplicated by
  // the overlap.
  ASSERT_EQ(seen.size(), 400u);
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], static_cast<double>(i + 1));
}

}  // namespace
}  // namespace senlo::plugin::telemetry
