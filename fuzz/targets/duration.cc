// Durations: whatever parses prints as a text that parses back to the same value.
#include "platform/gofmt/duration.h"

#include <cstdlib>

#include "fuzz/fuzz_target.h"

SENLO_FUZZ_TARGET(duration) {
  auto parsed = senlo::gofmt::ParseDuration(data);
  if (!parsed) return;
  auto again = senlo::gofmt::ParseDuration(senlo::gofmt::DurationString(*parsed));
  if (!again || *again != *parsed) std::abort();
}
