/*
 * Keeps the process-wide Platform bundle: an atomic pointer to the installed one, falling back to
 * a real bundle built on first use.
 */
#include "platform/platform.h"

#include <atomic>

namespace senlo::platform {
namespace {

std::atomic<const Platform*> installed{nullptr};

}  // namespace

const Platform& Platform::Real() {
  // Built once on first call and never freed, so it outlives every static destructor.
  static const Platform* const real = new Platform{
      .clock = RealClock(), .env = RealEnv(), .random = RealRandom(), .out = StdoutWriter(), .err = StderrWriter()};
  return *real;
}

// Release here pairs with the acquire in Process, so readers see the bundle fully built.
void Platform::InstallForProcess(const Platform& platform) { installed.store(&platform, std::memory_order_release); }

const Platform& Platform::Process() {
  const Platform* platform = installed.load(std::memory_order_acquire);
  return platform != nullptr ? *platform : Real();
}

}  // namespace senlo::platform
