/*
 * Spawns a program with stdin from /dev/null and stdout and stderr on two pipes, drains both pipes
 * with poll until each reaches end of file, then reaps the child for its exit code. The child's
 * environment is ours minus any name listed in `unset` or set in `env`, followed by `env`'s pairs.
 * Both pipes are close-on-exec, so the child keeps only the ends duplicated onto 1 and 2.
 * `exit_code` stays -1 when a pipe or the spawn fails or the child does not exit normally.
 */
#include "tests/tools/senlo-host/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace senlo::testing {

ProcessResult RunProcess(const std::vector<std::string>& argv, const EnvSettings& env,
                         const std::vector<std::string>& unset) {
  std::vector<std::string> entries;
  // Dropping names that `env` sets makes each such variable appear once, with its new value
  // appended later: PATH=/a plus env {PATH,/b} yields only PATH=/b.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view text(*e);
    // An entry without '=' makes find return npos, so the whole text is taken as the name.
    std::string name(text.substr(0, text.find('=')));
    bool drop = std::ranges::find(unset, name) != unset.end() ||
                std::ranges::any_of(env, [&](const auto& kv) { return kv.first == name; });
    if (!drop) entries.emplace_back(text);
  }
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  // envp points into the strings of `entries`, so `entries` must not change size from here on.
  for (std::string& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int out[2];
  int err[2];
  ProcessResult result;
  // On failure the result is returned with empty output and exit code -1.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid = -1;
  int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  // Closing our write ends lets reads see end of file once the child closes its copies; otherwise
  // the loop below would never finish.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  // A failed spawn skips reading entirely.
  int open = spawned == 0 ? 2 : 0;
  while (open > 0) {
    // A timeout of -1 waits indefinitely; an interrupted poll is simply retried.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  // A child killed by a signal leaves exit_code at -1.
  if (spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace senlo::testing
