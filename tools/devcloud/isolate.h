#pragma once

// A network namespace of the calling thread's own with only loopback up: processes and threads
// started from it afterwards reach nothing but 127.0.0.0/8 and ::1. Needs root.

#include "platform/error.h"

namespace senlo::devcloud {

// Call before the threads that should live in it start. On failure, says why.
[[nodiscard]] Result<void> IsolateNetwork();

}  // namespace senlo::devcloud
