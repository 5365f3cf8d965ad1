#pragma once

// The threads of a running process, as /proc shows them.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace senlo::testing {

// The names of `pid`'s threads. A thread that ends while they are read is left out: its entry
// can still be listed when its name is gone.
std::vector<std::string> ThreadNames(pid_t pid);

// How many threads this process has.
size_t ThreadCount();

}  // namespace senlo::testing
