#pragma once

// The agent's job scheduler: a periodic scheduler whose entries run on whole seconds, skip an
// activation while the entry's previous run is still going, and contain a job's fault in one
// "panic" error line. RunOnceAndSchedule also runs the job once at once.
//
//   auto scheduler = scheduler::NewScheduler(clock);
//   scheduler::RunOnceAndSchedule(*scheduler, 10s, job);
//   scheduler->Start();
//   ...
//   scheduler::Clear(*scheduler);  // stopped and empty; can be started again
//
// Thread-safe. Destroying a Scheduler waits for runs in progress, so it must not be destroyed by
// one of its own jobs.

#include <chrono>
#include <functional>
#include <memory>

#include "platform/clock.h"
#include "platform/cron/cron.h"
#include "platform/cron/task_group.h"
#include "platform/writer.h"

namespace senlo::scheduler {

using Job = cron::Job;
using EntryId = cron::EntryId;
using Entry = cron::Entry;

class Scheduler : public cron::Cron {
 public:
  // As cron::Cron; `start_thread` makes the threads of immediate runs too.
  Scheduler(platform::Clock& clock, std::shared_ptr<logging::StructuredLogger> logger,
            std::vector<cron::JobWrapper> chain = {}, const cron::ThreadStarter& start_thread = {})
      : cron::Cron(clock, std::move(logger), std::move(chain), start_thread), immediate_runs_(start_thread) {}
  ~Scheduler();

  // Runs `task` on a thread of the scheduler's own, outside any schedule. When no thread can be
  // made, that is logged as a job error and `task` does not run.
  void RunInBackground(std::function<void()> task);
  // Blocks until every run started so far, scheduled or immediate, has returned.
  void WaitForAllRunsForTest();

 private:
  cron::TaskGroup immediate_runs_;
};

// A stopped scheduler without entries. Its error lines go to the log file, or to standard error
// when there is none; informational messages are dropped.
std::unique_ptr<Scheduler> NewScheduler(platform::Clock& clock);
// The same with error lines written to `log_output`, which must outlive the scheduler.
std::unique_ptr<Scheduler> NewScheduler(platform::Clock& clock, platform::Writer& log_output);

// Adds `job` every `delay` (whole seconds, at least one) and runs it once now on its own thread.
// That first run is unwrapped (a fault is contained by RunJob) but holds the entry's skip guard:
// an activation while it is going is skipped, as one during a scheduled run is.
void RunOnceAndSchedule(Scheduler& scheduler, std::chrono::seconds delay, std::shared_ptr<Job> job);

// Stops the scheduler without waiting for runs in progress and removes every entry.
void Clear(Scheduler& scheduler);

// Runs `job` once. A fault is contained: "error in running a job, ignoring, it will be rerun by
// cron " and its text go to the plain logger, the stack trace to standard error.
void RunJob(Job& job);

}  // namespace senlo::scheduler
