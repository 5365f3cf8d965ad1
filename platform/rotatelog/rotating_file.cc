#include "platform/rotatelog/rotating_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/rotatelog/backups.h"

namespace senlo::rotatelog {
namespace {

constexpr mode_t kDirMode = 0744;
constexpr mode_t kFileMode = 0644;

// mkdir -p with `mode` for each directory it creates.
Result<void> MakeDirs(const std::string& dir, mode_t mode) {
  if (dir.empty()) return {};
  for (size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
    const std::string part = dir.substr(0, at);
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
      return Fail(PathError("can't make directories for new logfile:", part));
    }
    if (at == std::string::npos) break;
  }
  return {};
}

std::string DirOf(const std::string& filename) {
  const size_t slash = filename.rfind('/');
  if (slash == std::string::npos || slash == 0) return {};
  return filename.substr(0, slash);
}

}  // namespace

RotatingFile::RotatingFile(Settings settings, platform::Clock& clock) : settings_(std::move(settings)), clock_(clock) {}

RotatingFile::~RotatingFile() {
  {
    platform::MutexLock lock(mu_);
    CloseLocked();
  }
  // What was asked is finished; the thread touches nothing of ours once it has said so.
  platform::MutexLock lock(maintenance_mu_);
  while (maintaining_) maintenance_cv_.Wait(maintenance_mu_);
}

Result<size_t> RotatingFile::Write(std::string_view bytes) {
  platform::MutexLock lock(mu_);
  const auto length = static_cast<int64_t>(bytes.size());
  if (length > settings_.max_size) {
    return Fail("write length " + std::to_string(length) + " exceeds maximum file size " +
                std::to_string(settings_.max_size));
  }
  if (!fd_.Valid()) {
    if (Result<void> opened = OpenExistingOrNewLocked(bytes.size()); !opened) return Fail(opened.error());
  }
  if (size_ + length > settings_.max_size) {
    if (Result<void> rotated = RotateLocked(); !rotated) return Fail(rotated.error());
  }
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd_.Get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      size_ += static_cast<int64_t>(written);
      return Fail(PathError("write", settings_.filename));
    }
    written += static_cast<size_t>(n);
  }
  size_ += length;
  return written;
}

Result<void> RotatingFile::Close() {
  platform::MutexLock lock(mu_);
  CloseLocked();
  return {};
}

Result<void> RotatingFile::Rotate() {
  platform::MutexLock lock(mu_);
  return RotateLocked();
}

void RotatingFile::CloseLocked() { fd_.Reset(); }

Result<void> RotatingFile::OpenExistingOrNewLocked(size_t write_len) {
  // Backups left by an earlier run are pruned and compressed too.
  RequestMaintenance();
  struct stat info;
  if (::stat(settings_.filename.c_str(), &info) != 0) {
    if (errno == ENOENT) return OpenNewLocked();
    return Fail(PathError("error getting log file info:", settings_.filename));
  }
  if (info.st_size + static_cast<int64_t>(write_len) > settings_.max_size) return RotateLocked();
  const int fd = ::open(settings_.filename.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  // A file we cannot append to is moved aside as a backup rather than losing every line.
  if (fd < 0) return OpenNewLocked();
  fd_.Reset(fd);
  size_ = info.st_size;
  return {};
}

Result<void> RotatingFile::OpenNewLocked() {
  if (Result<void> made = MakeDirs(DirOf(settings_.filename), kDirMode); !made) return made;
  mode_t mode = kFileMode;
  struct stat old;
  const bool had_old = ::stat(settings_.filename.c_str(), &old) == 0;
  if (had_old) {
    mode = old.st_mode & 07777;
    const std::string backup = BackupName(settings_.filename, clock_.Now());
    if (::rename(settings_.filename.c_str(), backup.c_str()) != 0) {
      return Fail(PathError("can't rename log file:", settings_.filename));
    }
  }
  const int fd = ::open(settings_.filename.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Fail(PathError("can't open new logfile:", settings_.filename));
  if (had_old) {
    // The umask must not narrow the mode the old file had.
    (void)::fchmod(fd, mode);
    // Succeeds when running as root or when the owner already matches; otherwise the new file
    // stays ours, which is better than losing the log.
    (void)::fchown(fd, old.st_uid, old.st_gid);
  }
  fd_.Reset(fd);
  size_ = 0;
  return {};
}

Result<void> RotatingFile::RotateLocked() {
  CloseLocked();
  if (Result<void> opened = OpenNewLocked(); !opened) return opened;
  RequestMaintenance();
  return {};
}

void RotatingFile::RequestMaintenance() {
  if (settings_.max_backups == 0 && settings_.max_age.count() == 0 && settings_.compression == Compression::kNone) {
    return;
  }
  platform::MutexLock lock(maintenance_mu_);
  ++maintenance_requested_;
  if (maintaining_) return;  // The running loop takes it on its next pass.
  try {
    std::thread([this] { MaintenanceLoop(); }).detach();
    maintaining_ = true;  // Before the thread can look: it starts by taking this lock.
  } catch (const std::system_error&) {
    // No thread to be had: done here, keeping writers waiting, rather than never.
    const uint64_t target = maintenance_requested_;
    MaintainOnce();
    maintenance_done_ = target;
    maintenance_cv_.NotifyAll();
  }
}

void RotatingFile::WaitForMaintenanceForTest() {
  platform::MutexLock lock(maintenance_mu_);
  const uint64_t target = maintenance_requested_;
  while (maintenance_done_ < target) maintenance_cv_.Wait(maintenance_mu_);
}

void RotatingFile::MaintenanceLoop() {
  platform::MutexLock lock(maintenance_mu_);
  // Requests that arrive while a pass runs are served by the next one; with none left, the
  // thread ends.
  while (maintenance_requested_ != maintenance_done_) {
    const uint64_t target = maintenance_requested_;
    maintenance_mu_.Unlock();
    MaintainOnce();
    maintenance_mu_.Lock();
    maintenance_done_ = target;
    maintenance_cv_.NotifyAll();
  }
  maintaining_ = false;
  maintenance_cv_.NotifyAll();
}

void RotatingFile::MaintainOnce() {
  std::vector<Backup> keep;
  std::vector<Backup> remove;
  SelectForRemoval(ListBackups(settings_.filename),
                   {.max_backups = settings_.max_backups, .max_age = settings_.max_age}, clock_.Now(), keep, remove);
  // Failures here only leave extra or uncompressed backups behind; the next rotation retries.
  for (const Backup& backup : remove) ::unlink(backup.path.c_str());
  if (settings_.compression != Compression::kGzip) return;
  for (const Backup& backup : keep) {
    if (!backup.compressed) (void)CompressFile(backup.path);
  }
}

}  // namespace senlo::rotatelog
