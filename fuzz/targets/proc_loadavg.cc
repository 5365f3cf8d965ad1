/*
 * Feeds arbitrary bytes to the load average parser, ignoring results.
 */
#include "fuzz/fuzz_target.h"
#include "platform/hoststats/load_avg.h"

SENLO_FUZZ_TARGET(proc_loadavg) { (void)senlo::hoststats::ParseLoadAvg(data); }
