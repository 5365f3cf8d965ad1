#pragma once

// Loopback addresses for tests that need a peer which is not there.

namespace senlo::testing {

// A port on 127.0.0.1 that nothing listens on: bound and closed again, so that connecting to it
// is refused at once.
int UnusedLoopbackPort();

}  // namespace senlo::testing
