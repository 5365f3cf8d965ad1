/*
 * Prints a ring programming-error message to standard error and flushes it before aborting the
 * process.
 */
#include "agent/common/ring/ring_channel.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace senlo::ring::internal {

void Abort(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace senlo::ring::internal
