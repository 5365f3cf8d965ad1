#include "platform/footprint.h"
#include "platform/process.h"
#include "plugins/senlo/plugin_main.h"

// Ends at once with PluginMain's status: a telemetry run still in progress is abandoned.
int main(int argc, char** argv) {
  senlo::platform::LimitMallocArenas();
  senlo::platform::ExitProcess(senlo::plugin::PluginMain(argc, argv));
}
