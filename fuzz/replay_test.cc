// Every fuzz target over its corpus (seeds and every input that once crashed it), so the
// ordinary test suite keeps a crash fixed once it is found.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "fuzz/fuzz_target.h"

namespace senlo::fuzz {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = SENLO_FUZZ_CORPUS_DIR;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FuzzCorpusTest, EveryTargetHasSeedsAndEveryCorpusATarget) {
  ASSERT_FALSE(Targets().empty());
  for (const auto& [name, fn] : Targets()) {
    const fs::path dir = kCorpus / name;
    EXPECT_TRUE(fs::is_directory(dir) && !fs::is_empty(dir)) << "no seeds for " << name << " in " << dir;
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(kCorpus)) {
    EXPECT_TRUE(Targets().contains(entry.path().filename().string())) << "no target for corpus " << entry.path();
  }
}

TEST(FuzzCorpusTest, EveryInputRunsClean) {
  for (const auto& [name, fn] : Targets()) {
    const fs::path dir = kCorpus / name;
    if (!fs::is_directory(dir)) continue;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
      SCOPED_TRACE(entry.path().string());
      fn(ReadFile(entry.path()));
    }
  }
}

}  // namespace
}  // namespace senlo::fuzz
