// A plugin executable for the framework's end-to-end tests: serves a fake implementation
// that writes to standard output and error on Start, the way a stray print in plugin code
// would, and ends 5 seconds after Stop.

#include <cstdio>
#include <thread>

#include "agent/shared/grpc_plugin.h"
#include "agent/shared/handshake.h"
#include "platform/mutex.h"
#include "platform/pluginserve/serve.h"
#include "platform/process.h"

namespace {

using namespace senlo;

class FakePlugin final : public shared::TarvinCloudAgentPlugin {
 public:
  Result<bool> Start() override {
    std::printf("fake plugin: stdout on start\n");
    std::fflush(stdout);
    std::fprintf(stderr, "fake plugin: stderr on start\n");
    platform::MutexLock lock(mu_);
    state_ = "running";
    return true;
  }
  Result<shared::PluginStatus> Status() override {
    platform::MutexLock lock(mu_);
    return shared::PluginStatus{.name = "senlo", .version = "1.55.4-10", .status = state_};
  }
  Result<bool> Stop() override {
    platform::MutexLock lock(mu_);
    state_ = "stopped";
    if (!exit_timer_.joinable()) {
      exit_timer_ = std::jthread([] {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        platform::ExitProcess(0);
      });
    }
    return true;
  }

 private:
  platform::Mutex mu_;
  std::string state_ SENLO_GUARDED_BY(mu_) = "notStarted";
  std::jthread exit_timer_ SENLO_GUARDED_BY(mu_);
};

}  // namespace

int main() {
  FakePlugin plugin;
  const Result<void> served =
      pluginserve::Serve({.handshake = shared::Handshake(),
                          .plugins = {{std::string(shared::kPluginSetKey),
                                       std::make_shared<shared::TarvinCloudAgentGRPCPlugin>(&plugin)}}},
                         platform::Platform::Real());
  platform::ExitProcess(served ? 0 : 1);
}
