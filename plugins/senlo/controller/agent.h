#pragma once

// The lifecycle controller: owns the plugin's run-time state (lifecycle state, configuration,
// scheduler, breakers, lazily built clients) and starts and stops the periodic telemetry job.
//
//   std::unique_ptr<Agent> agent = NewAgent(config, {.options = options, .new_job = MakeTelemetry,
//                                                    .clock = &clock, .random = &random, .exit_timer = &timer});
//   MonitoringPlugin plugin(*agent);
//
// Thread-safe: Start, Stop and the state may be used from any thread.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "agent/common/circuitbreaker/circuit_breakers.h"
#include "agent/common/health/plugin_state.h"
#include "agent/common/scheduler/scheduler.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/mutex.h"
#include "platform/random.h"
#include "plugins/senlo/config/config.h"
#include "plugins/senlo/options/run_options.h"

namespace senlo::control {
class ExitTimer;
}  // namespace senlo::control

namespace senlo::plugin::controller {

inline constexpr std::string_view kPluginName = "senlo";
inline constexpr std::string_view kPluginVersion = "1.55.4-10";

class Agent;

// Creates the telemetry job of `agent`; it may return null, and then nothing is scheduled.
using JobFactory = std::function<std::shared_ptr<scheduler::Job>(Agent& agent)>;

struct AgentSettings {
  options::RunOptions options;  // The command line, read by the job.
  JobFactory new_job;           // The telemetry job; none when empty.
  // Required, and each must outlive the agent:
  platform::Clock* clock = nullptr;          // Scheduler and breakers.
  platform::Random* random = nullptr;        // Breakers.
  control::ExitTimer* exit_timer = nullptr;  // Stop's 5-second exit.
};

class Agent {
 public:
  // Stops the scheduler and waits for runs in progress, which use the agent, before anything of
  // the agent goes.
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // Marks the agent running, points the plain logger at the log file, logs the start and the
  // version, schedules the telemetry job (once at once, then every interval) and starts the
  // scheduler. Never fails in this program.
  [[nodiscard]] Result<void> Start() SENLO_EXCLUDES(lock_);
  // Clears the schedule (a run in progress finishes on its own), marks the agent stopped, arms
  // the 5-second process exit and closes the log file. Never fails in this program.
  [[nodiscard]] Result<void> Stop() SENLO_EXCLUDES(lock_);

  void SetPluginState(health::PluginState state) SENLO_EXCLUDES(lock_);
  health::PluginState State() const SENLO_EXCLUDES(lock_);

  const config::MonitoringConfig& Config() const { return *config_; }
  const options::RunOptions& Options() const { return settings_.options; }
  // The registry of named breakers; breakers are made on first use.
  circuitbreaker::CircuitBreakers& CircuitBreakers() { return circuit_breakers_; }

  // The outcome of the latest post: written by the telemetry job (null after a success), read by
  // Status.
  void SetLastPostError(std::optional<Error> error) SENLO_EXCLUDES(post_lock_);
  std::optional<Error> LastPostError() const SENLO_EXCLUDES(post_lock_);

  // True once Stop has begun and once Stop has cleared the schedule; each fires at most once.
  bool Stopping() const { return stopping_.load(); }
  bool Exited() const { return exit_.load(); }

  scheduler::Scheduler& SchedulerForTest() { return *cron_scheduler_; }

 private:
  friend std::unique_ptr<Agent> NewAgent(std::shared_ptr<const config::MonitoringConfig> config,
                                         AgentSettings settings);
  Agent(std::shared_ptr<const config::MonitoringConfig> config, AgentSettings settings);

  void ScheduleJobs();

  mutable platform::Mutex lock_;  // The lifecycle lock; a leaf.
  std::atomic<bool> exit_{false};
  std::atomic<bool> stopping_{false};
  health::PluginState current_state_ SENLO_GUARDED_BY(lock_) = health::PluginState::kNotStarted;
  const std::shared_ptr<const config::MonitoringConfig> config_;
  const AgentSettings settings_;
  std::unique_ptr<scheduler::Scheduler> cron_scheduler_;
  circuitbreaker::CircuitBreakers circuit_breakers_;
  mutable platform::Mutex post_lock_;  // A leaf.
  std::optional<Error> last_post_err_ SENLO_GUARDED_BY(post_lock_);
};

// A controller in state notStarted with a new, stopped scheduler.
std::unique_ptr<Agent> NewAgent(std::shared_ptr<const config::MonitoringConfig> config, AgentSettings settings);

// The telemetry interval as scheduled: at least 1 second, truncated to whole seconds.
std::chrono::seconds ScheduleInterval(std::chrono::nanoseconds configured);

}  // namespace senlo::plugin::controller
