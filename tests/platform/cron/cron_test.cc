/*
 * Tests the cron scheduler using a fake clock, a recording logger, and the SkipIfStillRunning and
 * Recover wrappers. Each test moves fake time forward, then waits with WaitForIdleForTest for the
 * loop to settle and with WaitForRunsForTest for job runs to end, before checking anything. The
 * tests cover activations landing on whole seconds, skips during a slow run, entries added while
 * running, removal, Stop and Start, and a run that cannot get a thread.
 */
#include "platform/cron/cron.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <system_error>

#include "platform/cron/wrappers.h"
#include "tests/platform/cron/recording.h"
#include "tests/testing/fake_clock.h"

namespace senlo::cron {
namespace {

using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// 2024-05-01T12:00:00Z
const system_clock::time_point kNoon = system_clock::time_point(seconds(1714564800));

// Wraps a fixed delay in a ConstantDelaySchedule shared by the entry.
std::shared_ptr<const Schedule> Every(nanoseconds delay) { return std::make_shared<ConstantDelaySchedule>(delay); }

class CronTest : public ::testing::Test {
 protected:
  // Moves fake time on and lets the loop act on it.
  void Advance(nanoseconds step) {
    // Waiting for idle after each step means later checks see the loop's reaction to the new time.
    clock_.Advance(step);
    cron_.WaitForIdleForTest();
  }

  // Starting 400 ms past kNoon tests that activations land on whole seconds.
  testing::FakeClock clock_{kNoon + milliseconds(400)};
  std::shared_ptr<RecordingLogger> log_ = std::make_shared<RecordingLogger>();
  // Every job runs through SkipIfStillRunning and Recover, both logging to log_.
  Cron cron_{clock_, log_, {SkipIfStillRunning(log_), Recover(log_)}};
};

TEST_F(CronTest, ActivationsFallOnWholeSecondsAfterStart) {
  auto job = std::make_shared<CountingJob>(clock_);
  cron_.Schedule(Every(seconds(10)), job);
  cron_.Start();
  cron_.WaitForIdleForTest();
  // The start at +0.4 s plus the 10 s delay gives 10.4 s, and the fraction is dropped, so the
  // first activation is at kNoon+10s.
  ASSERT_THAT(cron_.Entries(), ElementsAre(::testing::Field(&Entry::next, kNoon + seconds(10))));

  // 0.4 s + 9.599 s is 9.999 s, so nothing has started yet. One more millisecond reaches 10 s.
  Advance(milliseconds(9599));
  EXPECT_THAT(job->Starts(), IsEmpty());
  Advance(milliseconds(1));
  job->WaitForStarts(1);
  cron_.WaitForRunsForTest();  // Else the next activation could find the run still going.
  Advance(seconds(10));
  job->WaitForStarts(2);
  cron_.WaitForRunsForTest();
  // Late wake-ups still land the next activation on a whole second.
  Advance(seconds(10) + milliseconds(700));
  job->WaitForStarts(3);
  cron_.WaitForRunsForTest();
  EXPECT_THAT(job->Starts(), ElementsAre(kNoon + seconds(10), kNoon + seconds(20), kNoon + milliseconds(30700)));
  EXPECT_THAT(cron_.Entries(), ElementsAre(::testing::AllOf(::testing::Field(&Entry::prev, kNoon + seconds(30)),
                                                            ::testing::Field(&Entry::next, kNoon + seconds(40)))));
  EXPECT_THAT(log_->Errors(), IsEmpty());
}

TEST_F(CronTest, SlowRunSkipsActivationsUntilItReturns) {
  // Here time starts exactly at kNoon. The job sleeps 2.5 s of fake time on each run.
  clock_.SetNow(kNoon);
  auto job = std::make_shared<CountingJob>(clock_, milliseconds(2500));
  cron_.Schedule(Every(seconds(1)), job);
  cron_.Start();
  cron_.WaitForIdleForTest();

  Advance(seconds(1));  // 12:00:01: runs until 12:00:03.5
  job->WaitForStarts(1);
  // Waiting for both sleepers makes sure the job is inside its sleep before time moves on, so the
  // next activations find it running.
  clock_.WaitForSleepers(2);  // The loop and the job.
  Advance(seconds(1));        // 12:00:02: skipped
  // Each activation that falls during the run logs one "skip" record.
  log_->WaitFor("skip", 1);
  Advance(seconds(1));  // 12:00:03: skipped
  log_->WaitFor("skip", 2);
  Advance(milliseconds(500));  // 12:00:03.5: the run returns
  cron_.WaitForRunsForTest();
  // With the run over at 3.5 s, the activation at 4 s starts again.
  Advance(milliseconds(500));  // 12:00:04: runs again
  job->WaitForStarts(2);
  clock_.WaitForSleepers(2);

  EXPECT_THAT(job->Starts(), ElementsAre(kNoon + seconds(1), kNoon + seconds(4)));
  EXPECT_THAT(log_->Errors(), IsEmpty());
  cron_.Stop();
  // The second run is still sleeping. Advancing the clock lets it finish before the fixture is
  // torn down.
  clock_.Advance(seconds(3));  // Lets the second run end.
  cron_.WaitForRunsForTest();
}

TEST_F(CronTest, EntryAddedWhileRunningIsScheduledFromNow) {
  cron_.Start();
  cron_.WaitForIdleForTest();
  // An entry added at 3.4 s with a 2 s delay gives 5.4 s, and dropping the fraction sets next at 5
  // s.
  Advance(seconds(3));  // 12:00:03.4
  auto job = std::make_shared<CountingJob>(clock_);
  const EntryId id = cron_.Schedule(Every(seconds(2)), job);
  cron_.WaitForIdleForTest();
  ASSERT_EQ(cron_.Entries().size(), 1u);
  EXPECT_EQ(cron_.Entries()[0].id, id);
  EXPECT_EQ(cron_.Entries()[0].next, kNoon + seconds(5));
  // 3.4 s + 1.6 s reaches the 5 s activation.
  Advance(milliseconds(1600));
  job->WaitForStarts(1);
  EXPECT_THAT(job->Starts(), ElementsAre(kNoon + seconds(5)));
}

TEST_F(CronTest, RemovedEntryNeverRunsAgain) {
  auto kept = std::make_shared<CountingJob>(clock_);
  auto removed = std::make_shared<CountingJob>(clock_);
  const EntryId kept_id = cron_.Schedule(Every(seconds(1)), kept);
  const EntryId removed_id = cron_.Schedule(Every(seconds(1)), removed);
  EXPECT_NE(kept_id, removed_id);
  cron_.Start();
  cron_.WaitForIdleForTest();
  Advance(seconds(1));
  kept->WaitForStarts(1);
  removed->WaitForStarts(1);
  cron_.WaitForRunsForTest();

  // The loop applies the removal, and the wait for idle below lets it do so before time moves on.
  cron_.Remove(removed_id);
  cron_.Remove(12345);  // Unknown: ignored.
  cron_.WaitForIdleForTest();
  Advance(seconds(1));
  kept->WaitForStarts(2);
  cron_.WaitForRunsForTest();
  Advance(seconds(1));
  kept->WaitForStarts(3);
  cron_.WaitForRunsForTest();
  // The removed job ran only once, before it was removed.
  EXPECT_EQ(removed->Starts().size(), 1u);
  EXPECT_THAT(cron_.Entries(), ElementsAre(::testing::Field(&Entry::id, kept_id)));
}

TEST_F(CronTest, StopLeavesRunInProgressAndStartTwiceRunsOneLoop) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto job = std::make_shared<CountingJob>(clock_);
  job->fault = [released] { released.wait(); };  // Holds the run open until released.
  cron_.Schedule(Every(seconds(1)), job);
  cron_.Start();
  // The second Start has no further effect; Running() is true.
  cron_.Start();
  EXPECT_TRUE(cron_.Running());
  cron_.WaitForIdleForTest();
  // 0.4 s + 0.6 s reaches the first activation at 1 s.
  Advance(milliseconds(600));
  job->WaitForFinished(1);  // Now blocked in `fault`.

  cron_.Stop();  // Returns while the run is still in progress.
  EXPECT_FALSE(cron_.Running());
  cron_.Stop();  // No effect.
  // While stopped, these 5 s bring no activation, and the clock ends at kNoon+6s.
  clock_.Advance(seconds(5));
  release.set_value();
  cron_.WaitForRunsForTest();
  EXPECT_THAT(job->Starts(), ElementsAre(kNoon + seconds(1)));

  // Started again, activations are computed afresh from the new start.
  cron_.Start();
  cron_.WaitForIdleForTest();
  // Restarted at 6 s, the next activation is 6 s plus the 1 s delay, which is 7 s.
  EXPECT_EQ(cron_.Entries()[0].next, kNoon + seconds(7));
  Advance(seconds(1));
  job->WaitForStarts(2);
  cron_.WaitForRunsForTest();
  EXPECT_THAT(job->Starts(), ElementsAre(kNoon + seconds(1), kNoon + seconds(7)));
}

// Makes threads as std::jthread does, except the first `failures`, which fail as they do when the
// process is out of threads.
ThreadStarter FailingFirst(int failures) {
  // fetch_sub returns the old value, so exactly the first `failures` calls throw
  // std::system_error. Every later call starts a std::jthread.
  auto left = std::make_shared<std::atomic<int>>(failures);
  return [left](std::function<void()> task) {
    if (left->fetch_sub(1) > 0) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return std::jthread(std::move(task));
  };
}

TEST(CronThreadsTest, ActivationWithoutAThreadIsLoggedAndSkipped) {
  testing::FakeClock clock{kNoon};
  auto log = std::make_shared<RecordingLogger>();
  // With one failure, the first activation's run cannot get a thread.
  Cron cron(clock, log, {SkipIfStillRunning(log), Recover(log)}, FailingFirst(1));
  auto job = std::make_shared<CountingJob>(clock);
  cron.Schedule(Every(seconds(1)), job);
  cron.Start();
  cron.WaitForIdleForTest();

  clock.Advance(seconds(1));
  cron.WaitForIdleForTest();
  cron.WaitForRunsForTest();
  EXPECT_THAT(job->Starts(), IsEmpty());
  const std::vector<LogRecord> errors = log->Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "skipping activation, its run did not start");
  // The logged error joins a "cannot start a thread" prefix with the system error's message.
  EXPECT_EQ(errors[0].error, "cannot start a thread: resource temporarily unavailable");

  // A skipped activation does not stop the schedule, so the 2 s activation runs normally.
  clock.Advance(seconds(1));  // The schedule goes on.
  job->WaitForStarts(1);
  cron.WaitForRunsForTest();
  EXPECT_THAT(job->Starts(), ElementsAre(kNoon + seconds(2)));
  EXPECT_EQ(log->Errors().size(), 1u);
}

}  // namespace
}  // namespace senlo::cron
