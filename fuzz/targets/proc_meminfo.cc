/*
 * Feeds arbitrary bytes to the meminfo parser, ignoring its result.
 */
#include "fuzz/fuzz_target.h"
#include "platform/hoststats/meminfo.h"

SENLO_FUZZ_TARGET(proc_meminfo) { (void)senlo::hoststats::ParseMeminfo(data); }
