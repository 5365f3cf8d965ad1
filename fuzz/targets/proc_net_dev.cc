/*
 * Feeds arbitrary bytes to the network totals parser, ignoring results.
 */
#include "fuzz/fuzz_target.h"
#include "platform/hoststats/net_dev.h"

SENLO_FUZZ_TARGET(proc_net_dev) { (void)senlo::hoststats::ParseNetDevTotal(data); }
