#include "platform/footprint.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "plugins/senlo/plugin_main.h"

// The one place that takes the real clock, environment, random source and standard streams.
int main(int argc, char** argv) {
  senlo::platform::LimitMallocArenas();
  senlo::platform::ExitProcess(senlo::plugin::PluginMain(argc, argv, senlo::platform::Platform::Real()));
}
