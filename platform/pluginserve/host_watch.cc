#include "platform/pluginserve/host_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd.h"

namespace senlo::pluginserve {
namespace {

// Without process file descriptors (kernels before 5.3) the host's process is looked for this often.
constexpr int kFallbackPollMs = 500;

bool ProcessGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

HostWatch::HostWatch(HostWatchSettings settings, std::function<void(std::string reason)> on_gone,
                     std::function<void()> on_interrupt) {
  int wake[2] = {-1, -1};
  // Without a way to stop the watcher there is no watcher; the host's connection still tells.
  if (::pipe2(wake, O_CLOEXEC) != 0) return;
  wake_read_.Reset(wake[0]);
  wake_write_.Reset(wake[1]);
  thread_ = std::jthread([this, settings, on_gone = std::move(on_gone), on_interrupt = std::move(on_interrupt)] {
    WatchHost(settings, wake_read_.Get(), on_gone, on_interrupt);
  });
}

HostWatch::~HostWatch() {
  wake_write_.Reset();  // The watcher sees the end of the pipe and returns.
  if (thread_.joinable()) thread_.join();
}

void WatchHost(const HostWatchSettings& settings, int stop_fd, const std::function<void(std::string)>& on_gone,
               const std::function<void()>& on_interrupt) {
  const std::string process_gone = "host process " + std::to_string(settings.host_pid) + " ended";
  platform::UniqueFd pidfd;
  if (settings.host_pid > 0) {
    pidfd.Reset(static_cast<int>(::syscall(SYS_pidfd_open, settings.host_pid, 0)));
    if (!pidfd.Valid() && errno == ESRCH) {
      on_gone(process_gone);
      return;
    }
  }
  const bool poll_process = settings.host_pid > 0 && !pidfd.Valid();
  // Events: none asked of the pipe; a pipe's write end reports POLLERR once no reader is left.
  pollfd fds[6] = {{stop_fd, POLLIN, 0},
                   {pidfd.Get(), POLLIN, 0},
                   {settings.host_pipe, 0, 0},
                   {on_interrupt ? settings.interrupts : -1, POLLIN, 0},
                   {-1, POLLIN, 0},
                   {-1, POLLIN, 0}};
  constexpr StdioChannel kChannels[2] = {StdioChannel::kStdout, StdioChannel::kStderr};
  std::string reason;
  while (reason.empty()) {
    int timeout = poll_process ? kFallbackPollMs : -1;
    if (settings.stdio != nullptr) {
      for (int i = 0; i < 2; ++i) fds[4 + i].fd = settings.stdio->PollFd(kChannels[i]);
      if (settings.stdio->Backlogged()) timeout = StdioCapture::kBacklogRetryMs;
    }
    int n = ::poll(fds, 6, timeout);
    if (n < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;
    if (fds[3].revents != 0) on_interrupt();
    if ((fds[3].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) fds[3].fd = -1;
    if (fds[1].revents != 0 || (poll_process && ProcessGone(settings.host_pid))) reason = process_gone;
    if ((fds[2].revents & (POLLERR | POLLHUP)) != 0) reason = "pipe to the host closed";
    if ((fds[2].revents & POLLNVAL) != 0) fds[2].fd = -1;
    for (int i = 0; i < 2; ++i) {
      if (fds[4 + i].fd >= 0 && fds[4 + i].revents != 0) settings.stdio->ForwardFrom(kChannels[i]);
    }
  }
  if (!reason.empty()) on_gone(std::move(reason));
}

}  // namespace senlo::pluginserve
