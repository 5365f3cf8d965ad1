/*
 * Moves the calling thread into a new network namespace and brings that namespace's loopback
 * interface up. Each step runs only if the one before succeeded. At the first failure it returns
 * the reason: not root, unshare's errno, or the loopback's errno.
 */
#include "tools/devcloud/isolate.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/errno_text.h"

namespace senlo::devcloud {

Result<void> IsolateNetwork() {
  if (::geteuid() != 0) return Fail("not root");
  if (::unshare(CLONE_NEWNET) != 0) return Fail("unshare: " + platform::ErrnoText(errno));
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                  (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
  // The reason is built before close, because close could change errno.
  const std::string why = up ? "" : "loopback up: " + platform::ErrnoText(errno);
  if (fd >= 0) ::close(fd);
  if (!up) return Fail(why);
  return {};
}

}  // namespace senlo::devcloud
