#include "platform/pluginserve/interrupts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

namespace senlo::pluginserve {
namespace {

constexpr char kInterrupt = 'i';

// The handler's only way out: a pipe to whoever notes the interrupts, made once and kept for the
// life of the process because the handler stays installed. Neither end blocks.
int WakePipe(int end) {
  static const auto* const fds = [] {
    auto* made = new int[2]{-1, -1};
    if (::pipe2(made, O_CLOEXEC | O_NONBLOCK) != 0) made[0] = made[1] = -1;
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

InterruptAbsorber::InterruptAbsorber(logging::StructuredLogger& logger) : logger_(logger) {
  (void)WakePipe(0);  // Made before the handler can need it.
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
}

int InterruptAbsorber::Fd() const { return WakePipe(0); }

void InterruptAbsorber::Note() {
  char bytes[64];
  for (;;) {
    ssize_t n = ::read(WakePipe(0), bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      std::string counted = std::to_string(++count_);
      logger_.Log(logging::LogLevel::kTrace, "plugin received interrupt signal, ignoring", {{"count", counted}});
    }
  }
}

void IgnoreBrokenPipes() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace senlo::pluginserve
