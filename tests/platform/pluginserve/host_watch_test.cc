/*
 * Checks HostWatch and WatchHost. A watch reports once when the host process ends or the host's
 * pipe loses its reader, and reports at once when the host is already gone. WatchHost blocks the
 * calling thread until a stop descriptor is readable or the host ends. Interrupts are noted on the
 * watch's thread. Child processes started with posix_spawnp stand in for the host.
 */
#include "platform/pluginserve/host_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/pluginserve/interrupts.h"

// Passed to posix_spawnp so that each child gets this process's environment.
extern char** environ;

namespace senlo::pluginserve {
namespace {

using namespace std::chrono_literals;

// Stands in for the host: a process that runs `program` until killed; -1 when it cannot start.
pid_t Spawn(const char* program, const char* arg) {
  // posix_spawnp looks the program up on PATH and returns an error number rather than -1, hence
  // the check for non-zero.
  pid_t pid = -1;
  char* argv[] = {const_cast<char*>(program), const_cast<char*>(arg), nullptr};
  if (::posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

// Blocks until the child exits and collects it. The exit status is not used.
void Reap(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// The reasons a watch gave, the first one as a future.
struct Reports {
  // count goes up on every callback, but only the first one sets the promise, since a promise can
  // be set only once.
  std::atomic<int> count{0};
  std::promise<std::string> first;
  auto Callback() {
    return [this](std::string reason) {
      if (count.fetch_add(1) == 0) first.set_value(std::move(reason));
    };
  }
};

TEST(HostWatchTest, ReportsOnceWhenTheHostGoes) {
  const struct {
    std::string name;
    bool host_ends;  // Otherwise the reader of the host's pipe goes.
  } kCases[] = {{"host process ends", true}, {"pipe to the host loses its reader", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const pid_t host = Spawn("sleep", "600");
    ASSERT_GT(host, 0);
    int pipe[2];
    // O_CLOEXEC keeps the pipe ends out of the children spawned later, which would otherwise hold
    // a reader open and keep the pipe alive.
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    auto end_host = [&] {
      ::kill(host, SIGKILL);
      Reap(host);
    };
    auto close_reader = [&] { ::close(pipe[0]); };
    Reports reports;
    {
      // The watch gets the host's pid and the write end of the pipe. Closing the read end is what
      // it detects as "pipe to the host closed".
      HostWatch watch({.host_pid = host, .host_pipe = pipe[1]}, reports.Callback());
      c.host_ends ? end_host() : close_reader();
      std::future<std::string> first = reports.first.get_future();
      ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
      EXPECT_EQ(first.get(),
                c.host_ends ? "host process " + std::to_string(host) + " ended" : "pipe to the host closed");
      c.host_ends ? close_reader() : end_host();  // The other sign follows; still one report.
    }
    // Checked after the watch is destroyed, so a late second report would have been counted.
    EXPECT_EQ(reports.count.load(), 1);
    ::close(pipe[1]);
  }
}

TEST(HostWatchTest, AHostGoneBeforeWatchingIsReportedAtOnce) {
  // "true" exits at once and is reaped before the watch starts.
  const pid_t host = Spawn("true", nullptr);
  ASSERT_GT(host, 0);
  Reap(host);
  Reports reports;
  HostWatch watch({.host_pid = host}, reports.Callback());
  std::future<std::string> first = reports.first.get_future();
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(first.get(), "host process " + std::to_string(host) + " ended");
}

TEST(WatchHostTest, OnTheCallingThreadReturnsOnceStoppedOrTheHostIsGone) {
  const struct {
    std::string name;
    bool host_ends;  // Otherwise the stop descriptor becomes readable.
  } kCases[] = {{"stopped", false}, {"host process ends", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const pid_t host = Spawn("sleep", "600");
    ASSERT_GT(host, 0);
    int stop[2];
    ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
    // Later than the watch starts, from another thread.
    std::thread trigger([&] {
      std::this_thread::sleep_for(100ms);
      if (c.host_ends) {
        ::kill(host, SIGKILL);
      } else {
        // One byte makes the stop descriptor readable.
        ASSERT_EQ(::write(stop[1], "x", 1), 1);
      }
    });
    std::vector<std::string> reasons;
    // The callback appends without a lock, since the test expects WatchHost to return on this
    // thread once it is stopped or the host has ended.
    WatchHost({.host_pid = host}, stop[0], [&](std::string reason) { reasons.push_back(std::move(reason)); });
    trigger.join();
    // A stop gives no reason, while the host ending gives exactly one.
    EXPECT_EQ(reasons, c.host_ends ? std::vector<std::string>{"host process " + std::to_string(host) + " ended"}
                                   : std::vector<std::string>{});
    // In the stop case the host is still running, so it is killed here. Either way it is reaped.
    if (!c.host_ends) ::kill(host, SIGKILL);
    Reap(host);
    ::close(stop[0]);
    ::close(stop[1]);
  }
}

// Each entry's message and "count" field.
class CountingLogger final : public logging::StructuredLogger {
 public:
  // Records each entry as its message, then " #", then the value of its "count" field, or nothing
  // if it has none.
  void Log(logging::LogLevel, std::string_view message, std::initializer_list<Field> fields,
           std::source_location) override {
    std::string count;
    for (const auto& [key, value] : fields) {
      if (key == "count") count = value;
    }
    std::lock_guard lock(mu_);
    entries_.push_back(std::string(message) + " #" + count);
    changed_.notify_all();
  }
  // The first `n` entries, waited for up to 10 s; what there is by then.
  std::vector<std::string> First(size_t n) {
    std::unique_lock lock(mu_);
    // Returns when n entries are in or after 10 s, whichever comes first, and then hands back
    // every entry there is.
    changed_.wait_for(lock, 10s, [&] { return entries_.size() >= n; });
    return entries_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
};

TEST(HostWatchTest, NotesEachInterruptOnItsThread) {
  CountingLogger logger;
  InterruptAbsorber absorber(logger);
  // The absorber's descriptor is given to the watch as its interrupts source, and Note is the
  // third callback. Host reasons are ignored here.
  HostWatch watch(
      {.interrupts = absorber.Fd()}, [](std::string) {}, [&absorber] { absorber.Note(); });
  ASSERT_EQ(::raise(SIGINT), 0);  // Absorbed: the test goes on.
  ASSERT_EQ(::raise(SIGINT), 0);
  // Counts #1 and #2 show that each raised signal is logged separately and in order.
  EXPECT_EQ(logger.First(2), (std::vector<std::string>{"plugin received interrupt signal, ignoring #1",
                                                       "plugin received interrupt signal, ignoring #2"}));
}

}  // namespace
}  // namespace senlo::pluginserve
