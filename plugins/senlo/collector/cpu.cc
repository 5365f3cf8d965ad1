/*
 * Measures CPU utilization as the change in cumulative CPU times between consecutive reads.
 * ReadTimes serializes use of the reader under read_mu_. PercentUsedFromLastCall primes once
 * through InitCPU; then, under times_mu_, it rotates the last read into previous_ and stores the
 * new read in last_, and CalculateAllBusy compares the two. GetCPUDP turns the first percentage
 * into a data point.
 */
#include "plugins/senlo/collector/cpu.h"

#include <algorithm>
#include <chrono>

#include "agent/common/logger/logger.h"
#include "platform/gofmt/sprintf.h"
#include "platform/hoststats/path.h"

namespace senlo::plugin::collector {
namespace {

using hoststats::CpuTimes;

constexpr std::chrono::seconds kPrimingWindow{1};

// Sums every non-idle field; Total adds idle and iowait, so the change in Busy over the change in
// Total is the busy share.
double Busy(const CpuTimes& t) {
  return t.user + t.system + t.nice + t.irq + t.softirq + t.steal + t.guest + t.guest_nice;
}

double Total(const CpuTimes& t) { return Busy(t) + t.idle + t.iowait; }

// Views an optional sample as a list of zero or one, so a missing aggregate line gives an empty
// list rather than an error.
std::span<const CpuTimes> AsList(const std::optional<CpuTimes>& times) {
  return times ? std::span<const CpuTimes>(&*times, 1) : std::span<const CpuTimes>();
}

}  // namespace

double CalculateBusy(const CpuTimes& previous, const CpuTimes& current) {
  const double b1 = Busy(previous), t1 = Total(previous);
  const double b2 = Busy(current), t2 = Total(current);
  // Busy time that did not grow, including counters that went backwards, gives 0. Busy that grew
  // while the total did not gives 100, which also avoids dividing by zero. Example: busy 100 to
  // 150 and total 400 to 600 give 50/200×100 = 25.
  if (b2 <= b1) return 0;
  if (t2 <= t1) return 100;
  return std::clamp((b2 - b1) / (t2 - t1) * 100, 0.0, 100.0);
}

Result<void> CalculateAllBusy(std::span<const CpuTimes> previous, std::span<const CpuTimes> current,
                              std::vector<double>& percents) {
  percents.clear();
  if (previous.size() != current.size()) {
    return Fail(gofmt::Errorf("received two CPU counts: %d != %d", previous.size(), current.size()));
  }
  // Samples are paired by position.
  for (size_t i = 0; i < previous.size(); ++i) percents.push_back(CalculateBusy(previous[i], current[i]));
  return {};
}

CpuCollector::CpuCollector(const platform::Env& env, platform::Clock& clock)
    : clock_(clock), stat_path_(hoststats::ProcPath(env, {"stat"})), reader_(env) {
  last_.reserve(1);
  previous_.reserve(1);
  percents_.reserve(1);
}

Result<std::optional<CpuTimes>> CpuCollector::ReadTimes() {
  platform::MutexLock lock(read_mu_);
  return reader_.Read();
}

// A failed priming read leaves have_last_ false, so the first measurement fails; the sleep still
// runs, after times_mu_ has been released.
void CpuCollector::InitCPU() {
  Result<std::optional<CpuTimes>> times = ReadTimes();
  {
    platform::MutexLock lock(times_mu_);
    if (times) {
      last_.assign(AsList(*times).begin(), AsList(*times).end());
      have_last_ = true;
    }
  }
  clock_.SleepFor(kPrimingWindow);
}

Result<double> CpuCollector::PercentUsedFromLastCall() {
  // Other first callers block here until InitCPU, sleep included, has returned.
  std::call_once(primed_, [this] { InitCPU(); });
  Result<std::optional<CpuTimes>> times = ReadTimes();
  if (!times) return Fail(std::move(times.error()));
  const std::span<const CpuTimes> current = AsList(*times);

  // The read happens before times_mu_ is taken, so times_mu_ is never held while read_mu_ is being
  // acquired.
  platform::MutexLock lock(times_mu_);
  const bool had_previous = have_last_;
  // The swap reuses both buffers' capacity. The new sample is stored even when this call fails
  // below, so the next call measures against it.
  previous_.swap(last_);
  last_.assign(current.begin(), current.end());
  have_last_ = true;
  if (!had_previous) return Fail(Error("error getting times for cpu percent. lastTimes was nil"));
  // When one read had the aggregate line and the other did not, the lengths differ and the call
  // fails here.
  if (Result<void> ok = CalculateAllBusy(previous_, last_, percents_); !ok) return Fail(std::move(ok.error()));
  // Equal lengths but no sample: the aggregate line was unreadable on this read and the last.
  if (percents_.empty()) {
    return Fail(gofmt::Errorf("error getting times for cpu percent. no aggregate cpu line in %s on two reads in a row",
                              stat_path_));
  }
  return percents_.front();
}

Result<PSUtilDP> CpuCollector::GetCPUDP() {
  Result<double> percent = PercentUsedFromLastCall();
  if (!percent) {
    logger::Printf("failed to get cpu percent err: %v", percent.error());
    return Fail(std::move(percent.error()));
  }
  return MakeDataPoint(kCpuUtilization, *percent, clock_);
}

}  // namespace senlo::plugin::collector
