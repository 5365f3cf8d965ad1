#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/hoststats/disk_stats.h"
#include "plugins/senlo/collector/collector.h"

// Counts heap allocations, to show what a steady cycle allocates.
namespace {
std::atomic<long> allocations{0};
}  // namespace

// GCC sees malloc'd memory reach these deletes through the replaced new and warns wrongly.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using senlo::plugin::collector::Collector;

// One full host-mode cycle against the machine's own proc tree, after the priming cycle.
void BM_CollectCycle(benchmark::State& state) {
  Collector collector(senlo::platform::RealEnv(), senlo::platform::RealClock());
  if (collector.CollectMetrics(nullptr)->size() != 10) state.SkipWithError("a collector fails on this host");
  long allocs = 0;
  for (auto _ : state) {
    const long before = allocations.load(std::memory_order_relaxed);
    senlo::plugin::collector::CyclePtr cycle = collector.CollectMetrics(nullptr);
    benchmark::DoNotOptimize(cycle.get());
    cycle.reset();
    allocs += allocations.load(std::memory_order_relaxed) - before;
  }
  state.counters["allocs_per_cycle"] = benchmark::Counter(static_cast<double>(allocs) / state.iterations());
}
BENCHMARK(BM_CollectCycle)->Unit(benchmark::kMicrosecond);

void ReadWhole(const char* path, std::vector<char>& buffer) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  while (::read(fd, buffer.data(), buffer.size()) > 0) {
  }
  ::close(fd);
}

// The floor under a cycle: open, read and close the same files and query the same /sys/block
// entries, without parsing anything.
void BM_ProcFloor(benchmark::State& state) {
  static constexpr const char* kFiles[] = {"/proc/stat",    "/proc/meminfo", "/proc/diskstats",
                                           "/proc/net/dev", "/proc/loadavg", "/proc/vmstat"};
  std::vector<std::string> device_paths;
  senlo::hoststats::DiskStatsReader disks(senlo::platform::RealEnv());
  if (auto devices = disks.Read()) {
    for (const auto& device : *devices) device_paths.push_back("/sys/block/" + std::string(device.name) + "/device");
  }
  std::vector<char> buffer(8192);
  for (auto _ : state) {
    for (const char* file : kFiles) ReadWhole(file, buffer);
    for (const std::string& path : device_paths) {
      struct stat info;
      benchmark::DoNotOptimize(::stat(path.c_str(), &info));
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ProcFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
