#include "platform/pluginserve/interrupts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

namespace senlo::pluginserve {
namespace {

constexpr char kInterrupt = 'i';
constexpr char kQuit = 'q';

// The handler's only way out: a pipe to the watcher thread, made once and kept for the life of
// the process because the handler stays installed.
int WakePipe(int end) {
  static const auto* const fds = [] {
    auto* made = new int[2]{-1, -1};
    if (::pipe2(made, O_CLOEXEC) == 0) ::fcntl(made[1], F_SETFL, O_NONBLOCK);
    return made;
  }();
  return fds[end];
}

void OnInterrupt(int) {
  int saved = errno;
  (void)!::write(WakePipe(1), &kInterrupt, 1);
  errno = saved;
}

}  // namespace

InterruptAbsorber::InterruptAbsorber(logging::StructuredLogger& logger) {
  int wake = WakePipe(0);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  watcher_ = std::jthread([&logger, wake] {
    long count = 0;
    for (;;) {
      char byte = 0;
      ssize_t n = ::read(wake, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || byte == kQuit) return;
      std::string counted = std::to_string(++count);
      logger.Log(logging::LogLevel::kTrace, "plugin received interrupt signal, ignoring", {{"count", counted}});
    }
  });
}

InterruptAbsorber::~InterruptAbsorber() {
  char quit = kQuit;
  while (::write(WakePipe(1), &quit, 1) < 0 && errno == EINTR) {
  }
}

void IgnoreBrokenPipes() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace senlo::pluginserve
