#pragma once

// Shared pieces of the collector tests: a temporary proc tree, a log capture and a clock whose
// every reading is one millisecond after the previous one.

#include <atomic>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tests/testing/capture_writer.h"
#include "tests/testing/fake_env.h"
#include "tests/testing/temp_dir.h"

namespace senlo::plugin {

// A proc root in a temporary directory, named by HOST_PROC in `env`.
struct ProcTree {
  ProcTree();
  // Copies the fixture tree tests/fixtures/proc/<name> into the root.
  void CopyFixture(const std::string& name) const;
  void Write(std::string_view relative, std::string_view content) const { dir.WriteFile(relative, content); }
  std::string Path(std::string_view relative) const { return (dir.path() / relative).string(); }

  testing::TempDir dir;
  testing::FakeEnv env;
};

// Sends the plain logger's lines, without prefixes, to a buffer for the test's lifetime.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> Lines() const;
  void Clear() { out_.Clear(); }

 private:
  testing::CaptureWriter out_;
};

// Every Now() is 1ms after the previous; sleeps return at once.
class TickingClock final : public platform::Clock {
 public:
  std::chrono::system_clock::time_point Now() const override;
  std::chrono::steady_clock::time_point Monotonic() const override;
  bool SleepUntil(std::chrono::steady_clock::time_point, std::stop_token) override { return true; }

 private:
  mutable std::atomic<int64_t> ticks_{0};
};

}  // namespace senlo::plugin
