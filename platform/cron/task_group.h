#pragma once

// Threads for one-off tasks, never detached: finished ones are joined when the next task starts,
// the rest by Wait() or on destruction. Thread-safe.

#include <cstdint>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/mutex.h"

namespace senlo::cron {

// Starts a thread that runs `task`. Throws std::system_error, as std::jthread does, when the
// system cannot make one.
using ThreadStarter = std::function<std::jthread(std::function<void()> task)>;

class TaskGroup {
 public:
  // `start_thread` makes the threads; a plain std::jthread when empty.
  explicit TaskGroup(ThreadStarter start_thread = {});
  // Waits for every task.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs `task` on a new thread. Fails, and `task` never runs, when no thread can be made
  // (the process is out of threads or memory for their stacks).
  [[nodiscard]] Result<void> Spawn(std::function<void()> task) SENLO_EXCLUDES(mu_);
  // Blocks until every task started before or during the call has returned. Must not be called
  // from one of the group's own tasks.
  void Wait() SENLO_EXCLUDES(mu_);

 private:
  const ThreadStarter start_thread_;
  platform::Mutex mu_;  // Leaf lock; never held while joining.
  uint64_t next_id_ SENLO_GUARDED_BY(mu_) = 0;
  std::map<uint64_t, std::jthread> threads_ SENLO_GUARDED_BY(mu_);
  std::vector<uint64_t> finished_ SENLO_GUARDED_BY(mu_);
};

}  // namespace senlo::cron
