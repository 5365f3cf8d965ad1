/*
 * Names, finds, prunes and compresses rotated log backups. BackupName turns a log path and a
 * rotation time into "<dir><base>-<time><ext>". ListBackups reads the directory back into Backup
 * entries, newest first, by parsing that time out of each name. SelectForRemoval splits such a
 * list by count and age limits, and CompressFile replaces one backup with a gzip copy. SplitName
 * is the one place a name is taken apart, so writing names and reading them back agree on where
 * the prefix and extension lie.
 */
#include "platform/rotatelog/backups.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <set>
#include <system_error>

#include "platform/errno_text.h"
#include "platform/fd.h"
#include "platform/gofmt/time.h"
#include "platform/handles.h"

namespace senlo::rotatelog {
namespace {

using std::chrono::system_clock;

constexpr std::string_view kCompressSuffix = ".gz";
constexpr size_t kTimeTextLength = 23;  // 2024-05-01T12-30-05.123

struct NameParts {
  std::string dir;     // With a trailing slash, or empty.
  std::string prefix;  // Base name without extension, then "-".
  std::string ext;     // From the last dot of the base name, or empty.
};

// For "logs/app.log" this gives dir "logs/", prefix "app-", ext ".log". Only the base name is
// searched for a dot, so "a.d/app" has no extension, while "app.tar.gz" gives ext ".gz" and prefix
// "app.tar-".
NameParts SplitName(std::string_view filename) {
  NameParts parts;
  const size_t slash = filename.rfind('/');
  std::string_view base = filename;
  if (slash != std::string_view::npos) {
    parts.dir = std::string(filename.substr(0, slash + 1));
    base = filename.substr(slash + 1);
  }
  const size_t dot = base.rfind('.');
  if (dot != std::string_view::npos) {
    parts.ext = std::string(base.substr(dot));
    base = base.substr(0, dot);
  }
  parts.prefix = std::string(base) + "-";
  return parts;
}

// from_chars must consume exactly `width` characters, so "2024" parses while "20x4" or " 024"
// fail; no sign is accepted for an unsigned value.
bool ParseField(std::string_view text, size_t at, size_t width, unsigned& value) {
  const char* begin = text.data() + at;
  auto [end, ec] = std::from_chars(begin, begin + width, value);
  return ec == std::errc() && end == begin + width;
}

// Reads the time text of a backup name; false when it is not one.
bool ParseTimeText(std::string_view text, system_clock::time_point& when) {
  // The layout is YYYY-MM-DDTHH-MM-SS.mmm: separators are checked at fixed offsets first, then
  // each numeric field is parsed by its width.
  if (text.size() != kTimeTextLength) return false;
  const std::string_view separators = "--T--.";
  const size_t separator_at[] = {4, 7, 10, 13, 16, 19};
  for (size_t i = 0; i < separators.size(); ++i) {
    if (text[separator_at[i]] != separators[i]) return false;
  }
  unsigned year, month, day, hour, minute, second, millis;
  if (!ParseField(text, 0, 4, year) || !ParseField(text, 5, 2, month) || !ParseField(text, 8, 2, day) ||
      !ParseField(text, 11, 2, hour) || !ParseField(text, 14, 2, minute) || !ParseField(text, 17, 2, second) ||
      !ParseField(text, 20, 3, millis)) {
    return false;
  }
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(year)), std::chrono::month(month),
                                         std::chrono::day(day)};
  // year_month_day::ok rejects dates such as February 30; a second of 60 is refused; millis needs
  // no check, since three digits stop at 999.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return false;
  // The fields are read as UTC, matching the zero offset BackupName passes to ToCivil.
  when = std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
         std::chrono::seconds(second) + std::chrono::milliseconds(millis);
  return true;
}

using Dir = std::unique_ptr<DIR, platform::FreeWith<closedir>>;

}  // namespace

// errno is read when this is called, so it must come right after the failing call, before anything
// else can change errno.
std::string PathError(std::string_view what, std::string_view path) {
  return std::string(what) + " " + std::string(path) + ": " + platform::ErrnoText(errno);
}

std::string BackupName(std::string_view filename, system_clock::time_point when) {
  const NameParts parts = SplitName(filename);
  // A zero offset makes the name carry UTC time; the nanoseconds are truncated to milliseconds
  // below, so 123999999 ns becomes "123".
  const gofmt::CivilTime t =
      gofmt::ToCivil(std::chrono::time_point_cast<std::chrono::nanoseconds>(when), std::chrono::seconds(0));
  std::string name = parts.dir + parts.prefix;
  gofmt::AppendPadded(name, t.year, 4);
  name += '-';
  gofmt::AppendPadded(name, t.month, 2);
  name += '-';
  gofmt::AppendPadded(name, t.day, 2);
  name += 'T';
  gofmt::AppendPadded(name, t.hour, 2);
  name += '-';
  gofmt::AppendPadded(name, t.minute, 2);
  name += '-';
  gofmt::AppendPadded(name, t.second, 2);
  name += '.';
  gofmt::AppendPadded(name, t.nanos / 1'000'000, 3);
  name += parts.ext;
  return name;
}

std::vector<Backup> ListBackups(std::string_view filename) {
  const NameParts parts = SplitName(filename);
  std::vector<Backup> backups;
  // A directory that cannot be opened yields an empty list, not an error.
  Dir dir(::opendir(parts.dir.empty() ? "." : parts.dir.c_str()));
  if (dir == nullptr) return backups;
  // readdir is safe here: no other thread reads this directory stream.
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (!name.starts_with(parts.prefix)) continue;
    Backup backup;
    // ".gz" is stripped first, so "app-<time>.log.gz" matches like "app-<time>.log" and is marked
    // compressed.
    if (name.ends_with(kCompressSuffix)) {
      backup.compressed = true;
      name.remove_suffix(kCompressSuffix.size());
    }
    if (!name.ends_with(parts.ext)) continue;
    name.remove_prefix(parts.prefix.size());
    // Skips names too short to hold both prefix and extension, so the remove_suffix below cannot
    // run past the start.
    if (name.size() < parts.ext.size()) continue;
    name.remove_suffix(parts.ext.size());
    // Anything between prefix and extension that is not exactly a time text, such as
    // "app-old.log", is skipped.
    if (!ParseTimeText(name, backup.rotated)) continue;
    // Built from the full entry name, so a compressed backup's path keeps its ".gz".
    backup.path = parts.dir + entry->d_name;
    backups.push_back(std::move(backup));
  }
  // Newest first; equal times are ordered by path, so a plain and a compressed copy of one
  // rotation come out in a fixed order whatever the directory order.
  std::sort(backups.begin(), backups.end(), [](const Backup& a, const Backup& b) {
    return a.rotated != b.rotated ? a.rotated > b.rotated : a.path < b.path;
  });
  return backups;
}

// Expects the newest-first list ListBackups gives. A plain and a compressed copy of one rotation
// share a name once ".gz" is dropped, so the set counts them as one backup. With max_backups 2 and
// rotations t3 > t2 > t1, every entry of t1 goes to remove. A max_backups or max_age of zero or
// below turns that check off.
void SelectForRemoval(const std::vector<Backup>& backups, const Retention& retention, system_clock::time_point now,
                      std::vector<Backup>& keep, std::vector<Backup>& remove) {
  const system_clock::time_point cutoff = now - retention.max_age;
  std::set<std::string_view> preserved;
  for (const Backup& backup : backups) {
    std::string_view name = backup.path;
    if (backup.compressed) name.remove_suffix(kCompressSuffix.size());
    preserved.insert(name);
    const bool too_many = retention.max_backups > 0 && preserved.size() > static_cast<size_t>(retention.max_backups);
    const bool too_old = retention.max_age.count() > 0 && backup.rotated < cutoff;
    (too_many || too_old ? remove : keep).push_back(backup);
  }
}

Result<void> CompressFile(const std::string& path) {
  // The original is deleted only once the gzip copy is complete; any failure before that removes
  // the partial target and leaves the original.
  const platform::UniqueFd src(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!src.Valid()) return Fail(PathError("failed to open log file", path));
  struct stat info;
  if (::fstat(src.Get(), &info) != 0) return Fail(PathError("failed to stat log file", path));

  const std::string target = path + std::string(kCompressSuffix);
  // O_TRUNC overwrites a ".gz" left from an earlier attempt. Open's mode is reduced by the umask,
  // so fchmod sets the exact bits again.
  const int dst = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, info.st_mode & 07777);
  if (dst < 0) return Fail(PathError("failed to open compressed log file", target));
  (void)::fchmod(dst, info.st_mode & 07777);
  // Keeping the owner matters only when running as root; elsewhere it already matches or cannot.
  (void)::fchown(dst, info.st_uid, info.st_gid);
  // On success gzdopen takes over dst and gzclose closes it; on failure dst is closed here by
  // hand.
  gzFile gz = ::gzdopen(dst, "wb");
  if (gz == nullptr) {
    ::close(dst);
    ::unlink(target.c_str());
    return Fail("failed to start compressing " + path);
  }
  char buffer[64 * 1024];
  bool ok = true;
  std::string error;
  while (true) {
    const ssize_t n = ::read(src.Get(), buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      error = PathError("failed to read log file", path);
      break;
    }
    if (n == 0) break;
    // gzwrite returns the number of uncompressed bytes it took, 0 on error, so anything short of n
    // is a failure.
    if (::gzwrite(gz, buffer, static_cast<unsigned>(n)) != n) {
      ok = false;
      error = "failed to compress log file " + path;
      break;
    }
  }
  // gzclose writes the last compressed data, so it can fail after every write succeeded; an
  // earlier error is kept over this one.
  if (::gzclose(gz) != Z_OK && ok) {
    ok = false;
    error = "failed to finish compressed log file " + target;
  }
  if (!ok) {
    ::unlink(target.c_str());
    return Fail(std::move(error));
  }
  // If the original cannot be deleted, both files remain and the error is returned.
  if (::unlink(path.c_str()) != 0) return Fail(PathError("failed to delete log file", path));
  return {};
}

}  // namespace senlo::rotatelog
