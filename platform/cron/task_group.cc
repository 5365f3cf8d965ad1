#include "platform/cron/task_group.h"

namespace senlo::cron {

TaskGroup::~TaskGroup() { Wait(); }

void TaskGroup::Spawn(std::function<void()> task) {
  std::vector<std::jthread> done;  // Joined once the lock is released: they have only to return.
  platform::MutexLock lock(mu_);
  for (uint64_t id : finished_) {
    // Wait() may already have taken it.
    if (auto it = threads_.find(id); it != threads_.end()) {
      done.push_back(std::move(it->second));
      threads_.erase(it);
    }
  }
  finished_.clear();
  const uint64_t id = next_id_++;
  // The thread reports itself finished under mu_, which is held until it is in threads_.
  threads_.emplace(id, std::jthread([this, id, task = std::move(task)] {
                     task();
                     platform::MutexLock finish(mu_);
                     finished_.push_back(id);
                   }));
}

void TaskGroup::Wait() {
  while (true) {
    std::map<uint64_t, std::jthread> threads;
    {
      platform::MutexLock lock(mu_);
      if (threads_.empty()) return;
      threads.swap(threads_);
    }
    threads.clear();
  }
}

}  // namespace senlo::cron
