#include "platform/process.h"

#include <unistd.h>

#include <cstdio>

namespace senlo::platform {

void ExitProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

}  // namespace senlo::platform
