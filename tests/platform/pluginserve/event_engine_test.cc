/*
 * Checks SerialEventEngine. It runs tasks on one worker thread, ordered by due time and then by
 * arrival, and it can cancel a task that has not run. Its thread lives only as long as the engine,
 * even when a task releases the engine. Its network entry points fail with kUnimplemented, and
 * Connect and the lookup deliver that result through their callbacks on the worker thread.
 */
#include "platform/pluginserve/event_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/testing/threads.h"

namespace senlo::pluginserve {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;

TEST(SerialEventEngineTest, RunsTasksByDueTimeThenArrival) {
  struct Case {
    std::string name;
    std::vector<std::chrono::milliseconds> delays;  // In the order they are handed in.
    std::vector<int> order;                         // Indexes into delays, in the order they run.
  };
  // In the second case, delays 300, 0, 200 and 100 ms at indexes 0 to 3 run by delay as indexes 1,
  // 3, 2, 0. In the third case the two 100 ms tasks run in arrival order, 0 then 1.
  const std::vector<Case> cases = {
      {"at once, in arrival order", {0ms, 0ms, 0ms}, {0, 1, 2}},
      {"later ones after earlier ones", {300ms, 0ms, 200ms, 100ms}, {1, 3, 2, 0}},
      {"same delay, arrival order", {100ms, 100ms, 0ms}, {2, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SerialEventEngine engine;
    std::promise<void> gate;
    // Holds the worker until every task is in, so only their due times order them.
    engine.Run([opened = gate.get_future().share()] { opened.wait(); });
    std::mutex mu;
    std::vector<int> ran;
    // The latch counts down once per task, so the test waits for all of them to finish before
    // checking the order.
    std::latch done(static_cast<ptrdiff_t>(c.delays.size()));
    for (size_t i = 0; i < c.delays.size(); ++i) {
      // Each task captures its own index by value, and everything else by reference. The shared
      // data stays alive because the test waits on the latch first.
      engine.RunAfter(c.delays[i], [&, i] {
        std::lock_guard lock(mu);
        ran.push_back(static_cast<int>(i));
        done.count_down();
      });
    }
    // The gate opens only after every RunAfter call, so no task could have run early.
    gate.set_value();
    done.wait();
    std::lock_guard lock(mu);
    EXPECT_THAT(ran, ElementsAreArray(c.order));
  }
}

TEST(SerialEventEngineTest, CancelStopsATaskThatHasNotRunAndFreesIt) {
  SerialEventEngine engine;
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  bool ran = false;
  // The shared_ptr is moved into the task, which is then its only owner, so watch expires only
  // when the task itself is destroyed.
  auto handle = engine.RunAfter(1h, [held = std::move(held), &ran] { ran = true; });
  EXPECT_TRUE(engine.Cancel(handle));
  EXPECT_TRUE(watch.expired()) << "the cancelled task is destroyed";
  // A handle that was already cancelled cannot be cancelled a second time.
  EXPECT_FALSE(engine.Cancel(handle));

  std::promise<void> done;
  // Waiting for a task with no delay shows the worker is still running after the cancel. The
  // cancelled one-hour task never set ran.
  auto run = engine.RunAfter(0ms, [&done] { done.set_value(); });
  done.get_future().wait();
  EXPECT_FALSE(engine.Cancel(run)) << "a task that ran cannot be cancelled";
  EXPECT_FALSE(ran);
}

TEST(SerialEventEngineTest, TasksRunOnItsOneThread) {
  // A sanitizer's runtime starts its own helper thread at the first thread created: let it.
  std::thread([] {}).join();
  // The thread count is taken after the warm-up thread, so only the engine's own thread can change
  // it.
  const size_t before = testing::ThreadCount();
  auto engine = std::make_unique<SerialEventEngine>();
  EXPECT_EQ(testing::ThreadCount(), before + 1);
  EXPECT_FALSE(engine->IsWorkerThread());
  std::promise<bool> inside;
  engine->Run([&] { inside.set_value(engine->IsWorkerThread()); });
  EXPECT_TRUE(inside.get_future().get());
  // The count is back to its old value right after reset, so destroying the engine ends its thread
  // before it returns.
  engine.reset();
  EXPECT_EQ(testing::ThreadCount(), before);
}

TEST(SerialEventEngineTest, EngineReleasedFromItsOwnTaskEndsItsThread) {
  auto engine = std::make_unique<SerialEventEngine>();
  std::promise<void> released;
  // The task destroys the engine from its own worker thread and must still go on to set released.
  engine->Run([&] {
    engine.reset();
    released.set_value();
  });
  released.get_future().wait();
  EXPECT_EQ(engine, nullptr);
}

// An EndpointConfig that holds no settings, for Connect and CreateListener.
class NoConfig final : public grpc_event_engine::experimental::EndpointConfig {
 public:
  absl::optional<int> GetInt(absl::string_view) const override { return absl::nullopt; }
  absl::optional<absl::string_view> GetString(absl::string_view) const override { return absl::nullopt; }
  void* GetVoidPointer(absl::string_view) const override { return nullptr; }
};

TEST(SerialEventEngineTest, ConnectAndLookupsFailLaterThroughTheirCallbacks) {
  SerialEventEngine engine;
  std::promise<std::pair<absl::StatusCode, bool>> connected;
  // The result does not come back from Connect itself. The callback records its status code and
  // whether it ran on the worker thread, and both are expected: kUnimplemented, and true.
  engine.Connect(
      [&](absl::StatusOr<std::unique_ptr<SerialEventEngine::Endpoint>> endpoint) {
        connected.set_value({endpoint.status().code(), engine.IsWorkerThread()});
      },
      SerialEventEngine::ResolvedAddress(), NoConfig(), grpc_event_engine::experimental::MemoryAllocator(), 1s);
  EXPECT_EQ(connected.get_future().get(), std::make_pair(absl::StatusCode::kUnimplemented, true));

  // Empty options still give a resolver, whose lookup fails through its callback in the same way.
  std::unique_ptr<SerialEventEngine::DNSResolver> resolver = engine.GetDNSResolver({});
  ASSERT_NE(resolver, nullptr);
  std::promise<std::pair<absl::StatusCode, bool>> resolved;
  resolver->LookupHostname(
      [&](absl::StatusOr<std::vector<SerialEventEngine::ResolvedAddress>> addresses) {
        resolved.set_value({addresses.status().code(), engine.IsWorkerThread()});
      },
      "localhost", "80", 1s);
  EXPECT_EQ(resolved.get_future().get(), std::make_pair(absl::StatusCode::kUnimplemented, true));

  // CreateListener reports its failure directly in the status it returns, not through a callback.
  EXPECT_EQ(engine.CreateListener(nullptr, nullptr, NoConfig(), nullptr).status().code(),
            absl::StatusCode::kUnimplemented);
}

}  // namespace
}  // namespace senlo::pluginserve
