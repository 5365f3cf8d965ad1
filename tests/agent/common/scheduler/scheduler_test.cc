/*
 * Checks the scheduler. RunOnceAndSchedule runs a job at once and then on a constant delay landing
 * on whole seconds. Faults are caught and logged, Clear stops and empties the scheduler, and a
 * restart runs only new entries. The fixture drives a fake clock from 12:00:00.400.
 * WaitForIdleForTest waits until the loop has acted on the clock, and WaitForAllRunsForTest until
 * every run has returned, the immediate one included. Faults in the immediate run go to the plain
 * logger, and those of scheduled runs to the scheduler's own log.
 */
#include "agent/common/scheduler/scheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <regex>
#include <stdexcept>
#include <system_error>

#include "agent/common/logger/logger.h"
#include "agent/common/logger/setup.h"
#include "platform/cron/wrappers.h"
#include "tests/platform/cron/recording.h"
#include "tests/testing/capture_writer.h"
#include "tests/testing/fake_clock.h"
#include "tests/testing/fake_env.h"
#include "tests/testing/temp_dir.h"

namespace senlo::scheduler {
namespace {

using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using CountingJob = cron::CountingJob;

// 2024-05-01T12:00:00Z
const system_clock::time_point kNoon = system_clock::time_point(seconds(1714564800));

// Counts non-overlapping matches by restarting the search just past each one.
size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

class SchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The plain logger is process-wide, so it is captured here and sent back to stderr in
    // TearDown.
    logger::Plain().SetOutput(plain_);
  }
  void TearDown() override { logger::Plain().SetOutput(platform::StderrWriter()); }

  // Moves fake time on and lets the scheduler's loop act on it.
  void Advance(nanoseconds step) {
    clock_.Advance(step);
    scheduler_->WaitForIdleForTest();
  }

  // Advances by `step` and waits until the job's `starts`-th run has ended, so the next
  // activation cannot find it still going.
  void AdvanceThroughRun(CountingJob& job, nanoseconds step, size_t starts) {
    Advance(step);
    job.WaitForStarts(starts);
    scheduler_->WaitForAllRunsForTest();
  }

  // Starting 400 ms after noon puts the first scheduled activation, at 12:00:10, 9.6 s away.
  testing::FakeClock clock_{kNoon + milliseconds(400)};
  testing::CaptureWriter plain_;  // The process-wide plain logger.
  testing::CaptureWriter scheduler_log_;
  // Initialised after the clock and both writers it takes, by member order.
  std::unique_ptr<Scheduler> scheduler_ = NewScheduler(clock_, scheduler_log_);
};

TEST_F(SchedulerTest, RunsOnceAtOnceThenOnWholeSeconds) {
  auto job = std::make_shared<CountingJob>(clock_);
  RunOnceAndSchedule(*scheduler_, seconds(10), job);
  scheduler_->WaitForAllRunsForTest();  // The run at once has returned its skip token.
  EXPECT_FALSE(scheduler_->Running());
  ASSERT_EQ(scheduler_->Entries().size(), 1u);

  scheduler_->Start();
  scheduler_->WaitForIdleForTest();
  // 9.6 s reaches 12:00:10 for the second start, and another 10 s gives the third at 12:00:20.
  AdvanceThroughRun(*job, milliseconds(9600), 2);
  AdvanceThroughRun(*job, seconds(10), 3);
  EXPECT_THAT(job->Starts(), ElementsAre(kNoon + milliseconds(400), kNoon + seconds(10), kNoon + seconds(20)));
  // A job that succeeds writes to neither log.
  EXPECT_EQ(scheduler_log_.Text(), "");
  EXPECT_EQ(plain_.Text(), "");
}

TEST_F(SchedulerTest, FaultOnEveryRunIsContainedAndReportedOncePerRun) {
  auto job = std::make_shared<CountingJob>(clock_);
  // Throws on every run, immediate and scheduled alike.
  job->fault = [] { throw std::runtime_error("collector exploded"); };
  ::testing::internal::CaptureStderr();
  RunOnceAndSchedule(*scheduler_, seconds(10), job);
  scheduler_->WaitForAllRunsForTest();
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  // The immediate run's fault reaches the plain logger once, with the exception's message
  // appended.
  EXPECT_EQ(Count(plain_.Text(), "error in running a job, ignoring, it will be rerun by cron collector exploded\n"),
            1u);
  EXPECT_THAT(stderr_text, ::testing::Not(IsEmpty()));  // The stack trace.

  scheduler_->Start();
  scheduler_->WaitForIdleForTest();
  AdvanceThroughRun(*job, milliseconds(9600), 2);
  AdvanceThroughRun(*job, seconds(10), 3);
  AdvanceThroughRun(*job, seconds(10), 4);

  const std::string log = scheduler_log_.Text();
  // Three scheduled runs give three panic reports in the scheduler log, while the plain logger
  // still holds only the immediate run's line.
  EXPECT_EQ(Count(log, "panic"), 3u);
  EXPECT_EQ(Count(log, ": panic, error=collector exploded, stack=...\n"), 3u);
  // Each report starts a line with the date, microseconds and the reporting source position.
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(^2024/05/01 12:00:10\.000000 \w+\.cc:\d+: panic, )")));
  EXPECT_EQ(Count(plain_.Text(), "error in running a job"), 1u);
}

TEST_F(SchedulerTest, ImmediateRunWithoutAThreadIsLoggedAndTheScheduleGoesOn) {
  std::atomic<int> calls{0};  // The immediate run's thread is the first asked for; the loop's is not.
  const cron::ThreadStarter first_fails = [&calls](std::function<void()> task) {
    // Only the first call throws; calls ends at 2, one failed request and one that started a
    // thread.
    if (calls++ == 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::jthread(std::move(task));
  };
  auto log = std::make_shared<cron::RecordingLogger>();
  // Built directly with skip-if-running and recover wrappers that both log to a recorder, plus the
  // failing thread starter.
  Scheduler scheduler(clock_, log, {cron::SkipIfStillRunning(log), cron::Recover(log)}, first_fails);
  auto job = std::make_shared<CountingJob>(clock_);
  RunOnceAndSchedule(scheduler, seconds(10), job);
  // A failed thread start is reported like a job fault, carrying the system_error's text.
  EXPECT_THAT(plain_.Text(), ::testing::EndsWith("error in running a job, ignoring, it will be rerun by cron "
                                                 "cannot start a thread: resource temporarily unavailable\n"));

  scheduler.Start();
  scheduler.WaitForIdleForTest();
  clock_.Advance(milliseconds(9600));
  job->WaitForStarts(1);
  scheduler.WaitForAllRunsForTest();
  // Only the scheduled run happened, because the immediate one never got a thread.
  EXPECT_THAT(job->Starts(), ElementsAre(kNoon + seconds(10)));
  EXPECT_EQ(calls, 2);
}

TEST_F(SchedulerTest, ClearDuringRunLetsItFinishAndStartsNoMore) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto job = std::make_shared<CountingJob>(clock_);
  auto runs = std::make_shared<std::atomic<int>>(0);
  // The first call, the immediate run, returns at once; later calls block until release, holding a
  // scheduled run open.
  job->fault = [released, runs] {
    if (runs->fetch_add(1) > 0) released.wait();  // Scheduled runs wait for the test.
  };
  RunOnceAndSchedule(*scheduler_, seconds(1), job);
  scheduler_->WaitForAllRunsForTest();
  scheduler_->Start();
  scheduler_->WaitForIdleForTest();
  // 600 ms from 12:00:00.400 reaches 12:00:01, the first scheduled activation.
  Advance(milliseconds(600));
  job->WaitForStarts(2);

  // Clear returns while that run is still blocked: the scheduler stops and empties without waiting
  // for it.
  Clear(*scheduler_);
  EXPECT_FALSE(scheduler_->Running());
  EXPECT_THAT(scheduler_->Entries(), IsEmpty());
  release.set_value();
  scheduler_->WaitForAllRunsForTest();
  // Thirty more seconds bring no new start, so nothing stays scheduled after Clear.
  clock_.Advance(seconds(30));
  EXPECT_THAT(job->Starts(), ElementsAre(kNoon + milliseconds(400), kNoon + seconds(1)));
}

// The run at once holds the entry's skip token: an activation during it is skipped, with the
// same informational message as any overlapping activation, and the token comes back even when
// the run faults.
TEST_F(SchedulerTest, ActivationDuringTheRunAtOnceIsSkipped) {
  auto log = std::make_shared<cron::RecordingLogger>();
  Scheduler scheduler(clock_, log, {cron::SkipIfStillRunning(log), cron::Recover(log)});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto job = std::make_shared<CountingJob>(clock_);
  auto runs = std::make_shared<std::atomic<int>>(0);
  // The first call blocks until release and then throws; later calls return at once.
  job->fault = [released, runs] {
    if (runs->fetch_add(1) > 0) return;
    released.wait();
    throw std::runtime_error("boom");
  };
  RunOnceAndSchedule(scheduler, seconds(1), job);
  job->WaitForStarts(1);
  scheduler.Start();
  scheduler.WaitForIdleForTest();

  clock_.Advance(milliseconds(600));  // 12:00:01, the run at once still going.
  scheduler.WaitForIdleForTest();
  scheduler.WaitForRunsForTest();  // Scheduled runs only.
  EXPECT_EQ(job->Starts().size(), 1u);
  const auto skips = [&] {
    size_t n = 0;
    for (const cron::LogRecord& record : log->Records()) n += !record.is_error && record.message == "skip";
    return n;
  };
  // The 12:00:01 activation found the token held by the immediate run and logged one informational
  // skip.
  EXPECT_EQ(skips(), 1u);

  release.set_value();
  scheduler.WaitForAllRunsForTest();
  // The immediate run's fault reaches the plain logger once, and the token still comes back.
  EXPECT_EQ(Count(plain_.Text(), "error in running a job, ignoring, it will be rerun by cron boom"), 1u);
  clock_.Advance(seconds(1));  // 12:00:02
  scheduler.WaitForIdleForTest();
  job->WaitForStarts(2);
  scheduler.WaitForAllRunsForTest();
  // The 12:00:02 activation ran, so the token was returned; there is no second skip and no error
  // record.
  EXPECT_THAT(job->Starts(), ElementsAre(kNoon + milliseconds(400), kNoon + seconds(2)));
  EXPECT_EQ(skips(), 1u);
  EXPECT_THAT(log->Errors(), IsEmpty());
}

TEST_F(SchedulerTest, ClearOnNeverStartedSchedulerEmptiesIt) {
  auto first = std::make_shared<CountingJob>(clock_);
  auto second = std::make_shared<CountingJob>(clock_);
  RunOnceAndSchedule(*scheduler_, seconds(1), first);
  RunOnceAndSchedule(*scheduler_, seconds(5), second);
  // Cleared before Start: only the two immediate runs happen, and both entries go.
  Clear(*scheduler_);
  scheduler_->WaitForAllRunsForTest();
  EXPECT_FALSE(scheduler_->Running());
  EXPECT_THAT(scheduler_->Entries(), IsEmpty());
  EXPECT_EQ(first->Starts().size(), 1u);  // Only the immediate runs.
  EXPECT_EQ(second->Starts().size(), 1u);
}

TEST_F(SchedulerTest, RestartAfterClearRunsOnlyTheNewEntries) {
  auto old_job = std::make_shared<CountingJob>(clock_);
  RunOnceAndSchedule(*scheduler_, seconds(1), old_job);
  scheduler_->WaitForAllRunsForTest();
  scheduler_->Start();
  scheduler_->WaitForIdleForTest();
  Advance(milliseconds(600));
  old_job->WaitForStarts(2);
  Clear(*scheduler_);

  auto new_job = std::make_shared<CountingJob>(clock_);
  // The clock stands at 12:00:01, so the new job runs at once then and first on schedule two
  // seconds later, at 12:00:03.
  RunOnceAndSchedule(*scheduler_, seconds(2), new_job);
  scheduler_->WaitForAllRunsForTest();
  scheduler_->Start();
  scheduler_->WaitForIdleForTest();
  Advance(seconds(1));
  Advance(seconds(1));
  new_job->WaitForStarts(2);
  scheduler_->WaitForAllRunsForTest();
  EXPECT_THAT(new_job->Starts(), ElementsAre(kNoon + seconds(1), kNoon + seconds(3)));
  // The old job's count is still two, so Clear removed its entry for good.
  EXPECT_EQ(old_job->Starts().size(), 2u);
  EXPECT_EQ(scheduler_->Entries().size(), 1u);
}

TEST_F(SchedulerTest, DefaultLoggerWritesErrorsToTheLogFile) {
  testing::TempDir dir;
  const std::string path = (dir.path() / "monitoring.log").string();
  // Set-up sends the plain logger to the file and the next line routes it back to the capture
  // writer, so only the scheduler's default log can put the panic line into the file.
  logger::SetupLogger(path, testing::FakeEnv{}, platform::RealClock());
  logger::Plain().SetOutput(plain_);
  auto scheduler = NewScheduler(clock_);
  auto job = std::make_shared<CountingJob>(clock_);
  job->fault = [] { throw std::runtime_error("boom"); };
  // Schedule adds the entry without a run at once, so the only start is the scheduled one at
  // 12:00:01.
  scheduler->Schedule(std::make_shared<cron::ConstantDelaySchedule>(seconds(1)), job);
  scheduler->Start();
  scheduler->WaitForIdleForTest();
  clock_.Advance(milliseconds(600));
  scheduler->WaitForIdleForTest();
  job->WaitForStarts(1);
  scheduler->WaitForAllRunsForTest();
  logger::CloseLogger();
  EXPECT_EQ(Count(testing::ReadFileOrEmpty(path), ": panic, error=boom, stack=...\n"), 1u);
}

}  // namespace
}  // namespace senlo::scheduler
