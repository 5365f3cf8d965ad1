/*
 * Creates the directory with mkdtemp, which fills in the XXXXXX suffix in place and creates the
 * directory under a unique name. Destruction removes the whole tree through the error_code
 * overload, so a failed removal is ignored there.
 */
#include "tests/testing/temp_dir.h"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace senlo::testing {

TempDir::TempDir() {
  // mkdtemp rewrites the pattern in place, which pattern.data() allows because it is a writable
  // buffer.
  std::string pattern = (std::filesystem::temp_directory_path() / "senlo-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::WriteFile(std::string_view relative, std::string_view content) const {
  const std::filesystem::path full = path_ / relative;
  // Parents are created first; create_directories throws if it cannot make them.
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return full;
}

std::string ReadFileOrEmpty(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // For a missing file the stream has failed, nothing is copied, and the result is the empty
  // string.
  text << in.rdbuf();
  return text.str();
}

std::filesystem::path FixturesDir() {
  // The environment variable wins over the directory compiled in as SENLO_FIXTURES_DIR.
  const char* dir = std::getenv("SENLO_TESTDATA");
  return dir != nullptr ? std::filesystem::path(dir) : std::filesystem::path(SENLO_FIXTURES_DIR);
}

}  // namespace senlo::testing
