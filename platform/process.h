#pragma once

// Ending the process.

namespace senlo::platform {

// Flushes standard output and error, then ends the process at once with `status`, whatever
// other threads are doing (no static destructors run).
[[noreturn]] void ExitProcess(int status);

}  // namespace senlo::platform
