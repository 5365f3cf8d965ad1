#pragma once

// Job wrappers for Cron's chain.

#include <memory>

#include "platform/cron/cron.h"
#include "platform/cron/logger.h"

namespace senlo::cron {

// An activation whose previous run of the same wrapped job has not returned is skipped, with an
// informational message only.
JobWrapper SkipIfStillRunning(std::shared_ptr<Logger> logger);

// Contains an exception from the job: one error message "panic" with the exception's text as the
// error and the field "stack" ("...\n" and up to 64 KiB of stack trace); the run then ends.
JobWrapper Recover(std::shared_ptr<Logger> logger);

}  // namespace senlo::cron
