#pragma once

// The event engine gRPC runs its own small tasks on (wake-ups, deferred work, timers of its
// filters), as one thread instead of gRPC's default pool and timer threads. The plugin serves a
// handful of calls over its life; none of these tasks blocks. Internal: includes gRPC.

#include <grpc/event_engine/event_engine.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>
#include <utility>

#include "platform/mutex.h"

namespace senlo::pluginserve {

class SerialEventEngine final : public grpc_event_engine::experimental::EventEngine {
 public:
  SerialEventEngine();
  // Tasks not run yet are dropped; gRPC cancels its own before it lets the engine go.
  ~SerialEventEngine() override;

  bool IsWorkerThread() override;
  void Run(Closure* closure) override;
  void Run(absl::AnyInvocable<void()> closure) override;
  TaskHandle RunAfter(Duration when, Closure* closure) override;
  TaskHandle RunAfter(Duration when, absl::AnyInvocable<void()> closure) override;
  bool Cancel(TaskHandle handle) override;

  // The plugin's server listens through gRPC's own transport: there is nothing to connect,
  // listen or resolve here, and each of these reports so.
  absl::StatusOr<std::unique_ptr<Listener>> CreateListener(
      Listener::AcceptCallback on_accept, absl::AnyInvocable<void(absl::Status)> on_shutdown,
      const grpc_event_engine::experimental::EndpointConfig& config,
      std::unique_ptr<grpc_event_engine::experimental::MemoryAllocatorFactory> memory_allocator_factory) override;
  ConnectionHandle Connect(OnConnectCallback on_connect, const ResolvedAddress& addr,
                           const grpc_event_engine::experimental::EndpointConfig& args,
                           grpc_event_engine::experimental::MemoryAllocator memory_allocator,
                           Duration timeout) override;
  bool CancelConnect(ConnectionHandle handle) override;
  std::unique_ptr<DNSResolver> GetDNSResolver(const DNSResolver::ResolverOptions& options) override;

 private:
  using Clock = std::chrono::steady_clock;
  // Due time, then order of arrival.
  using Key = std::pair<Clock::time_point, intptr_t>;
  // Shared with the worker, which may outlive the engine when gRPC lets go of it from a task.
  struct State {
    platform::Mutex mu;
    std::condition_variable_any changed;  // Waited on with `mu` through Held, for timed waits.
    std::map<Key, absl::AnyInvocable<void()>> tasks SENLO_GUARDED_BY(mu);
    std::map<intptr_t, Clock::time_point> due SENLO_GUARDED_BY(mu);  // Each pending task's due time, by id.
    intptr_t next_id SENLO_GUARDED_BY(mu) = 1;
    bool stopping SENLO_GUARDED_BY(mu) = false;
  };

  TaskHandle Schedule(Duration when, absl::AnyInvocable<void()> task);
  static void Work(State& state);

  const std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread worker_;  // Last: started once the rest is set up.
};

// Makes SerialEventEngine the engine gRPC creates from now on. Call before the first server or
// channel.
void UseSerialEventEngine();

}  // namespace senlo::pluginserve
