#pragma once

// Notices that the host that started this plugin has gone, for hosts that end without asking the
// plugin to shut down (killed, crashed, out of memory): the host's process ends, or the pipe the
// host reads the plugin's output from loses its reader. Hosts ask the kernel for no signal when
// their parent dies, so without this an orphaned plugin would keep running.
//
//   HostWatch watch({.host_pid = parent, .host_pipe = original_stdout},
//                   [&](std::string reason) { shutdown.HostGone(std::move(reason)); });

#include <sys/types.h>

#include <functional>
#include <string>
#include <thread>

#include "platform/fd.h"
#include "platform/pluginserve/stdio.h"

namespace senlo::pluginserve {

struct HostWatchSettings {
  pid_t host_pid = 0;  // The host's process (the plugin's parent when serving began); 0: not watched.
  int host_pipe = -1;  // A write end of a pipe the host reads, borrowed; -1: not watched.
  // Readable after an interrupt (InterruptAbsorber::Fd), borrowed; -1: not watched. Watched on
  // the same thread, which calls `on_interrupt` each time.
  int interrupts = -1;
  // The capture of the plugin's output, borrowed; nullptr: none. Its pipes are forwarded on the
  // same thread.
  StdioCapture* stdio = nullptr;
};

// Watches on the calling thread until `stop_fd` is readable (then returns without a report) or
// the host is gone (then calls `on_gone` once, with the reason, and returns). `on_interrupt` is
// called each time `settings.interrupts` is readable; the capture's pipes are forwarded meanwhile.
void WatchHost(const HostWatchSettings& settings, int stop_fd, const std::function<void(std::string reason)>& on_gone,
               const std::function<void()>& on_interrupt = {});

// The same on a thread of its own, from construction until destruction.
class HostWatch {
 public:
  // Starts watching on a thread of its own; `on_gone` is called at most once, from that thread,
  // with the reason: "host process 123 ended" or "pipe to the host closed".
  HostWatch(HostWatchSettings settings, std::function<void(std::string reason)> on_gone,
            std::function<void()> on_interrupt = {});
  // Stops watching. `host_pipe` must stay open until then.
  ~HostWatch();
  HostWatch(const HostWatch&) = delete;
  HostWatch& operator=(const HostWatch&) = delete;

 private:
  platform::UniqueFd wake_read_;
  platform::UniqueFd wake_write_;
  std::jthread thread_;
};

}  // namespace senlo::pluginserve
