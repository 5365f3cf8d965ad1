#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "plugins/senlo/collector/catalogue.h"
#include "plugins/senlo/poster/poster.h"

namespace {

using namespace senlo::plugin::collector;
using namespace senlo::plugin::poster;
using namespace senlo::plugin::telemetry;

// A full batch: 30 cycles of the ten catalogue metrics, as the job hands them to the poster.
MetricRequest Batch300() {
  senlo::instancemetadata::InstanceMetadata instance;
  instance.id = "kivid1.instance.qe1.ald.bench";
  instance.compartment_id = "kivid1.compartment.qe1..bench";
  instance.canonical_region_name = "xq-alder-1";
  std::vector<CyclePtr> cycles;
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1714566605));
  for (int c = 0; c < 30; ++c) {
    auto cycle = std::make_shared<Cycle>();
    for (const auto& [name, metadata] : Catalogue()) {
      cycle->push_back(
          {.name = name, .value = 12.5 + c, .timestamp = at + std::chrono::seconds(c), .metadata = &metadata});
    }
    cycles.push_back(std::move(cycle));
  }
  return GetRequest(instance, cycles, Namespace::kProduction);
}

// The per-batch cost of turning the job's request into the client library's records.
void BM_ToPostMetricDataRequest300(benchmark::State& state) {
  const MetricRequest request = Batch300();
  for (auto _ : state) {
    senlo::monitoring::PostMetricDataRequest wire = ToPostMetricDataRequest(request);
    benchmark::DoNotOptimize(wire);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(request.metric_data.size()));
}
BENCHMARK(BM_ToPostMetricDataRequest300)->Unit(benchmark::kMicrosecond);

}  // namespace
