#pragma once

// A resolver over a temporary home, a fake environment and a scripted region document source.

#include <deque>
#include <memory>

#include "sdk/common/files/file_cache.h"
#include "sdk/common/regions/region_resolver.h"
#include "tests/testing/fake_env.h"
#include "tests/testing/temp_dir.h"

namespace senlo::common::regions {

// Answers FetchRegionInfo from a queue; an empty queue answers an error. Counts the calls.
class FakeRegionInfoSource final : public RegionInfoSource {
 public:
  Result<std::string> FetchRegionInfo() override {
    ++calls;
    if (answers.empty()) return Fail("no answer scripted");
    Result<std::string> answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  }
  std::deque<Result<std::string>> answers;
  int calls = 0;
};

struct ResolverFixture {
  ResolverFixture() {
    auto source = std::make_unique<FakeRegionInfoSource>();
    region_info_ = source.get();
    resolver_ = std::make_unique<RegionResolver>(
        files::UserEnvironment{.env = &env_, .files = &files_, .home = home_.path().string()}, std::move(source));
  }

  testing::TempDir home_;
  testing::FakeEnv env_;
  files::FileCache files_;
  FakeRegionInfoSource* region_info_;  // Owned by resolver_.
  std::unique_ptr<RegionResolver> resolver_;
};

}  // namespace senlo::common::regions
