/*
 * Resolves paths from environment variables through hoststats. Reads a whole text file with plain
 * reads and splits it into newline-terminated lines, with an offset and a limit.
 */
#include "plugins/senlo/collector/file_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd.h"
#include "platform/hoststats/path.h"
#include "platform/hoststats/proc_file.h"
#include "platform/hoststats/text.h"

namespace senlo::plugin::collector {
namespace {

constexpr size_t kReadSize = 4096;

}  // namespace

std::string GetEnv(const platform::Env& env, std::string_view key, std::string_view fallback,
                   std::initializer_list<std::string_view> elements) {
  return hoststats::EnvPath(env, key, fallback, elements);
}

FileLines ReadLinesOffsetN(const std::string& file, size_t offset, int n) {
  const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.Valid()) return FileLines{.lines = {""}, .error = hoststats::FileError("open", file, errno)};
  std::string text;
  char chunk[kReadSize];
  for (;;) {
    const ssize_t got = ::read(fd.Get(), chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    // End of file and any read error other than EINTR both stop the loop, keeping whatever was
    // read so far.
    if (got <= 0) break;
    text.append(chunk, static_cast<size_t>(got));
    // Stops once the text passes the ProcFile size cap; the last chunk can carry it up to 4096
    // bytes beyond the cap.
    if (text.size() > hoststats::ProcFile::kMaxSize) break;
  }

  FileLines result;
  hoststats::Lines lines(text);
  for (size_t index = 0;; ++index) {
    const std::optional<std::string_view> line = lines.NextTerminated();
    if (!line) break;
    // The limit is checked before the offset, but only kept lines count toward it, and n of 0
    // keeps nothing. Example: offset 1 and n 2 over lines a, b, c, d keep b and c.
    if (n >= 0 && result.lines.size() >= static_cast<size_t>(n)) break;
    if (index < offset) continue;
    result.lines.emplace_back(*line);
  }
  return result;
}

}  // namespace senlo::plugin::collector
