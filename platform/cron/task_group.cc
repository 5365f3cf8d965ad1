#include "platform/cron/task_group.h"

#include <system_error>

#include "platform/errno_text.h"

namespace senlo::cron {

TaskGroup::TaskGroup(ThreadStarter start_thread) : start_thread_(std::move(start_thread)) {}

TaskGroup::~TaskGroup() { Wait(); }

Result<void> TaskGroup::Spawn(std::function<void()> task) {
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
  auto body = [this, id, task = std::move(task)] {
    task();
    platform::MutexLock finish(mu_);
    finished_.push_back(id);
  };
  try {
    threads_.emplace(id, start_thread_ ? start_thread_(std::move(body)) : std::jthread(std::move(body)));
  } catch (const std::system_error& e) {
    return Fail("cannot start a thread: " + platform::ErrnoText(e.code().value()));
  }
  return {};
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
