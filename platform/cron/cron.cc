/*
 * Runs scheduled jobs from one loop thread that sleeps on the monotonic clock until the earliest
 * entry's wall-time activation. Schedule and Remove cut that sleep short by requesting wake_,
 * which the loop replaces after a wakeup; Stop requests wake_ and the loop's own stop token. Each
 * wakeup starts every due entry through runs_ and advances its next from the current time, logging
 * thread failures after mu_ is released. First activations are computed at Start, or at Schedule
 * once running.
 */
#include "platform/cron/cron.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

namespace senlo::cron {

using std::chrono::steady_clock;
using std::chrono::system_clock;

namespace {

// How long the loop sleeps with nothing scheduled; any change of entries wakes it earlier.
constexpr std::chrono::hours kIdleSleep{24};

}  // namespace

Cron::Cron(platform::Clock& clock, std::shared_ptr<logging::StructuredLogger> logger, std::vector<JobWrapper> chain,
           ThreadStarter start_thread)
    : clock_(clock),
      logger_(logger ? std::move(logger) : logging::DiscardLogger()),
      chain_(std::move(chain)),
      runs_(std::move(start_thread)) {}

Cron::~Cron() {
  Stop();
  runs_.Wait();
}

EntryId Cron::Schedule(std::shared_ptr<const cron::Schedule> schedule, std::shared_ptr<Job> job) {
  std::shared_ptr<Job> wrapped = job;
  // Reverse order makes the first chain element outermost: with chain {A, B}, the entry runs
  // A(B(job)).
  for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) wrapped = (*it)(std::move(wrapped));
  platform::MutexLock lock(mu_);
  Entry entry{
      .id = ++next_id_, .schedule = std::move(schedule), .wrapped_job = std::move(wrapped), .job = std::move(job)};
  if (running_) {
    entry.next = entry.schedule->Next(clock_.Now());
    WakeLoopLocked();
  }
  entries_.push_back(std::move(entry));
  return next_id_;
}

void Cron::Start() {
  platform::MutexLock lock(mu_);
  if (running_) return;
  running_ = true;
  asleep_ = false;
  // A fresh source, since one left over from an earlier running spell may already be requested.
  wake_ = std::stop_source();
  const system_clock::time_point now = clock_.Now();
  for (Entry& entry : entries_) entry.next = entry.schedule->Next(now);
  loop_ = std::jthread([this](const std::stop_token& stop) { Loop(stop); });
}

void Cron::Stop() {
  std::jthread loop;  // Joined after the lock is released; the loop needs it to notice.
  platform::MutexLock lock(mu_);
  if (!running_) return;
  running_ = false;
  // Requested under the lock, so the loop sees it before it could sleep again.
  loop_.request_stop();
  WakeLoopLocked();
  loop = std::move(loop_);
}

std::vector<Entry> Cron::Entries() const {
  platform::MutexLock lock(mu_);
  return entries_;
}

void Cron::Remove(EntryId id) {
  platform::MutexLock lock(mu_);
  std::erase_if(entries_, [id](const Entry& entry) { return entry.id == id; });
  if (running_) WakeLoopLocked();
}

bool Cron::Running() const {
  platform::MutexLock lock(mu_);
  return running_;
}

void Cron::WakeLoopLocked() { wake_.request_stop(); }

void Cron::WaitForIdleForTest() {
  platform::MutexLock lock(mu_);
  while (!IdleLocked()) idle_cv_.Wait(mu_);
}

bool Cron::IdleLocked() const {
  // A requested wake means the loop is about to recompute its deadline, so it is not idle yet.
  if (!asleep_ || wake_.stop_requested()) return false;
  const system_clock::time_point now = clock_.Now();
  for (const Entry& entry : entries_) {
    if (entry.next <= now) return false;
  }
  return true;
}

void Cron::Loop(const std::stop_token& stop) {
  logger_->Log(logging::LogLevel::kInfo, "start");
  while (true) {
    std::stop_token wake;
    steady_clock::time_point deadline;
    {
      platform::MutexLock lock(mu_);
      if (stop.stop_requested()) break;
      wake = wake_.get_token();
      std::optional<system_clock::time_point> earliest;
      for (const Entry& entry : entries_) {
        if (!earliest || entry.next < *earliest) earliest = entry.next;
      }
      const steady_clock::time_point monotonic = clock_.Monotonic();
      // The wall-time gap is added to monotonic time: an entry due 3 s after Now gives Monotonic()
      // + 3 s, and an overdue one gives a past deadline, so the sleep returns at once.
      deadline = earliest ? monotonic + std::chrono::duration_cast<steady_clock::duration>(*earliest - clock_.Now())
                          : monotonic + kIdleSleep;
      asleep_ = true;
      idle_cv_.NotifyAll();
    }
    (void)clock_.SleepUntil(deadline, wake);
    std::vector<Error> unstarted;
    {
      platform::MutexLock lock(mu_);
      asleep_ = false;
      if (stop.stop_requested()) break;
      // Only a used source is replaced, so the next sleep is not cut short by an old request.
      if (wake_.stop_requested()) wake_ = std::stop_source();
      unstarted = RunDueLocked(clock_.Now());
    }
    for (const Error& error : unstarted) {
      logger_->Log(logging::LogLevel::kError, "skipping activation, its run did not start",
                   {{"error", error.Message()}});
    }
  }
  logger_->Log(logging::LogLevel::kInfo, "stop");
}

std::vector<Error> Cron::RunDueLocked(system_clock::time_point now) {
  std::vector<Error> unstarted;
  for (Entry& entry : entries_) {
    if (entry.next > now) continue;
    // Out of threads, the activation is lost like a skipped one; the schedule goes on.
    if (Result<void> started = runs_.Spawn([job = entry.wrapped_job] { job->Run(); }); !started) {
      unstarted.push_back(std::move(started.error()));
    }
    entry.prev = entry.next;
    // Computed from now rather than from the missed time, so activations overdue after a long
    // sleep run once, not once per missed slot.
    entry.next = entry.schedule->Next(now);
  }
  return unstarted;
}

}  // namespace senlo::cron
