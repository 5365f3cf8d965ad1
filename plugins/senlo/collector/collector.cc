/*
 * Builds one collection cycle, either from the configured samples or from the host collectors. The
 * Collector owns one collector per statistic, all built from the same env and clock.
 * CollectMetrics picks the mode on each call. Host mode calls the collectors in a fixed order and
 * appends each successful result to a fresh shared cycle.
 */
#include "plugins/senlo/collector/collector.h"

#include <memory>

#include "agent/common/logger/logger.h"

namespace senlo::plugin::collector {
namespace {

// One CPU, one memory, four disk, two network, one load and one stall point: 1+1+4+2+1+1.
constexpr size_t kHostPoints = 10;

// Moves each point of a successful array into the cycle; a failed result adds nothing, so a cycle
// can come out short.
template <class Points>
void Append(Cycle& cycle, Result<Points>&& points) {
  if (!points) return;  // The collector has logged why.
  for (PSUtilDP& point : *points) cycle.push_back(std::move(point));
}

}  // namespace

Collector::Collector(const platform::Env& env, platform::Clock& clock, CollectorSettings settings)
    : clock_(clock),
      cpu_(env, clock),
      memory_(env, clock),
      disk_(env, clock, settings.dev, std::move(settings.sys_block_root)),
      net_(env, clock),
      load_(env, clock),
      allocstall_(env, clock) {}

CyclePtr Collector::CollectMetrics(const config::TelemetryConfig* config) {
  // A null config always gives host mode.
  if (config != nullptr && config->sample) {
    logger::Println("collecting samples only");
    return CollectSample(*config);
  }
  return CollectCrossPlatformDPS();
}

CyclePtr Collector::CollectSample(const config::TelemetryConfig& config) {
  auto cycle = std::make_shared<Cycle>();
  cycle->reserve(config.metrics.size());
  // Example: metrics A=1, B=2, A=3 give points A 1, B 2, A 1; the inner search makes this
  // quadratic in the length of the list.
  for (const config::Metric& metric : config.metrics) {
    // Where names repeat, every point of the name carries the first entry's sample.
    double sample = metric.sample;
    for (const config::Metric& first : config.metrics) {
      if (first.name == metric.name) {
        sample = first.sample;
        break;
      }
    }
    cycle->push_back(MakeDataPoint(metric.name, sample, clock_));
  }
  return cycle;
}

CyclePtr Collector::CollectCrossPlatformDPS() {
  auto cycle = std::make_shared<Cycle>();
  cycle->reserve(kHostPoints);
  if (Result<PSUtilDP> point = cpu_.GetCPUDP()) cycle->push_back(std::move(*point));
  if (Result<PSUtilDP> point = memory_.GetMemDP()) cycle->push_back(std::move(*point));
  Append(*cycle, disk_.GetDiskDPS());
  Append(*cycle, net_.GetNetDPS());
  if (Result<PSUtilDP> point = load_.GetLoadAvgDP()) cycle->push_back(std::move(*point));
  if (Result<PSUtilDP> point = allocstall_.GetAllocstallDP()) cycle->push_back(std::move(*point));
  // The cycle string is only built when debug output is on.
  if (logger::DebugEnabled()) {
    logger::Debugln("collected data points:");
    logger::Debugln(CycleString(*cycle));
  }
  return cycle;
}

}  // namespace senlo::plugin::collector
