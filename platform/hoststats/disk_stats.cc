/*
 * Parses `diskstats` lines into read and write counters for each device. ParseDiskstats splits the
 * text into lines, and ParseLine checks each line and appends a device. DiskStatsReader feeds it
 * the file's text and keeps the results in a vector reused between reads. Names are views into the
 * text that ProcFile returns, so they last only until the next read.
 */
#include "platform/hoststats/disk_stats.h"

#include <optional>
#include <string>

#include "platform/hoststats/path.h"
#include "platform/hoststats/text.h"

namespace senlo::hoststats {
namespace {

// With major, minor and name this makes the 14 fields of the classic layout.
constexpr int kClassicCounters = 11;  // After major, minor and name; later kernels add more.
// Sets the size of the counters array; a line with more counters is an error.
constexpr int kMaxCounters = 32;
constexpr uint64_t kSectorBytes = 512;

Error LineError(int line_number, std::string_view problem) {
  return Error("line " + std::to_string(line_number) + ": " + std::string(problem));
}

Error LineError(int line_number, std::string_view field, Error cause) {
  return Wrap("line " + std::to_string(line_number) + ": " + std::string(field), std::move(cause));
}

Result<void> ParseLine(std::string_view line, int line_number, std::vector<DiskCounters>& devices) {
  Fields fields(line);
  for (int i = 0; i < 2; ++i) {  // Major and minor numbers.
    const std::optional<std::string_view> number = fields.Next();
    if (!number) return Fail(LineError(line_number, "expected at least 14 fields"));
    if (Result<uint64_t> ok = ParseUint64(*number); !ok) {
      return Fail(LineError(line_number, "device number", std::move(ok.error())));
    }
  }
  const std::optional<std::string_view> name = fields.Next();
  if (!name) return Fail(LineError(line_number, "expected at least 14 fields"));
  uint64_t counters[kMaxCounters] = {};
  int count = 0;
  bool any = false;
  for (;;) {
    const std::optional<std::string_view> field = fields.Next();
    if (!field) break;
    if (count == kMaxCounters) return Fail(LineError(line_number, "too many fields"));
    Result<uint64_t> value = ParseUint64(*field);
    if (!value) return Fail(LineError(line_number, *name, std::move(value.error())));
    // A device whose counters are all zero is dropped, but only after the whole line has been
    // checked.
    any = any || *value != 0;
    counters[count++] = *value;
  }
  if (count < kClassicCounters) return Fail(LineError(line_number, "expected at least 14 fields"));
  if (!any) return {};
  // Counter positions: 0 is reads completed, 2 sectors read, 4 writes completed and 6 sectors
  // written.
  DiskCounters device{.name = *name, .read_count = counters[0], .write_count = counters[4]};
  // Sectors become bytes at 512 each. A product too big for 64 bits is an error instead of a
  // wrapped value.
  if (__builtin_mul_overflow(counters[2], kSectorBytes, &device.read_bytes) ||
      __builtin_mul_overflow(counters[6], kSectorBytes, &device.write_bytes)) {
    return Fail(LineError(line_number, std::string(*name) + ": sector count out of range"));
  }
  devices.push_back(device);
  return {};
}

}  // namespace

Result<void> ParseDiskstats(std::string_view text, std::vector<DiskCounters>& devices) {
  devices.clear();
  Lines lines(text);
  int line_number = 0;
  for (;;) {
    const std::optional<std::string_view> line = lines.Next();
    if (!line) break;
    ++line_number;
    // Blank lines are skipped but still counted, so line numbers in errors match the file.
    if (Fields(*line).Rest().empty()) continue;
    // The first bad line stops parsing, and devices from earlier lines stay in the vector.
    if (Result<void> ok = ParseLine(*line, line_number, devices); !ok) return ok;
  }
  return {};
}

DiskStatsReader::DiskStatsReader(const platform::Env& env) : file_(ProcPath(env, {"diskstats"})) {}

Result<std::span<const DiskCounters>> DiskStatsReader::Read() {
  Result<std::string_view> text = file_.Read();
  if (!text) return Fail(std::move(text.error()));
  if (text->empty()) return Fail(Error(file_.Path() + ": empty file"));
  if (Result<void> ok = ParseDiskstats(*text, devices_); !ok) {
    // Clears the partial list so that a failed read leaves no devices behind.
    devices_.clear();
    return Fail(Wrap(file_.Path(), std::move(ok.error())));
  }
  return std::span<const DiskCounters>(devices_);
}

}  // namespace senlo::hoststats
