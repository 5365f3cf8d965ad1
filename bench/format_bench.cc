#include <benchmark/benchmark.h>

#include <string>

#include "platform/gofmt/float.h"

namespace {

// JSON float text is on the marshalling hot path: one per data point.
void BM_AppendJsonFloat(benchmark::State& state) {
  std::string out;
  double value = 12.345678;
  for (auto _ : state) {
    out.clear();
    senlo::gofmt::AppendJsonFloat(out, value);
    benchmark::DoNotOptimize(out.data());
    value += 0.001;
  }
}
BENCHMARK(BM_AppendJsonFloat);

}  // namespace
