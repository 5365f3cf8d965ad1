#pragma once

// Shared pieces of the collector tests: a temporary proc tree and the settings of a ticking clock.

#include <string>

#include "tests/testing/fake_clock.h"
#include "tests/testing/fake_env.h"
#include "tests/testing/temp_dir.h"

namespace senlo::plugin::collector {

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

// A clock whose readings of wall time are 12:30:05.001, .002, ...; sleeps end at once and take
// no time.
inline constexpr testing::FakeClock::Settings kTicking{
    .start = std::chrono::system_clock::time_point(std::chrono::seconds(1714566605) + std::chrono::milliseconds(1)),
    .sleeps = testing::FakeClock::Sleeps::kSkip,
    .tick = std::chrono::milliseconds(1)};

}  // namespace senlo::plugin::collector
