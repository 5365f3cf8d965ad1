/*
 * Feeds arbitrary bytes to the CPU times parser, ignoring results.
 */
#include "fuzz/fuzz_target.h"
#include "platform/hoststats/cpu_times.h"

SENLO_FUZZ_TARGET(proc_stat) { (void)senlo::hoststats::ParseCpuTimes(data, 100); }
