#pragma once

// The built senlo program run as a child process, its standard output and error on pipes.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace senlo::testing {

class Child {
 public:
  // Runs `argv` in `cwd`. `env` ("NAME=value" entries) replaces the environment when not empty.
  Child(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
        const std::vector<std::string>& env = {});
  // Kills the child if it still runs.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Reads standard output until it holds at least `size` bytes or ends.
  const std::string& ReadOut(size_t size);
  void Signal(int signal);
  pid_t Pid() const { return pid_; }
  // Waits for the end; the raw wait status.
  int Wait();
  // Everything written to standard output and error, once the child has ended.
  std::string Out();
  std::string Err();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  int status_ = -1;
  std::string stdout_;
};

// The exit status, or minus the signal that ended the child.
int ExitCode(int status);

// Lines of `text` without their "date time file:line: " prefix.
std::vector<std::string> Messages(const std::string& text);

}  // namespace senlo::testing
