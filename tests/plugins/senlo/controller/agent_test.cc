/*
 * Tests the controller. NewAgent builds an Agent from a MonitoringConfig plus an injected clock,
 * random source, exit timer and job factory, and MonitoringPlugin exposes it through Start, Stop
 * and Status. Start logs its steps, asks the factory for a telemetry job and schedules it at a
 * constant delay derived from the interval. Stop clears the schedule and arms an exit that fires 5
 * seconds later. Harness wires everything to fake clocks and counters so the tests can read state,
 * scheduler entries, jobs made, exits fired and log text, and it tears down the plugin before the
 * agent.
 */
#include "plugins/senlo/controller/agent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "agent/common/control/exit.h"
#include "agent/common/scheduler/scheduler.h"
#include "platform/cron/schedule.h"
#include "plugins/senlo/controller/monitoring_plugin.h"
#include "tests/testing/captured_log.h"
#include "tests/testing/fake_clock.h"
#include "tests/testing/fake_random.h"
#include "tests/testing/matchers.h"

namespace senlo::plugin::controller {
namespace {

using namespace std::chrono_literals;
using ::senlo::testing::CapturedLog;
using ::senlo::testing::FakeClock;
using ::senlo::testing::IsOkAndHolds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class CountingJob final : public scheduler::Job {
 public:
  // The counter is atomic because the scheduler runs the job on its own threads while the test
  // reads the count.
  void Run() override { runs.fetch_add(1); }
  std::atomic<int> runs{0};
};

// A controller on fake clocks, with a counting telemetry job and an exit that only counts.
class Harness {
 public:
  // The interval string goes into the config before NewAgent, so the empty default exercises the
  // fallback. The factory lambda captures this, so the Harness must outlive the agent.
  explicit Harness(std::string interval = "") {
    auto config = std::make_shared<config::MonitoringConfig>();
    config->telemetry_interval = std::move(interval);
    agent = NewAgent(config, {.new_job = [this](Agent&) { return NewJob(); },
                              .clock = &clock,
                              .random = &random,
                              .exit_timer = exit_timer.get()});
    plugin = std::make_unique<MonitoringPlugin>(*agent);
  }
  ~Harness() {
    // The plugin holds a reference to the agent, so it goes first.
    plugin.reset();
    agent.reset();  // Waits for runs in progress.
  }

  // Called by the agent on each Start. Keeps the latest job so tests can read its run count.
  std::shared_ptr<CountingJob> NewJob() {
    jobs_made.fetch_add(1);
    last_job = std::make_shared<CountingJob>();
    return last_job;
  }
  size_t Entries() { return agent->SchedulerForTest().Entries().size(); }
  // The exits that fire once 5 seconds have passed. Ends the exit timer.
  int ExitsAfterFiveSeconds() {
    // Moves only the exit clock, so exits armed by Stop become due without any telemetry runs.
    exit_clock.Advance(5s);
    exit_timer.reset();  // Joins the timers; those due have fired.
    return exits.load();
  }

  FakeClock clock;
  testing::FakeRandom random;
  FakeClock exit_clock;
  std::atomic<int> exits{0};
  std::atomic<int> jobs_made{0};
  std::shared_ptr<CountingJob> last_job;
  // The callback checks for status 0 and counts each exit instead of ending the process. Declared
  // before agent, which receives its raw pointer.
  std::unique_ptr<control::ExitTimer> exit_timer = std::make_unique<control::ExitTimer>(exit_clock, [this](int status) {
    EXPECT_EQ(status, 0);
    exits.fetch_add(1);
  });
  std::unique_ptr<Agent> agent;
  std::unique_ptr<MonitoringPlugin> plugin;
};

// Records a failure if Status errors, and returns an empty status so the caller can carry on.
shared::PluginStatus StatusOf(MonitoringPlugin& plugin) {
  Result<shared::PluginStatus> status = plugin.Status();
  EXPECT_TRUE(status.has_value());
  return status.value_or(shared::PluginStatus{});
}

// Before any Start, the status reads notStarted and has no messages.
TEST(MonitoringPluginTest, StatusOfANewController) {
  Harness h;
  const shared::PluginStatus status = StatusOf(*h.plugin);
  EXPECT_EQ(status.name, "senlo");
  EXPECT_EQ(status.version, "1.55.4-10");
  EXPECT_EQ(status.status, "notStarted");
  EXPECT_THAT(status.messages, IsEmpty());
}

// Each case makes its before calls and one more, then checks state, status text, scheduler, jobs
// made and exits fired. Start while running makes no new job; Start after Stop makes a second.
// Stop arms one exit even from notStarted, a second Stop arms none, and a later Start does not
// cancel the exit already armed.
TEST(MonitoringPluginTest, Transitions) {
  enum class Call { kStart, kStop };
  const struct {
    std::string name;
    std::vector<Call> before;
    Call call;
    health::PluginState want;
    int want_jobs;   // Telemetry jobs made over the whole sequence.
    int want_exits;  // Exit timers armed over the whole sequence.
  } kCases[] = {
      {"notStarted Start", {}, Call::kStart, health::PluginState::kRunning, 1, 0},
      {"running Start", {Call::kStart}, Call::kStart, health::PluginState::kRunning, 1, 0},
      {"stopped Start", {Call::kStart, Call::kStop}, Call::kStart, health::PluginState::kRunning, 2, 1},
      {"notStarted Stop", {}, Call::kStop, health::PluginState::kStopped, 0, 1},
      {"running Stop", {Call::kStart}, Call::kStop, health::PluginState::kStopped, 1, 1},
      {"stopped Stop", {Call::kStop}, Call::kStop, health::PluginState::kStopped, 0, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    Harness h;
    auto run = [&](Call call) { return call == Call::kStart ? h.plugin->Start() : h.plugin->Stop(); };
    for (Call call : c.before) ASSERT_THAT(run(call), IsOkAndHolds(true));
    EXPECT_THAT(run(c.call), IsOkAndHolds(true));
    EXPECT_EQ(h.agent->State(), c.want);
    EXPECT_EQ(StatusOf(*h.plugin).status, health::String(c.want));
    EXPECT_EQ(h.jobs_made.load(), c.want_jobs);
    // A running agent holds exactly the telemetry entry; a stopped one holds none.
    EXPECT_EQ(h.Entries(), c.want == health::PluginState::kRunning ? 1u : 0u);
    EXPECT_EQ(h.agent->SchedulerForTest().Running(), c.want == health::PluginState::kRunning);
    EXPECT_EQ(h.ExitsAfterFiveSeconds(), c.want_exits);
  }
}

// Start logs three lines, with the interval at its 10s default. Stop adds three more and leaves
// the agent both stopping and exited at once, before the 5 seconds pass.
TEST(AgentTest, StartAndStopLogTheirSteps) {
  CapturedLog log;
  Harness h;
  ASSERT_THAT(h.plugin->Start(), IsOkAndHolds(true));
  EXPECT_EQ(log.Text(), "starting senlo plugin\ncurrent senlo version 1.55.4-10\nTelemetry Interval  10s\n");
  EXPECT_FALSE(h.agent->Stopping());
  ASSERT_THAT(h.plugin->Stop(), IsOkAndHolds(true));
  EXPECT_EQ(log.Text(),
            "starting senlo plugin\ncurrent senlo version 1.55.4-10\nTelemetry Interval  10s\n"
            "stopping senlo\nstopping and clearing cron jobs\nwill exit after 5s\n");
  EXPECT_TRUE(h.agent->Stopping());
  EXPECT_TRUE(h.agent->Exited());
}

// The log shows the parsed interval in duration notation (1500ms as 1.5s, 90s as 1m30s), or 10s on
// fallback. The schedule truncates to whole seconds with a floor of 1s, so zero, negative and
// sub-second intervals all run every second.
TEST(AgentTest, IntervalLineShowsTheConfiguredValueAndTheScheduleIsFlooredAndTruncated) {
  const struct {
    std::string configured;
    std::string logged;
    std::chrono::seconds scheduled;
  } kCases[] = {
      {"0s", "0s", 1s},      {"-5s", "-5s", 1s}, {"500ms", "500ms", 1s}, {"1500ms", "1.5s", 1s},
      {"90s", "1m30s", 90s}, {"", "10s", 10s},   {"60", "10s", 10s},     {"2m0.9s", "2m0.9s", 120s},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.configured);
    CapturedLog log;
    Harness h(c.configured);
    ASSERT_THAT(h.plugin->Start(), IsOkAndHolds(true));
    EXPECT_THAT(log.Text(), ::testing::HasSubstr("\nTelemetry Interval  " + c.logged + "\n"));
    const std::vector<scheduler::Entry> entries = h.agent->SchedulerForTest().Entries();
    ASSERT_EQ(entries.size(), 1u);
    // The telemetry entry must use a constant-delay schedule.
    const auto* schedule = dynamic_cast<const cron::ConstantDelaySchedule*>(entries[0].schedule.get());
    ASSERT_NE(schedule, nullptr);
    EXPECT_EQ(schedule->Delay(), c.scheduled);
    // ScheduleInterval applies the same mapping to the config getter's result.
    EXPECT_EQ(ScheduleInterval(h.agent->Config().GetTelemetryInterval()), c.scheduled);
  }
}

// The first run happens at Start. Later runs come one interval after the previous one: with a 2s
// interval, one run after 1s and two after 2s. After Stop, a 10s advance runs nothing.
TEST(AgentTest, JobRunsAtOnceThenEveryInterval) {
  CapturedLog log;
  Harness h("2s");
  ASSERT_THAT(h.plugin->Start(), IsOkAndHolds(true));
  h.agent->SchedulerForTest().WaitForAllRunsForTest();
  EXPECT_EQ(h.last_job->runs.load(), 1);  // Without waiting an interval.
  // The waits around each Advance let the scheduler settle before the clock moves and act on the
  // move before runs are counted.
  h.agent->SchedulerForTest().WaitForIdleForTest();
  h.clock.Advance(1s);
  h.agent->SchedulerForTest().WaitForIdleForTest();
  h.agent->SchedulerForTest().WaitForAllRunsForTest();
  EXPECT_EQ(h.last_job->runs.load(), 1);
  h.clock.Advance(1s);
  h.agent->SchedulerForTest().WaitForIdleForTest();
  h.agent->SchedulerForTest().WaitForAllRunsForTest();
  EXPECT_EQ(h.last_job->runs.load(), 2);

  ASSERT_THAT(h.plugin->Stop(), IsOkAndHolds(true));
  h.clock.Advance(10s);
  h.agent->SchedulerForTest().WaitForAllRunsForTest();
  EXPECT_EQ(h.last_job->runs.load(), 2);  // Cleared: nothing runs after Stop.
}

// Status messages show the last post error and become empty again once it is reset to nullopt.
TEST(AgentTest, StatusCarriesTheLatestPostError) {
  Harness h;
  h.agent->SetLastPostError(Error("post failed: 503"));
  EXPECT_THAT(StatusOf(*h.plugin).messages, ElementsAre("post failed: 503"));
  h.agent->SetLastPostError(std::nullopt);
  EXPECT_THAT(StatusOf(*h.plugin).messages, IsEmpty());
}

// An exception thrown by the job factory is logged with its message and rethrown from Start.
TEST(AgentTest, AFaultWhileStartingIsLoggedAndPropagates) {
  CapturedLog log;
  FakeClock clock;
  testing::FakeRandom random;
  auto agent = NewAgent(std::make_shared<config::MonitoringConfig>(),
                        {.new_job = [](Agent&) -> std::shared_ptr<scheduler::Job> { throw std::runtime_error("boom"); },
                         .clock = &clock,
                         .random = &random});
  EXPECT_THROW((void)agent->Start(), std::runtime_error);
  EXPECT_THAT(log.Text(), ::testing::EndsWith("\nfatal error in starting senlo plugin, panicking..boom\n"));
  // State reads running because it was set before the factory threw.
  EXPECT_EQ(agent->State(), health::PluginState::kRunning);
}

// A thrown value that is not an exception is logged as unknown in place of a message.
TEST(AgentTest, AFaultOfAnyTypeWhileStartingIsLoggedAndPropagates) {
  CapturedLog log;
  FakeClock clock;
  testing::FakeRandom random;
  auto agent = NewAgent(
      std::make_shared<config::MonitoringConfig>(),
      {.new_job = [](Agent&) -> std::shared_ptr<scheduler::Job> { throw 42; }, .clock = &clock, .random = &random});
  EXPECT_THROW((void)agent->Start(), int);
  EXPECT_THAT(log.Text(), ::testing::EndsWith("\nfatal error in starting senlo plugin, panicking..unknown\n"));
}

// A telemetry run that takes the post breaker, blocks in its post until released, then records
// the post's outcome through the breaker and the agent, as a real post does.
class BlockingPostJob final : public scheduler::Job {
 public:
  explicit BlockingPostJob(Agent& agent) : agent_(agent) {}
  void Run() override {
    // The breaker is looked up before signalling, so the reference is held across the blocked
    // wait.
    circuitbreaker::CircuitBreaker& breaker = agent_.CircuitBreakers().GetDefaultCircuitBreaker("telemetryPost");
    // Tells the test that the run is inside its post.
    in_post.set_value();
    released.wait();
    (void)breaker.Counts();
    agent_.SetLastPostError(Error("post failed: 503"));
    finished.store(true);
  }

  std::promise<void> in_post;
  std::shared_future<void> released;
  std::atomic<bool> finished{false};

 private:
  Agent& agent_;
};

// Agent teardown must wait for a run that is in progress. The run is held mid-post while another
// thread resets the agent, and it finishes only once released; the join returning only after
// finished is set shows teardown waited.
TEST(AgentTest, TeardownWaitsForARunBlockedInAPost) {
  CapturedLog log;
  FakeClock clock;
  testing::FakeRandom random;
  std::promise<void> release;
  std::shared_ptr<BlockingPostJob> job;
  auto agent = NewAgent(std::make_shared<config::MonitoringConfig>(), {.new_job =
                                                                           [&](Agent& a) {
                                                                             job = std::make_shared<BlockingPostJob>(a);
                                                                             job->released =
                                                                                 release.get_future().share();
                                                                             return job;
                                                                           },
                                                                       .clock = &clock,
                                                                       .random = &random});
  ASSERT_TRUE(agent->Start().has_value());
  job->in_post.get_future().wait();
  // Reset on its own thread because it blocks until the run ends.
  std::jthread teardown([&] { agent.reset(); });
  // Teardown offers nothing to wait on; this is time for it to get as far as it would go without
  // waiting for the run (under AddressSanitizer, a breaker freed under the run is reported).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Still held after the pause: teardown has not cut the run short.
  EXPECT_FALSE(job->finished.load());
  release.set_value();
  teardown.join();
  EXPECT_TRUE(job->finished.load());
}

// With no new_job factory, Start succeeds and the scheduler runs with no entries.
TEST(AgentTest, NoJobFactoryStartsAnEmptySchedule) {
  CapturedLog log;
  FakeClock clock;
  testing::FakeRandom random;
  auto agent = NewAgent(std::make_shared<config::MonitoringConfig>(), {.clock = &clock, .random = &random});
  ASSERT_TRUE(agent->Start().has_value());
  EXPECT_TRUE(agent->SchedulerForTest().Entries().empty());
  EXPECT_TRUE(agent->SchedulerForTest().Running());
}

}  // namespace
}  // namespace senlo::plugin::controller
