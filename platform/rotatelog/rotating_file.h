#pragma once

// A log file that rotates by size. When a write would take the file past `max_size`, the file
// is renamed to a backup "<name-without-ext>-2024-05-01T12-30-05.123<ext>" (UTC rotation time)
// and a new file with the old one's mode and owner takes its place. A thread started for it then
// removes backups beyond `max_backups` or older than `max_age` and gzips the rest (".gz"), and
// ends when nothing is left to do: rotations are rare, and a thread kept for them would idle.
//
//   rotatelog::RotatingFile file({.filename = "/var/log/senlo/monitoring.log"}, clock);
//   (void)file.Write("line\n");
//
// The file and its directory are created on the first write (directory 0744, file 0644, less
// the umask). Thread-safe: writes and rotations are serialized, so each Write lands whole.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/mutex.h"
#include "platform/writer.h"

namespace senlo::rotatelog {

inline constexpr int64_t kDefaultMaxSize = int64_t{5} * 1024 * 1024;
inline constexpr int kDefaultMaxBackups = 3;
inline constexpr std::chrono::hours kDefaultMaxAge{31 * 24};

enum class Compression { kGzip, kNone };

struct Settings {
  std::string filename;                         // Path of the live file.
  int64_t max_size = kDefaultMaxSize;           // Bytes per file; a single larger write is refused.
  int max_backups = kDefaultMaxBackups;         // Backups kept; 0 keeps all (subject to max_age).
  std::chrono::hours max_age = kDefaultMaxAge;  // By the time in the name; 0 keeps all.
  Compression compression = Compression::kGzip;
};

class RotatingFile final : public platform::Writer {
 public:
  // `clock` gives rotation times and the age cut-off; it must outlive the writer.
  RotatingFile(Settings settings, platform::Clock& clock);
  // Closes the file and finishes pending backup maintenance.
  ~RotatingFile() override;
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Appends `bytes` (opening or rotating the file first as needed).
  [[nodiscard]] Result<size_t> Write(std::string_view bytes) override SENLO_EXCLUDES(mu_);
  // Closes the current file. The next Write reopens it for appending.
  [[nodiscard]] Result<void> Close() SENLO_EXCLUDES(mu_);
  // Rotates now, as a write past the size limit would.
  [[nodiscard]] Result<void> Rotate() SENLO_EXCLUDES(mu_);

  const std::string& Filename() const { return settings_.filename; }

  // Blocks until the backup maintenance requested so far has finished.
  void WaitForMaintenanceForTest() SENLO_EXCLUDES(maintenance_mu_);

 private:
  Result<void> OpenExistingOrNewLocked(size_t write_len) SENLO_REQUIRES(mu_);
  Result<void> OpenNewLocked() SENLO_REQUIRES(mu_);
  Result<void> RotateLocked() SENLO_REQUIRES(mu_);
  void CloseLocked() SENLO_REQUIRES(mu_);
  void RequestMaintenance() SENLO_EXCLUDES(maintenance_mu_);
  void MaintenanceLoop() SENLO_EXCLUDES(maintenance_mu_);
  void MaintainOnce();

  const Settings settings_;
  platform::Clock& clock_;

  platform::Mutex mu_;  // Lock order: mu_, then maintenance_mu_.
  platform::UniqueFd fd_ SENLO_GUARDED_BY(mu_);
  int64_t size_ SENLO_GUARDED_BY(mu_) = 0;

  platform::Mutex maintenance_mu_;  // Leaf lock.
  platform::CondVar maintenance_cv_;
  uint64_t maintenance_requested_ SENLO_GUARDED_BY(maintenance_mu_) = 0;
  uint64_t maintenance_done_ SENLO_GUARDED_BY(maintenance_mu_) = 0;
  // A maintenance thread runs its loop. The thread is detached (a writer that lives as long as the
  // process would otherwise hold a finished, unjoined one); destruction waits for it instead.
  bool maintaining_ SENLO_GUARDED_BY(maintenance_mu_) = false;
};

}  // namespace senlo::rotatelog
