#include "plugins/senlo/collector/allocstall.h"

#include <array>
#include <optional>

#include "agent/common/logger/logger.h"
#include "platform/hoststats/text.h"
#include "plugins/senlo/collector/file_lines.h"

namespace senlo::plugin::collector {
namespace {

constexpr std::array<std::string_view, 4> kStallKeys = {"allocstall_dma", "allocstall_dma32", "allocstall_normal",
                                                        "allocstall_movable"};

bool IsStallKey(std::string_view key) {
  for (std::string_view k : kStallKeys) {
    if (key == k) return true;
  }
  return false;
}

}  // namespace

Result<uint64_t> ParseValue(std::span<const std::string_view> fields) {
  Result<uint64_t> value = hoststats::ParseUint64(fields.size() > 1 ? fields[1] : std::string_view());
  if (!value) logger::Printf("failed to get allocstall counter err: %v", value.error());
  return value;
}

AllocstallCollector::AllocstallCollector(const platform::Env& env, const platform::Clock& clock)
    : clock_(clock), vmstat_(GetEnv(env, "HOST_PROC", "/proc", {"vmstat"})) {}

Result<uint64_t> AllocstallCollector::ReadTotal() {
  platform::MutexLock lock(read_mu_);
  // Unlike a plain line read, a file that cannot be read fails the call: a total of 0 would
  // make the next good read report every stall since boot as one spike.
  Result<std::string_view> text = vmstat_.Read();
  if (!text) return Fail(std::move(text.error()));
  if (text->empty()) return Fail(Error(vmstat_.Path() + ": empty file"));
  uint64_t total = 0;
  hoststats::Lines lines(*text);
  for (;;) {
    const std::optional<std::string_view> line = lines.NextTerminated();
    if (!line) break;
    hoststats::Fields split(*line);
    const std::optional<std::string_view> key = split.Next();
    const std::optional<std::string_view> value = split.Next();
    if (!key || !value || !IsStallKey(*key)) continue;
    const std::array<std::string_view, 2> fields = {*key, *value};
    Result<uint64_t> stalls = ParseValue(fields);
    if (!stalls) return Fail(Wrap(vmstat_.Path(), std::move(stalls.error())));
    if (__builtin_add_overflow(total, *stalls, &total)) {
      return Fail(Error(vmstat_.Path() + ": allocation stall total out of range"));
    }
  }
  return total;
}

Result<double> AllocstallCollector::GetAllocstallWithContext() {
  Result<uint64_t> total = ReadTotal();
  if (!total) return Fail(std::move(total.error()));
  if (after_read_) after_read_();
  platform::MutexLock lock(total_mu_);
  // Kernel counters never fall, so a lower total is a read that an overlapping call overtook: its
  // stalls are already counted, and the base stays with the newer total.
  if (*total <= previous_total_) return 0.0;
  const uint64_t delta = *total - previous_total_;
  previous_total_ = *total;
  return static_cast<double>(delta);
}

Result<double> AllocstallCollector::GetAllocstall() {
  Result<double> stalls = GetAllocstallWithContext();
  if (!stalls) {
    logger::Printf("failed to get allocstall err: %v", stalls.error());
    return Fail(std::move(stalls.error()));
  }
  return stalls;
}

Result<PSUtilDP> AllocstallCollector::GetAllocstallDP() {
  Result<double> stalls = GetAllocstall();
  if (!stalls) {
    logger::Printf("failed to get allocstall err: %v", stalls.error());
    return Fail(std::move(stalls.error()));
  }
  return MakeDataPoint(kMemoryAllocationStalls, *stalls, clock_);
}

}  // namespace senlo::plugin::collector
