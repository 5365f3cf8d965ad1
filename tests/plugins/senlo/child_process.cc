/*
 * Runs a program as a child process with posix_spawnp, its standard output and error redirected
 * into pipes the parent reads. Wait reaps the child and caches its status. The destructor kills
 * and reaps a child that was never waited for, then closes both read ends. ExitCode and Messages
 * turn a wait status and captured output into values tests can compare.
 */
#include "tests/plugins/senlo/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

extern char** environ;

namespace senlo::testing {

Child::Child(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
             const std::vector<std::string>& env) {
  // Copies give writable buffers for the char* arrays, since the inputs are const. They stay alive
  // until the spawn below.
  std::vector<std::string> args = argv;
  std::vector<char*> raw;
  for (std::string& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  std::vector<std::string> vars = env;
  std::vector<char*> raw_env;
  for (std::string& v : vars) raw_env.push_back(v.data());
  raw_env.push_back(nullptr);

  // O_CLOEXEC keeps the pipe ends out of the child except where dup2'd onto descriptors 1 and 2.
  // If the child kept extra write ends, reads here would never see end of file.
  int out[2], err[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // An empty env passes the parent's own environ. Failures here are recorded as test failures and
  // the constructor carries on.
  EXPECT_EQ(::posix_spawnp(&pid_, raw[0], &actions, nullptr, raw.data(), env.empty() ? environ : raw_env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  out_ = out[0];
  err_ = err[0];
}

Child::~Child() {
  // A negative status_ means the child has not been reaped yet.
  if (pid_ > 0 && status_ < 0) {
    ::kill(pid_, SIGKILL);
    Wait();
  }
  ::close(out_);
  ::close(err_);
}

const std::string& Child::ReadOut(size_t size) {
  char buffer[4096];
  while (stdout_.size() < size) {
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    // Retries an interrupted read. End of file or any other error stops the loop with what has
    // arrived.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    stdout_.append(buffer, static_cast<size_t>(n));
  }
  return stdout_;
}

void Child::Signal(int signal) { ASSERT_EQ(::kill(pid_, signal), 0); }

int Child::Wait() {
  if (status_ < 0) {
    int status = 0;
    // Retries waitpid on EINTR. The cached status_ makes later calls return the same value without
    // waiting again.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
  }
  return status_;
}

std::string Child::Out() {
  // SIZE_MAX means read until end of file, which comes only once every holder of the write end has
  // closed it.
  ReadOut(SIZE_MAX);
  return stdout_;
}

// Output is not kept, so a second call returns only what arrived after the first.
std::string Child::Err() {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(err_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

// An exit with code 3 gives 3, and a child ended by SIGKILL gives -9.
int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status); }

std::vector<std::string> Messages(const std::string& text) {
  std::vector<std::string> messages;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // The first ": " follows the line number, so "main.cc:12: started" gives "started", while the
    // colons inside a time have no space after them. A line with no ": " is kept whole. A trailing
    // newline adds no empty entry, because start then equals the text size.
    const size_t cut = line.find(": ");  // After "file.cc:NN".
    messages.push_back(cut == std::string::npos ? line : line.substr(cut + 2));
    start = end + 1;
  }
  return messages;
}

}  // namespace senlo::testing
