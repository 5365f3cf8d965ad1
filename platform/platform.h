#pragma once

// What the process takes from the operating system, in one bundle: the clock, the environment
// (which also names the proc root, HOST_PROC), the random source and the standard writers.
// `main` gets the real bundle once and hands each part the pieces it uses; tests build one from
// fakes. Nothing else reaches for the real pieces: the process-wide objects (the plain logger,
// the client library's package-level defaults) draw on the bundle `main` installed for them.
//
//   int main(int argc, char** argv) {
//     platform::ExitProcess(plugin::PluginMain(argc, argv, platform::Platform::Real()));
//   }
//   // In PluginMain, before anything logs:
//   platform::Platform::InstallForProcess(platform);
//   const platform::Platform fake{.clock = clock, .env = env, .random = random, .out = out, .err = err};

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/random.h"
#include "platform/writer.h"

namespace senlo::platform {

struct Platform {
  Clock& clock;
  Env& env;
  Random& random;
  Writer& out;  // Standard output.
  Writer& err;  // Standard error.

  // The process's real clock, environment, random source, standard output and error. Only
  // `main` calls it. Never destroyed.
  static const Platform& Real();

  // The bundle process-wide objects take their pieces from when they are first used: the one
  // last installed, else Real(). `platform` must outlive the process. Install before anything
  // logs or uses the client library's defaults: those objects keep what they took.
  static void InstallForProcess(const Platform& platform);
  static const Platform& Process();
};

}  // namespace senlo::platform
