/*
 * Turns a meminfo text into total and available bytes. ParseMeminfo walks the text with Lines and
 * Fields, matches the first field of each line against five names, and hands the rest of a matched
 * line to ParseKilobytes, which converts kB to bytes with an overflow check. MeminfoReader reads
 * its ProcFile, rejects an empty read and prefixes any parse error with the file path.
 */
#include "platform/hoststats/meminfo.h"

#include <optional>

#include "platform/hoststats/path.h"
#include "platform/hoststats/text.h"

namespace senlo::hoststats {
namespace {

// A value in kB as bytes. "Key:  1234 kB".
Result<uint64_t> ParseKilobytes(std::string_view key, Fields& fields) {
  // Only the number is read; the unit field after it is never looked at. Example: "MemTotal:  2048
  // kB" gives 2048 * 1024 = 2097152 bytes.
  const std::optional<std::string_view> number = fields.Next();
  if (!number) return Fail(Error(std::string(key) + " has no value"));
  Result<uint64_t> kilobytes = ParseUint64(*number);
  if (!kilobytes) return Fail(Wrap(key, std::move(kilobytes.error())));
  uint64_t bytes = 0;
  // Values above 2^54 kB would wrap past 2^64 bytes, so they fail instead.
  if (__builtin_mul_overflow(*kilobytes, uint64_t{1024}, &bytes)) {
    return Fail(Error(std::string(key) + " value out of range"));
  }
  return bytes;
}

}  // namespace

Result<VirtualMemory> ParseMeminfo(std::string_view text) {
  // kKeys sizes both arrays, so a new key needs an enumerator before kKeys and its name at the
  // same position in kNames.
  enum Key { kTotal, kFree, kAvailable, kBuffers, kCached, kKeys };
  static constexpr std::string_view kNames[kKeys] = {"MemTotal:", "MemFree:", "MemAvailable:", "Buffers:", "Cached:"};
  // A slot stays empty until its line is seen; a name that appears twice keeps the later value.
  std::optional<uint64_t> values[kKeys];
  Lines lines(text);
  for (;;) {
    const std::optional<std::string_view> line = lines.Next();
    if (!line) break;
    Fields fields(*line);
    const std::optional<std::string_view> name = fields.Next();
    if (!name) continue;
    for (int k = 0; k < kKeys; ++k) {
      // Names are compared with their colon, so lines with any other first field, known or not,
      // are skipped.
      if (*name != kNames[k]) continue;
      // The colon is dropped so errors read "MemTotal has no value".
      Result<uint64_t> bytes = ParseKilobytes(name->substr(0, name->size() - 1), fields);
      // A bad value under any of the five names fails the whole parse, even one that MemAvailable
      // would have made unneeded.
      if (!bytes) return Fail(std::move(bytes.error()));
      values[k] = *bytes;
      break;
    }
  }
  // Each read through one reference, which clang-tidy's optional check can follow (array elements it cannot).
  const std::optional<uint64_t>& total = values[kTotal];
  const std::optional<uint64_t>& available = values[kAvailable];
  const std::optional<uint64_t>& free_memory = values[kFree];
  const std::optional<uint64_t>& buffers = values[kBuffers];
  const std::optional<uint64_t>& cached = values[kCached];
  if (!total) return Fail(Error("no MemTotal line"));
  VirtualMemory memory{.total = *total};
  // When MemAvailable is present it is used as is, and MemFree, Buffers and Cached are not
  // checked.
  if (available) {
    memory.available = *available;
    return memory;
  }
  // Kernels before 3.14 give no MemAvailable: estimate it as free memory plus the buffers and
  // page cache that the kernel can reclaim, which errs high on hosts with much unreclaimable cache.
  if (!free_memory || !buffers || !cached) {
    return Fail(Error("no MemAvailable line, and no MemFree, Buffers and Cached lines to estimate it"));
  }
  // Example: MemFree 100 MB, Buffers 20 MB and Cached 300 MB give an estimate of 420 MB.
  if (__builtin_add_overflow(*free_memory, *buffers, &memory.available) ||
      __builtin_add_overflow(memory.available, *cached, &memory.available)) {
    return Fail(Error("available memory estimate out of range"));
  }
  return memory;
}

// The path is fixed here, so a later change to HOST_PROC is not seen by this reader.
MeminfoReader::MeminfoReader(const platform::Env& env) : file_(ProcPath(env, {"meminfo"})) {}

Result<VirtualMemory> MeminfoReader::Read() {
  Result<std::string_view> text = file_.Read();
  if (!text) return Fail(std::move(text.error()));
  // Reported apart so an empty read does not show up as "no MemTotal line".
  if (text->empty()) return Fail(Error(file_.Path() + ": empty file"));
  Result<VirtualMemory> memory = ParseMeminfo(*text);
  if (!memory) return Fail(Wrap(file_.Path(), std::move(memory.error())));
  return memory;
}

}  // namespace senlo::hoststats
