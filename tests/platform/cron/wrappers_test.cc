/*
 * Tests the job wrappers. Recover turns any thrown value into one "panic" error record with a
 * stack, once per run, and lets quiet runs through. SkipIfStillRunning keeps one token per
 * wrapper: it skips and logs "skip" while the token is taken, and gives it back when the job
 * returns or throws. HoldSkipToken takes that same token from outside a run. FuncJob adapts a
 * lambda to Job, so each test decides what a run does, including re-entering the wrapper from
 * inside.
 */
#include "platform/cron/wrappers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/cron/stack_trace.h"
#include "tests/platform/cron/recording.h"
#include "tests/testing/fake_clock.h"

namespace senlo::cron {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class FuncJob final : public Job {
 public:
  explicit FuncJob(std::function<void()> run) : run_(std::move(run)) {}
  void Run() override { run_(); }

 private:
  std::function<void()> run_;
};

TEST(RecoverTest, ReportsEachFaultOnceAsPanicWithStack) {
  const struct {
    const char* name;
    std::function<void()> fault;
    const char* want_error;
  } kCases[] = {
      {"std::exception", [] { throw std::runtime_error("boom"); }, "boom"},
      {"string", [] { throw std::string("text thrown"); }, "text thrown"},
      {"C string", [] { throw "literal thrown"; }, "literal thrown"},
      {"other", [] { throw 42; }, "unknown exception"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto log = std::make_shared<RecordingLogger>();
    std::shared_ptr<Job> job = Recover(log)(std::make_shared<FuncJob>(c.fault));
    // Two runs must give two records, so a second fault is reported again, and neither run lets
    // the exception out of Run.
    job->Run();
    job->Run();
    const std::vector<LogRecord> errors = log->Errors();
    ASSERT_EQ(errors.size(), 2u);
    for (const LogRecord& e : errors) {
      EXPECT_EQ(e.message, "panic");
      EXPECT_EQ(e.error, c.want_error);
      // RecordingLogger moves the "error" field of an error entry into `error`, so "stack" must be
      // the only field left.
      ASSERT_THAT(e.fields, ElementsAre(Field(&std::pair<std::string, std::string>::first, "stack")));
      EXPECT_THAT(e.fields[0].second, StartsWith("...\n"));
      EXPECT_GT(e.fields[0].second.size(), 10u);
    }
  }
}

TEST(RecoverTest, PassesQuietRunsThrough) {
  auto log = std::make_shared<RecordingLogger>();
  int runs = 0;
  Recover(log)(std::make_shared<FuncJob>([&] { ++runs; }))->Run();
  EXPECT_EQ(runs, 1);
  EXPECT_THAT(log->Records(), IsEmpty());
}

TEST(StackTraceTest, IsCutToTheLimit) {
  // With no limit the trace spans several lines; with a limit it is cut to at most that many
  // bytes, and a limit of 5 is filled exactly.
  EXPECT_THAT(CurrentStackTrace(), HasSubstr("\n"));
  EXPECT_LE(CurrentStackTrace(kMaxStackTraceBytes).size(), kMaxStackTraceBytes);
  EXPECT_EQ(CurrentStackTrace(5).size(), 5u);
}

TEST(SkipIfStillRunningTest, SkipsOnlyWhileTheSameWrappedJobRuns) {
  auto log = std::make_shared<RecordingLogger>();
  int runs = 0;
  std::shared_ptr<Job> wrapped;
  std::shared_ptr<Job> other;
  auto inner = std::make_shared<FuncJob>([&] {
    if (++runs == 1) {
      wrapped->Run();  // Still running: skipped.
      other->Run();    // A separate entry has its own token.
    }
  });
  // Two wrappers around the same inner job each have their own token, so being inside one does not
  // block the other.
  wrapped = SkipIfStillRunning(log)(inner);
  other = SkipIfStillRunning(log)(inner);
  wrapped->Run();
  // Two runs: the outer one and the one through `other`; the nested wrapped->Run was skipped and
  // added nothing.
  EXPECT_EQ(runs, 2);
  wrapped->Run();  // Returned: runs again.
  EXPECT_EQ(runs, 3);
  // The skip is the only record, and it is logged below error level.
  EXPECT_THAT(log->Records(), ElementsAre(Field(&LogRecord::message, "skip")));
  EXPECT_FALSE(log->Records()[0].is_error);
}

TEST(SkipIfStillRunningTest, ReleasesTheTokenWhenTheJobThrows) {
  auto log = std::make_shared<RecordingLogger>();
  int runs = 0;
  std::shared_ptr<Job> wrapped = SkipIfStillRunning(log)(std::make_shared<FuncJob>([&] {
    ++runs;
    throw std::runtime_error("boom");
  }));
  // Both calls throw, so the exception passes through the wrapper; the second run still happens,
  // which shows the token came back during the throw.
  EXPECT_THROW(wrapped->Run(), std::runtime_error);
  EXPECT_THROW(wrapped->Run(), std::runtime_error);
  EXPECT_EQ(runs, 2);
}

// A run outside the schedule that holds the token makes activations skip exactly as a run in
// progress does; the token is held once at a time and comes back on release or destruction.
TEST(SkipHoldTest, ActivationsSkipWhileTheTokenIsHeld) {
  auto log = std::make_shared<RecordingLogger>();
  int runs = 0;
  std::shared_ptr<Job> wrapped = SkipIfStillRunning(log)(std::make_shared<FuncJob>([&] { ++runs; }));
  FuncJob plain([] {});
  EXPECT_FALSE(HoldSkipToken(plain).Held());  // No guard to hold.

  SkipHold hold = HoldSkipToken(*wrapped);
  ASSERT_TRUE(hold.Held());
  EXPECT_FALSE(HoldSkipToken(*wrapped).Held());  // Taken.
  wrapped->Run();
  EXPECT_EQ(runs, 0);
  ASSERT_EQ(log->Records().size(), 1u);
  EXPECT_EQ(log->Records()[0].message, "skip");
  EXPECT_FALSE(log->Records()[0].is_error);

  SkipHold moved = std::move(hold);
  EXPECT_FALSE(hold.Held());  // NOLINT(bugprone-use-after-move): a moved-from hold holds nothing.
  hold.Release();             // And releasing it gives nothing back.
  wrapped->Run();
  EXPECT_EQ(runs, 0);
  moved.Release();
  wrapped->Run();
  EXPECT_EQ(runs, 1);

  { SkipHold scoped = HoldSkipToken(*wrapped); }
  wrapped->Run();
  EXPECT_EQ(runs, 2);
  // Two skip records in all: one while `hold` held the token and one while `moved` did.
  EXPECT_EQ(log->Records().size(), 2u);
}

}  // namespace
}  // namespace senlo::cron
