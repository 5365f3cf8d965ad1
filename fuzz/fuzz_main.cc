// libFuzzer's entry point for an executable that links exactly one target.

#include <cstdlib>

#include "fuzz/fuzz_target.h"

namespace {

senlo::fuzz::TargetFn OnlyTarget() {
  const auto& targets = senlo::fuzz::Targets();
  if (targets.size() != 1) std::abort();  // A build mistake: nothing to fuzz, or which one?
  return targets.begin()->second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const senlo::fuzz::TargetFn target = OnlyTarget();
  target(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
