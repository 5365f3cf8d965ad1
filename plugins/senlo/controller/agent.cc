/*
 * Implements the controller's lifecycle. Start logs and hands the telemetry job to the scheduler.
 * Stop clears the schedule, flips the two stop flags, marks the state and arms the delayed exit.
 * The accessors guard the lifecycle state and the last post error with two separate locks, and
 * ScheduleInterval turns the configured interval into the scheduler's whole seconds.
 */
#include "plugins/senlo/controller/agent.h"

#include <exception>

#include "agent/common/control/exit.h"
#include "agent/common/logger/logger.h"
#include "agent/common/logger/setup.h"
#include "agent/common/scheduler/scheduler.h"

namespace senlo::plugin::controller {
namespace {

constexpr std::string_view kStartPanic = "fatal error in starting senlo plugin, panicking..";

}  // namespace

// The scheduler and breakers read the clock and random source through settings_, not through the
// moved-from parameter, so settings_ must stay declared before them.
Agent::Agent(std::shared_ptr<const config::MonitoringConfig> config, AgentSettings settings)
    : config_(std::move(config)),
      settings_(std::move(settings)),
      cron_scheduler_(scheduler::NewScheduler(*settings_.clock)),
      circuit_breakers_(*settings_.clock, *settings_.random) {}

// Runs in progress use the breakers, locks and settings; the scheduler waits for them while
// those still exist.
Agent::~Agent() { cron_scheduler_.reset(); }

std::unique_ptr<Agent> NewAgent(std::shared_ptr<const config::MonitoringConfig> config, AgentSettings settings) {
  return std::unique_ptr<Agent>(new Agent(std::move(config), std::move(settings)));
}

// The state turns running before anything can throw. An exception is logged with the start-failure
// text and rethrown rather than turned into an error result, and the state stays running.
Result<void> Agent::Start() {
  SetPluginState(health::PluginState::kRunning);
  try {
    logger::UseLogFile();
    logger::Println("starting senlo plugin");
    logger::Println("current senlo version", kPluginVersion);
    ScheduleJobs();
    cron_scheduler_->Start();
  } catch (const std::exception& e) {
    logger::Println(std::string(kStartPanic) + e.what());
    throw;
  } catch (...) {
    logger::Println(std::string(kStartPanic) + "unknown");
    throw;
  }
  return {};
}

Result<void> Agent::Stop() {
  logger::Println("stopping senlo");
  // stopping_ is set before the schedule is cleared and exit_ only after it, so Stopping means
  // Stop has begun and Exited means the schedule is already empty.
  stopping_.store(true);
  logger::Println("stopping and clearing cron jobs");
  scheduler::Clear(*cron_scheduler_);
  exit_.store(true);
  SetPluginState(health::PluginState::kStopped);
  settings_.exit_timer->ExitAfter5Seconds();
  // Closed last, so every line Stop logs above still goes to the log file.
  logger::CloseLogger();
  return {};
}

void Agent::SetPluginState(health::PluginState state) {
  platform::MutexLock lock(lock_);
  current_state_ = state;
}

health::PluginState Agent::State() const {
  platform::MutexLock lock(lock_);
  return current_state_;
}

void Agent::SetLastPostError(std::optional<Error> error) {
  platform::MutexLock lock(post_lock_);
  last_post_err_ = std::move(error);
}

std::optional<Error> Agent::LastPostError() const {
  platform::MutexLock lock(post_lock_);
  return last_post_err_;
}

std::chrono::seconds ScheduleInterval(std::chrono::nanoseconds configured) {
  // Anything below one second, zero and negative included, becomes one second; otherwise the
  // fraction is dropped, so 1.9s gives 1s and 90s stays 90s.
  if (configured < std::chrono::seconds(1)) return std::chrono::seconds(1);
  return std::chrono::duration_cast<std::chrono::seconds>(configured);
}

void Agent::ScheduleJobs() {
  const std::chrono::nanoseconds interval = config_->GetTelemetryInterval();
  logger::Println("Telemetry Interval ", interval);
  std::shared_ptr<scheduler::Job> job = settings_.new_job ? settings_.new_job(*this) : nullptr;
  // When the factory gives no job the schedule stays empty, but Start still starts the scheduler.
  if (job == nullptr) return;
  scheduler::RunOnceAndSchedule(*cron_scheduler_, ScheduleInterval(interval), std::move(job));
}

}  // namespace senlo::plugin::controller
