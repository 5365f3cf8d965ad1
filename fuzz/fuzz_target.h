#pragma once

// One fuzz target: a function that takes arbitrary bytes and must neither crash, hang nor leak
// on any of them.
//
//   SENLO_FUZZ_TARGET(proc_stat) { (void)hoststats::ParseCpuTimes(data, 100); }
//
// It registers itself: the replay test runs every target over its corpus in the ordinary test
// suite, and a libFuzzer executable (one target linked with fuzz_main.cc) fuzzes the only one.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace senlo::fuzz {

using TargetFn = void (*)(std::string_view data);

// Targets by name, for the replay test.
std::map<std::string, TargetFn, std::less<>>& Targets();
bool Register(std::string_view name, TargetFn fn);

// A file in memory whose content is replaced for each input, for parsers that read a path.
class MemFile {
 public:
  MemFile();
  ~MemFile();
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;
  // Replaces the content; returns the path that opens it.
  const std::string& Write(std::string_view data);

 private:
  int fd_;
  std::string path_;
};

// Splits `data` at the first occurrence of `separator`: {before, after}; {data, ""} without one.
std::pair<std::string_view, std::string_view> SplitOnce(std::string_view data, std::string_view separator);

}  // namespace senlo::fuzz

#define SENLO_FUZZ_TARGET(name)                                     \
  static void SenloFuzzTarget_##name(std::string_view data);        \
  [[maybe_unused]] static const bool senlo_fuzz_registered_##name = \
      senlo::fuzz::Register(#name, &SenloFuzzTarget_##name);        \
  static void SenloFuzzTarget_##name([[maybe_unused]] std::string_view data)
