#pragma once

// Waiting for Ctrl+C. Once subscribed, SIGINT never again takes its default action: later
// interrupts are absorbed, so a second Ctrl+C while the program stops changes nothing. Other
// signals (SIGTERM among them) keep theirs.

#include <chrono>

namespace senlo::control {

// Routes SIGINT to the waiters of WaitForCtrlC from now on. Idempotent and thread-safe; call it
// before telling the user to press Ctrl+C, so an early interrupt is not the default one.
void SubscribeInterrupt();

// Subscribes, then returns when an interrupt has arrived since the subscription (one already
// pending counts) or, when `timeout` is above zero, once it has elapsed. Interrupts pending when
// it returns are absorbed.
void WaitForCtrlC(std::chrono::nanoseconds timeout);

}  // namespace senlo::control
