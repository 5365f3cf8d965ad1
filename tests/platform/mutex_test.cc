#include "platform/mutex.h"

#include <gtest/gtest.h>

#include <functional>
#include <stop_token>
#include <thread>

namespace senlo::platform {
namespace {

// A waiter that loops on `ready_` the way the code does, and what wakes it.
class CondVarTest : public ::testing::Test {
 public:
  void WaitUntilReadyOrStopped(const std::stop_token& stop) {
    MutexLock lock(mu_);
    waiting_ = true;
    waiting_cv_.NotifyAll();
    while (!ready_ && !stop.stop_requested()) cv_.Wait(mu_, stop);
  }
  void AwaitWaiter() {
    MutexLock lock(mu_);
    while (!waiting_) waiting_cv_.Wait(mu_);
  }

  Mutex mu_;
  CondVar cv_;
  CondVar waiting_cv_;
  bool ready_ SENLO_GUARDED_BY(mu_) = false;
  bool waiting_ SENLO_GUARDED_BY(mu_) = false;
};

TEST_F(CondVarTest, WaiterWakesOnNotifyAndOnStop) {
  struct Case {
    const char* name;
    std::function<void(CondVarTest&, std::stop_source&)> wake;
  };
  const Case cases[] = {
      {"notify",
       [](CondVarTest& t, std::stop_source&) {
         MutexLock lock(t.mu_);
         t.ready_ = true;
         t.cv_.NotifyOne();
       }},
      // Nobody notifies: only the stop request can end the wait.
      {"stop", [](CondVarTest&, std::stop_source& stop) { stop.request_stop(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      MutexLock lock(mu_);
      ready_ = false;
      waiting_ = false;
    }
    std::stop_source stop;
    std::thread waiter([&] { WaitUntilReadyOrStopped(stop.get_token()); });
    AwaitWaiter();
    c.wake(*this, stop);
    waiter.join();  // A wake that is lost hangs here, and the test times out.
  }
}

TEST_F(CondVarTest, StopAlreadyRequestedReturnsAtOnce) {
  std::stop_source stop;
  stop.request_stop();
  MutexLock lock(mu_);
  cv_.Wait(mu_, stop.get_token());  // Nobody notifies: waiting at all would block for ever.
}

}  // namespace
}  // namespace senlo::platform
