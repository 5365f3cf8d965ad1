// vmstat as the allocation-stall collector reads it from the proc root.
#include <stdlib.h>

#include <fstream>
#include <string>

#include "fuzz/fuzz_target.h"
#include "platform/clock.h"
#include "plugins/senlo/collector/allocstall.h"
#include "tests/testing/fake_env.h"

SENLO_FUZZ_TARGET(proc_vmstat) {
  // One temporary directory per process, made on the first input and reused as the proc root for
  // every later input.
  static const std::string root = [] {
    std::string dir = "/tmp/senlo-fuzz-vmstat-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) std::abort();
    return dir;
  }();
  // Rewrites vmstat in full for each input; the temporary stream closes before the collector reads
  // the file.
  std::ofstream(root + "/vmstat", std::ios::binary | std::ios::trunc) << data;
  // HOST_PROC points the collector at the temporary root.
  senlo::testing::FakeEnv env{{"HOST_PROC", root}};
  senlo::plugin::collector::AllocstallCollector collector(env, senlo::platform::RealClock());
  (void)collector.GetAllocstallWithContext();
}
