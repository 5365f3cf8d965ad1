#include "agent/common/control/interrupt.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace senlo::control {
namespace {

using namespace std::chrono_literals;

TEST(WaitForCtrlCTest, TimesOutWithoutAnInterrupt) {
  WaitForCtrlC(20ms);  // Returns; the test would hang otherwise.
}

TEST(WaitForCtrlCTest, InterruptsAreAbsorbedAndEndTheWait) {
  SubscribeInterrupt();
  // Pending before the wait: it counts. Raised twice: the second is absorbed, not fatal.
  ASSERT_EQ(std::raise(SIGINT), 0);
  ASSERT_EQ(std::raise(SIGINT), 0);
  WaitForCtrlC(0ns);

  std::jthread interrupter([] { ::kill(::getpid(), SIGINT); });
  WaitForCtrlC(0ns);
}

TEST(WaitForCtrlCTest, LeavesOtherSignalsAlone) {
  SubscribeInterrupt();
  struct sigaction term {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &term), 0);
  EXPECT_EQ(term.sa_handler, SIG_DFL);
  struct sigaction interrupt {};
  ASSERT_EQ(::sigaction(SIGINT, nullptr, &interrupt), 0);
  EXPECT_NE(interrupt.sa_handler, SIG_DFL);
  EXPECT_NE(interrupt.sa_handler, SIG_IGN);
}

}  // namespace
}  // namespace senlo::control
