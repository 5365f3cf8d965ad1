/*
 * Implements a gRPC EventEngine that runs every scheduled task on one worker thread, in due-time
 * order, and offers no networking or name lookup. Schedule files each task in a map keyed by due
 * time and arrival id, with a second map from id to due time so Cancel can find it. The worker
 * takes the earliest due task and runs it with the lock released; otherwise it sleeps on a
 * condition variable until the next due time or a change. The state sits behind a shared_ptr the
 * worker also holds, so the engine may be destroyed from one of its own tasks.
 */
#include "platform/pluginserve/event_engine.h"

#include <absl/status/status.h>
#include <pthread.h>

namespace senlo::pluginserve {

using grpc_event_engine::experimental::EndpointConfig;
using grpc_event_engine::experimental::EventEngine;
using grpc_event_engine::experimental::MemoryAllocator;
using grpc_event_engine::experimental::MemoryAllocatorFactory;

namespace {

absl::Status Unsupported(std::string_view what) {
  return absl::UnimplementedError(std::string(what) + " is not offered by the plugin's event engine");
}

// Lookups fail, each through its callback, never from within the call.
class NoResolver final : public EventEngine::DNSResolver {
 public:
  // Holds a reference, so the engine must outlive the resolver.
  explicit NoResolver(EventEngine& engine) : engine_(engine) {}
  LookupTaskHandle LookupHostname(LookupHostnameCallback on_resolve, absl::string_view, absl::string_view,
                                  EventEngine::Duration) override {
    // Queued on the engine, so the callback never runs inside LookupHostname; the empty handle
    // cannot be cancelled, as CancelLookup reports.
    engine_.Run([on_resolve = std::move(on_resolve)]() mutable { on_resolve(Unsupported("name lookup")); });
    return {};
  }
  LookupTaskHandle LookupSRV(LookupSRVCallback on_resolve, absl::string_view, EventEngine::Duration) override {
    engine_.Run([on_resolve = std::move(on_resolve)]() mutable { on_resolve(Unsupported("name lookup")); });
    return {};
  }
  LookupTaskHandle LookupTXT(LookupTXTCallback on_resolve, absl::string_view, EventEngine::Duration) override {
    engine_.Run([on_resolve = std::move(on_resolve)]() mutable { on_resolve(Unsupported("name lookup")); });
    return {};
  }
  // The failure is already queued and will be delivered regardless.
  bool CancelLookup(LookupTaskHandle) override { return false; }

 private:
  EventEngine& engine_;
};

// `mu`, already held, as the lockable a standard condition variable releases while it waits.
struct Held {
  platform::Mutex& mu;
  // condition_variable_any calls unlock before sleeping and lock before returning, so the
  // surrounding MutexLock owns the mutex again afterwards.
  void lock() SENLO_NO_THREAD_SAFETY_ANALYSIS { mu.Lock(); }
  void unlock() SENLO_NO_THREAD_SAFETY_ANALYSIS { mu.Unlock(); }
};

}  // namespace

// The worker captures its own copy of state_, which is initialized first because it is declared
// before worker_.
SerialEventEngine::SerialEventEngine() : worker_([state = state_] { Work(*state); }) {}

SerialEventEngine::~SerialEventEngine() {
  {
    platform::MutexLock lock(state_->mu);
    // Set under the lock the worker checks it under, so the wake-up cannot fall between the
    // worker's check and its wait.
    state_->stopping = true;
    state_->changed.notify_all();
  }
  // gRPC may let go of its last reference from a task of this engine.
  if (IsWorkerThread()) {
    // A thread cannot join itself; detached, the worker returns from Work after this task, on
    // seeing stopping, and keeps State alive through its own shared_ptr.
    worker_.detach();
  } else {
    worker_.join();
  }
}

bool SerialEventEngine::IsWorkerThread() { return worker_.get_id() == std::this_thread::get_id(); }

void SerialEventEngine::Run(Closure* closure) {
  // A zero delay still goes through the queue, so Run never calls the closure before returning.
  Schedule(Duration::zero(), [closure] { closure->Run(); });
}

void SerialEventEngine::Run(absl::AnyInvocable<void()> closure) { Schedule(Duration::zero(), std::move(closure)); }

EventEngine::TaskHandle SerialEventEngine::RunAfter(Duration when, Closure* closure) {
  return Schedule(when, [closure] { closure->Run(); });
}

EventEngine::TaskHandle SerialEventEngine::RunAfter(Duration when, absl::AnyInvocable<void()> closure) {
  return Schedule(when, std::move(closure));
}

EventEngine::TaskHandle SerialEventEngine::Schedule(Duration when, absl::AnyInvocable<void()> task) {
  const Clock::time_point due = Clock::now() + std::chrono::duration_cast<Clock::duration>(when);
  State& state = *state_;
  platform::MutexLock lock(state.mu);
  // Ids only grow, so tasks with equal due times run in scheduling order and no two keys collide.
  const intptr_t id = state.next_id++;
  state.tasks.emplace(Key{due, id}, std::move(task));
  state.due.emplace(id, due);
  state.changed.notify_one();
  // Only keys[0] carries the id; Cancel reads nothing else.
  return TaskHandle{{id, 0}};
}

bool SerialEventEngine::Cancel(TaskHandle handle) {
  absl::AnyInvocable<void()> cancelled;  // Destroyed once the lock is released: it may call back.
  State& state = *state_;
  platform::MutexLock lock(state.mu);
  // Turns the id back into the full key; an id missing here was already taken by the worker or
  // cancelled.
  auto due = state.due.find(handle.keys[0]);
  if (due == state.due.end()) return false;  // Run already, or running.
  auto task = state.tasks.find(Key{due->second, due->first});
  cancelled = std::move(task->second);
  state.tasks.erase(task);
  state.due.erase(due);
  return true;
}

// Each pass looks at the earliest task; after any wait it starts over, since a task may have been
// cancelled or a sooner one added. Once stopping is set, pending tasks are never run.
void SerialEventEngine::Work(State& state) {
  ::pthread_setname_np(::pthread_self(), "grpc-tasks");
  for (;;) {
    absl::AnyInvocable<void()> task;
    {
      platform::MutexLock lock(state.mu);
      for (;;) {
        if (state.stopping) return;
        Held held{state.mu};
        if (state.tasks.empty()) {
          state.changed.wait(held);
          continue;
        }
        auto first = state.tasks.begin();
        if (const Clock::time_point due = first->first.first; due > Clock::now()) {
          // A copy: the wait reads the time again on waking, when Cancel may have freed the task.
          state.changed.wait_until(held, due);
          continue;
        }
        task = std::move(first->second);
        // Removed from due first, so a Cancel for this id returns false from now on.
        state.due.erase(first->first.second);
        state.tasks.erase(first);
        break;
      }
    }
    task();  // What it holds goes at the end of the turn, with the lock free.
  }
}

absl::StatusOr<std::unique_ptr<EventEngine::Listener>> SerialEventEngine::CreateListener(
    Listener::AcceptCallback, absl::AnyInvocable<void(absl::Status)>, const EndpointConfig&,
    std::unique_ptr<MemoryAllocatorFactory>) {
  return Unsupported("listening");
}

EventEngine::ConnectionHandle SerialEventEngine::Connect(OnConnectCallback on_connect, const ResolvedAddress&,
                                                         const EndpointConfig&, MemoryAllocator, Duration) {
  // As with the resolver, the failure arrives through the callback on the worker thread.
  Run([on_connect = std::move(on_connect)]() mutable { on_connect(Unsupported("connecting")); });
  return {};
}

bool SerialEventEngine::CancelConnect(ConnectionHandle) { return false; }

std::unique_ptr<EventEngine::DNSResolver> SerialEventEngine::GetDNSResolver(const DNSResolver::ResolverOptions&) {
  return std::make_unique<NoResolver>(*this);
}

void UseSerialEventEngine() {
  // Each engine gRPC creates through this factory starts its own worker thread.
  grpc_event_engine::experimental::SetEventEngineFactory([] { return std::make_unique<SerialEventEngine>(); });
}

}  // namespace senlo::pluginserve
