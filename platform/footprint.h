#pragma once

// The process's own memory: what it keeps resident once it runs. senlo runs on every instance of
// a fleet, so its resident set is paid for many times over.

#include <cstddef>

namespace senlo::platform {

// One malloc arena for every thread, set before the first thread starts. Each thread that
// allocates would otherwise get an arena of its own, with pages that stay resident after the
// thread is gone; this process does little work on many threads.
void LimitMallocArenas();

// Unmaps from this process the pages of the loaded program and libraries that are never written
// (code, read-only data), so that only those used again come back, each on its first use, from
// the page cache. Called once start-up is over, it lets go of start-up-only code: option
// parsing, RPC and TLS set-up, client construction. Writable and relocated data is left alone.
// Returns the bytes of mappings advised.
size_t ReleaseStartupPages();

}  // namespace senlo::platform
