/*
 * Implements the wait with one inotify descriptor. Each loop iteration makes sure a watch exists,
 * reads the file, and returns once the text holds the needle or the deadline has passed. Otherwise
 * it blocks in poll until a change notice arrives, drains the notices and reads again. Without a
 * valid inotify descriptor it reads once and returns.
 */
#include "tests/testing/file_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>

#include "platform/fd.h"
#include "tests/testing/temp_dir.h"

namespace senlo::testing {

std::string WaitForFileText(const std::filesystem::path& path, std::string_view needle,
                            std::chrono::milliseconds patience) {
  using Steady = std::chrono::steady_clock;
  const Steady::time_point deadline = Steady::now() + patience;
  // Non-blocking, so the drain loop below ends when no notices are left instead of blocking.
  const platform::UniqueFd notices(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  constexpr uint32_t kChanges = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO;
  const std::filesystem::path dir = path.parent_path();
  bool watching_dir = false;
  for (;;) {
    // Watch first, then read: a write between the two still wakes the next wait.
    if (!watching_dir && notices.Valid()) {
      watching_dir = inotify_add_watch(notices.Get(), dir.c_str(), kChanges) >= 0;
      // While the directory is missing, its parent is watched for the directory's creation, and
      // the next iteration tries the directory watch again.
      if (!watching_dir) (void)inotify_add_watch(notices.Get(), dir.parent_path().c_str(), IN_CREATE | IN_MOVED_TO);
    }
    std::string text = ReadFileOrEmpty(path);
    if (text.find(needle) != std::string::npos) return text;
    // Rounded up, so 0.4ms left polls for 1ms instead of counting as no time left.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
    if (left.count() <= 0 || !notices.Valid()) return text;
    pollfd wait{.fd = notices.Get(), .events = POLLIN, .revents = 0};
    if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;  // Time is up, or a signal.
    std::array<char, 4096> drained;
    // The notices' contents are discarded: any notice only means the file is read again.
    while (::read(notices.Get(), drained.data(), drained.size()) > 0) {
    }
  }
}

}  // namespace senlo::testing
