#pragma once

// Threads for one-off tasks, never detached: finished ones are joined when the next task starts,
// the rest by Wait() or on destruction. Thread-safe.

#include <cstdint>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "platform/mutex.h"

namespace senlo::cron {

class TaskGroup {
 public:
  TaskGroup() = default;
  // Waits for every task.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs `task` on a new thread.
  void Spawn(std::function<void()> task) SENLO_EXCLUDES(mu_);
  // Blocks until every task started before or during the call has returned. Must not be called
  // from one of the group's own tasks.
  void Wait() SENLO_EXCLUDES(mu_);

 private:
  platform::Mutex mu_;  // Leaf lock; never held while joining.
  uint64_t next_id_ SENLO_GUARDED_BY(mu_) = 0;
  std::map<uint64_t, std::jthread> threads_ SENLO_GUARDED_BY(mu_);
  std::vector<uint64_t> finished_ SENLO_GUARDED_BY(mu_);
};

}  // namespace senlo::cron
