/*
 * Turns SIGINT into a byte on a non-blocking self-pipe so a thread can poll for it. The signal
 * handler only writes to the pipe, and WaitForCtrlC polls the read end, then drains it. The first
 * SubscribeInterrupt call installs the pipe and the handler, once.
 */
#include "agent/common/control/interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace senlo::control {
namespace {

// The self-pipe: the handler writes a byte, the waiter reads it. Never closed.
int interrupt_pipe[2] = {-1, -1};

void OnInterrupt(int) {
  // errno is saved and restored because write may change it while the interrupted code still
  // depends on its value.
  const int saved = errno;
  const char byte = 1;
  // A full pipe already holds a pending interrupt, so a failed write loses nothing.
  [[maybe_unused]] const ssize_t ignored = ::write(interrupt_pipe[1], &byte, 1);
  errno = saved;
}

void Drain() {
  char buffer[64];
  // The read end is non-blocking, so this loop stops once the pipe is empty instead of hanging,
  // and several queued interrupts collapse into one wake-up.
  while (::read(interrupt_pipe[0], buffer, sizeof buffer) > 0) {
  }
}

}  // namespace

void SubscribeInterrupt() {
  // A function-local static runs the set-up exactly once, even with concurrent callers.
  static const bool subscribed = [] {
    if (::pipe2(interrupt_pipe, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &action, nullptr) != 0) std::abort();
    return true;
  }();
  (void)subscribed;
}

void WaitForCtrlC(std::chrono::nanoseconds timeout) {
  SubscribeInterrupt();
  const bool forever = timeout <= std::chrono::nanoseconds::zero();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int wait_ms = -1;
    if (!forever) {
      // Rounding up keeps a remainder such as 0.4 ms from becoming a zero-length poll that spins.
      // The cap keeps the count within an int.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      wait_ms = static_cast<int>(std::min<int64_t>(left.count(), 1 << 30));
    }
    pollfd waiting{.fd = interrupt_pipe[0], .events = POLLIN, .revents = 0};
    const int ready = ::poll(&waiting, 1, wait_ms);
    if (ready > 0) {
      Drain();
      return;
    }
    // On EINTR the loop repeats and recomputes the remaining time.
    if (ready < 0 && errno != EINTR) std::abort();
  }
}

}  // namespace senlo::control
