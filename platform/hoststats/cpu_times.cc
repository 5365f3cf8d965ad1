/*
 * Reads aggregate CPU times from the proc `stat` text and converts clock ticks to seconds. The
 * reader gets the text through ProcFile and fails on an empty file. It then passes the text to
 * ParseCpuTimes with the tick rate found when the reader was built.
 */
#include "platform/hoststats/cpu_times.h"

#include <unistd.h>

#include "platform/hoststats/path.h"
#include "platform/hoststats/text.h"

namespace senlo::hoststats {

std::optional<CpuTimes> ParseCpuTimes(std::string_view stat, double ticks_per_second) {
  const std::optional<std::string_view> line = Lines(stat).Next();
  if (!line) return std::nullopt;
  Fields fields(*line);
  // Only the aggregate line counts; a first line such as "cpu0" gives nullopt.
  if (fields.Next() != "cpu") return std::nullopt;
  // The kernel's order: user nice system idle iowait irq softirq steal guest guest_nice.
  double ticks[10] = {};
  int count = 0;
  // Fields after the tenth are ignored, and missing ones stay zero.
  while (count < 10) {
    const std::optional<std::string_view> field = fields.Next();
    if (!field) break;
    Result<uint64_t> value = ParseUint64(*field);
    if (!value) return std::nullopt;
    // At 100 ticks per second, 250 ticks is 2.5 seconds.
    ticks[count++] = static_cast<double>(*value) / ticks_per_second;
  }
  if (count < 4) return std::nullopt;
  return CpuTimes{.user = ticks[0],
                  .system = ticks[2],
                  .idle = ticks[3],
                  .nice = ticks[1],
                  .iowait = ticks[4],
                  .irq = ticks[5],
                  .softirq = ticks[6],
                  .steal = ticks[7],
                  .guest = ticks[8],
                  .guest_nice = ticks[9]};
}

CpuTimesReader::CpuTimesReader(const platform::Env& env) : file_(ProcPath(env, {"stat"})) {
  const long ticks = ::sysconf(_SC_CLK_TCK);
  // sysconf returns -1 on failure, and 100 is used then.
  ticks_per_second_ = ticks > 0 ? static_cast<double>(ticks) : 100.0;
}

Result<std::optional<CpuTimes>> CpuTimesReader::Read() {
  Result<std::string_view> text = file_.Read();
  if (!text) return Fail(std::move(text.error()));
  if (text->empty()) return Fail(Error(file_.Path() + ": empty file"));
  return ParseCpuTimes(*text, ticks_per_second_);
}

}  // namespace senlo::hoststats
