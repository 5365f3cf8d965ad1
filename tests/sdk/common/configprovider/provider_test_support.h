#pragma once

// A temporary home with a file cache and a fake environment for provider tests.

#include <memory>
#include <string>

#include "sdk/common/files/file_cache.h"
#include "sdk/common/files/user_paths.h"
#include "tests/testing/fake_env.h"
#include "tests/testing/temp_dir.h"

namespace senlo::common::configprovider {

struct ProviderFixture {
  files::UserEnvironment User() {
    return files::UserEnvironment{.env = &env, .files = &files, .home = home.path().string()};
  }
  std::string Write(std::string_view relative, std::string_view content) {
    return home.WriteFile(relative, content).string();
  }
  static std::string Fixture(std::string_view name) {
    return testing::ReadFileOrEmpty(testing::FixturesDir() / "sdk/configprovider" / name);
  }

  testing::TempDir home;
  testing::FakeEnv env;
  files::FileCache files;
};

}  // namespace senlo::common::configprovider
