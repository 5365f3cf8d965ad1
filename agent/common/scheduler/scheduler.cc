#include "agent/common/scheduler/scheduler.h"

#include <string>

#include "agent/common/logger/logger.h"
#include "agent/common/logger/setup.h"
#include "platform/cron/schedule.h"
#include "platform/cron/stack_trace.h"
#include "platform/cron/wrappers.h"
#include "platform/logging/line_logger.h"
#include "platform/platform.h"

namespace senlo::scheduler {
namespace {

constexpr std::string_view kRunJobError = "error in running a job, ignoring, it will be rerun by cron %v";

// The scheduler's messages as plain lines: "panic, error=boom, stack=...". Informational
// messages are dropped.
class LineCronLogger final : public logging::StructuredLogger {
 public:
  LineCronLogger(platform::Writer& output, platform::Clock& clock)
      : line_(output, "", logging::kDate | logging::kTime | logging::kMicroseconds | logging::kShortFile, clock) {}

  void Log(logging::LogLevel level, std::string_view message, std::initializer_list<Field> fields,
           std::source_location where) override {
    if (level < logging::LogLevel::kError) return;
    std::string text(message);
    for (const auto& [key, value] : fields) {
      text += ", ";
      text += key;
      text += '=';
      text += value;
    }
    line_.Output(text, where);
  }

 private:
  logging::LineLogger line_;
};

}  // namespace

Scheduler::~Scheduler() {
  Stop();
  immediate_runs_.Wait();
}

void Scheduler::RunInBackground(std::function<void()> task) {
  if (Result<void> started = immediate_runs_.Spawn(std::move(task)); !started) {
    logger::Printf(kRunJobError, started.error());
  }
}

void Scheduler::WaitForAllRunsForTest() {
  immediate_runs_.Wait();
  WaitForRunsForTest();
}

std::unique_ptr<Scheduler> NewScheduler(platform::Clock& clock) {
  platform::Writer* file = logger::LogFileWriter();
  return NewScheduler(clock, file != nullptr ? *file : platform::Platform::Process().err);
}

std::unique_ptr<Scheduler> NewScheduler(platform::Clock& clock, platform::Writer& log_output) {
  auto log = std::make_shared<LineCronLogger>(log_output, clock);
  return std::make_unique<Scheduler>(clock, log,
                                     std::vector<cron::JobWrapper>{cron::SkipIfStillRunning(log), cron::Recover(log)});
}

void RunOnceAndSchedule(Scheduler& scheduler, std::chrono::seconds delay, std::shared_ptr<Job> job) {
  const EntryId id = scheduler.Schedule(std::make_shared<cron::ConstantDelaySchedule>(delay), job);
  // The run at once holds the entry's skip token, taken here before any activation can come: an
  // activation during it is skipped like one during a scheduled run, so a slow first run (the CPU
  // measurement primes for a second) is not met by a second run collecting at the same moment.
  auto hold = std::make_shared<cron::SkipHold>();
  for (const Entry& entry : scheduler.Entries()) {
    if (entry.id == id) *hold = cron::HoldSkipToken(*entry.wrapped_job);
  }
  scheduler.RunInBackground([job = std::move(job), hold] {
    RunJob(*job);
    hold->Release();
  });
}

void Clear(Scheduler& scheduler) {
  scheduler.Stop();
  for (const Entry& entry : scheduler.Entries()) scheduler.Remove(entry.id);
}

void RunJob(Job& job) {
  // The job boundary: a fault of the job must not end the process.
  try {
    job.Run();
  } catch (...) {
    logger::Printf(kRunJobError, cron::CurrentExceptionText());
    (void)platform::Platform::Process().err.Write(cron::CurrentStackTrace());
  }
}

}  // namespace senlo::scheduler
