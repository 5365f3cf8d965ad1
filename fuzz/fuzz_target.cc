/*
 * Supports the fuzz harness with a process-wide registry of named targets, an in-memory file whose
 * path parsers can open, and a splitter for inputs that pack several parts. Targets() allocates
 * its map once and never frees it, so registrations made from static initializers in any
 * translation unit find it ready, and it outlives exit. MemFile::Write replaces the content in
 * full and aborts on any I/O failure.
 */
#include "fuzz/fuzz_target.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

namespace senlo::fuzz {

std::map<std::string, TargetFn, std::less<>>& Targets() {
  static auto* const targets = new std::map<std::string, TargetFn, std::less<>>();
  return *targets;
}

bool Register(std::string_view name, TargetFn fn) { return Targets().emplace(std::string(name), fn).second; }

MemFile::MemFile() : fd_(::memfd_create("senlo-fuzz", MFD_CLOEXEC)) {
  if (fd_ < 0) std::abort();
  path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemFile::~MemFile() { ::close(fd_); }

const std::string& MemFile::Write(std::string_view data) {
  if (::ftruncate(fd_, 0) != 0) std::abort();
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(done));
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  return path_;
}

std::pair<std::string_view, std::string_view> SplitOnce(std::string_view data, std::string_view separator) {
  const size_t at = data.find(separator);
  if (at == std::string_view::npos) return {data, {}};
  return {data.substr(0, at), data.substr(at + separator.size())};
}

}  // namespace senlo::fuzz
