/*
 * Reads thread information from /proc, where each entry under a process's task directory is one
 * thread and its comm file holds the thread's name on one line.
 */
#include "tests/testing/threads.h"

#include <filesystem>
#include <fstream>

namespace senlo::testing {

std::vector<std::string> ThreadNames(pid_t pid) {
  std::vector<std::string> names;
  const std::filesystem::path tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
  for (const std::filesystem::directory_entry& task : std::filesystem::directory_iterator(tasks)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    // When a thread has ended since the listing, its comm file cannot be read, getline fails and
    // no name is added.
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

size_t ThreadCount() {
  size_t count = 0;
  // directory_iterator leaves out the dot entries, so each entry counted is one task.
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

}  // namespace senlo::testing
