#pragma once

// A periodic job scheduler. Entries pair a schedule with a job; a loop thread sleeps until the
// earliest activation and starts every due job on a thread of its own, so a new activation never
// waits for an earlier run. Overlap is left to the wrappers (see wrappers.h).
//
//   cron::Cron cron(clock, logger, {cron::SkipIfStillRunning(logger), cron::Recover(logger)});
//   cron.Schedule(std::make_shared<cron::ConstantDelaySchedule>(10s), job);
//   cron.Start();
//
// Thread-safe. A Cron must not be destroyed by one of its own jobs: destruction waits for runs.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/cron/schedule.h"
#include "platform/cron/task_group.h"
#include "platform/logging/structured_logger.h"
#include "platform/mutex.h"

namespace senlo::cron {

class Job {
 public:
  virtual ~Job() = default;
  virtual void Run() = 0;
};

// Decorates a job; applied once, when the entry is added.
using JobWrapper = std::function<std::shared_ptr<Job>(std::shared_ptr<Job>)>;

using EntryId = int;

struct Entry {
  EntryId id = 0;
  std::shared_ptr<const Schedule> schedule;
  std::chrono::system_clock::time_point next;  // Zero until the scheduler runs.
  std::chrono::system_clock::time_point prev;  // Zero until the first activation.
  std::shared_ptr<Job> wrapped_job;            // What activations run.
  std::shared_ptr<Job> job;                    // As given to Schedule.
};

class Cron {
 public:
  // `chain` lists wrappers outermost first. `clock` must outlive the Cron. `start_thread` makes
  // the runs' threads (see TaskGroup); an activation whose thread cannot be made is logged as an
  // error and skipped. Informational messages ("start", "stop", "skip") are logged at info,
  // failures at error with their text as the field "error".
  Cron(platform::Clock& clock, std::shared_ptr<logging::StructuredLogger> logger, std::vector<JobWrapper> chain = {},
       ThreadStarter start_thread = {});
  // Stops the loop and waits for runs in progress.
  ~Cron();
  Cron(const Cron&) = delete;
  Cron& operator=(const Cron&) = delete;

  // Adds an entry. When running, its first activation is computed now; otherwise at Start.
  EntryId Schedule(std::shared_ptr<const cron::Schedule> schedule, std::shared_ptr<Job> job) SENLO_EXCLUDES(mu_);
  // Starts the loop thread; no effect when already running.
  void Start() SENLO_EXCLUDES(mu_);
  // Stops the loop; runs in progress are neither waited for nor interrupted.
  void Stop() SENLO_EXCLUDES(mu_);
  // A snapshot of the entries, by identifier.
  std::vector<Entry> Entries() const SENLO_EXCLUDES(mu_);
  // The entry is never activated again. Unknown identifiers are ignored.
  void Remove(EntryId id) SENLO_EXCLUDES(mu_);
  bool Running() const SENLO_EXCLUDES(mu_);

  // Blocks until the loop is asleep with no activation due at the clock's current time.
  // REQUIRES: running.
  void WaitForIdleForTest() SENLO_EXCLUDES(mu_);
  // Blocks until every run started so far has returned.
  void WaitForRunsForTest() { runs_.Wait(); }

 private:
  void Loop(const std::stop_token& stop) SENLO_EXCLUDES(mu_);
  // Starts every due run; returns why runs could not start, to be logged once mu_ is released.
  std::vector<Error> RunDueLocked(std::chrono::system_clock::time_point now) SENLO_REQUIRES(mu_);
  void WakeLoopLocked() SENLO_REQUIRES(mu_);
  // Asleep, not asked to wake, and no entry due.
  bool IdleLocked() const SENLO_REQUIRES(mu_);

  platform::Clock& clock_;
  const std::shared_ptr<logging::StructuredLogger> logger_;
  const std::vector<JobWrapper> chain_;

  mutable platform::Mutex mu_;  // Never held while a job runs or the loop sleeps.
  platform::CondVar idle_cv_;   // Signalled when the loop goes to sleep.
  std::vector<Entry> entries_ SENLO_GUARDED_BY(mu_);
  EntryId next_id_ SENLO_GUARDED_BY(mu_) = 0;
  bool running_ SENLO_GUARDED_BY(mu_) = false;
  bool asleep_ SENLO_GUARDED_BY(mu_) = false;
  // Requested to cut the loop's sleep short when entries change; replaced by the loop.
  std::stop_source wake_ SENLO_GUARDED_BY(mu_);
  std::jthread loop_ SENLO_GUARDED_BY(mu_);
  TaskGroup runs_;  // Threads of activations; joined on destruction.
};

}  // namespace senlo::cron
