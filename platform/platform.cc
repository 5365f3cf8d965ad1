#include "platform/platform.h"

namespace senlo::platform {

const Platform& Platform::Real() {
  static const Platform* const real = new Platform{
      .clock = RealClock(), .env = RealEnv(), .random = RealRandom(), .out = StdoutWriter(), .err = StderrWriter()};
  return *real;
}

}  // namespace senlo::platform
