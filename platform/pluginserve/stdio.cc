#include "platform/pluginserve/stdio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errno_text.h"

namespace senlo::pluginserve {
namespace {

// Chunks held for a slow stream before writers have to wait.
constexpr size_t kMaxBacklog = 64;

Error OsError(std::string_view op) { return Error(std::string(op) + ": " + platform::ErrnoText(errno)); }

}  // namespace

StdioCapture::StdioCapture(int out_fd, int err_fd, std::function<void(std::string reason)> on_broken_pipe)
    : out_fd_(out_fd), err_fd_(err_fd), on_broken_pipe_(std::move(on_broken_pipe)) {}

Result<void> StdioCapture::TakeOver() {
  int out_pipe[2];
  int err_pipe[2];
  saved_out_ = ::fcntl(out_fd_, F_DUPFD_CLOEXEC, 3);
  saved_err_ = ::fcntl(err_fd_, F_DUPFD_CLOEXEC, 3);
  if (saved_out_ < 0 || saved_err_ < 0) return Fail(OsError("dup"));
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return Fail(OsError("pipe"));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return Fail(OsError("pipe"));
  }
  ::dup2(out_pipe[1], out_fd_);
  ::dup2(err_pipe[1], err_fd_);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  taken_over_ = true;
  out_forwarder_ = std::jthread([this, fd = out_pipe[0]] { Forward(fd, StdioChannel::kStdout); });
  err_forwarder_ = std::jthread([this, fd = err_pipe[0]] { Forward(fd, StdioChannel::kStderr); });
  return {};
}

StdioCapture::~StdioCapture() {
  Close();
  if (taken_over_) {
    // The pipes' last write ends close here, so the forwarders drain them and see the end.
    ::dup2(saved_out_, out_fd_);
    ::dup2(saved_err_, err_fd_);
    if (out_forwarder_.joinable()) out_forwarder_.join();
    if (err_forwarder_.joinable()) err_forwarder_.join();
  }
  if (saved_out_ >= 0) ::close(saved_out_);
  if (saved_err_ >= 0) ::close(saved_err_);
}

void StdioCapture::Close() {
  platform::MutexLock lock(mu_);
  closed_ = true;
  FlushQueueLocked();
  ready_.NotifyAll();
  space_.NotifyAll();
}

void StdioCapture::Forward(int pipe_fd, StdioChannel channel) {
  char buffer[kMaxStdioChunk];
  for (;;) {
    ssize_t n = ::read(pipe_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    Deliver({channel, std::string(buffer, static_cast<size_t>(n))});
  }
  ::close(pipe_fd);
}

void StdioCapture::Deliver(StdioChunk chunk) {
  platform::MutexLock lock(mu_);
  while (streams_ > 0 && !closed_ && queue_.size() >= kMaxBacklog) space_.Wait(mu_);
  if (streams_ > 0 && !closed_) {
    queue_.push_back(std::move(chunk));
    ready_.NotifyOne();
    return;
  }
  WriteFallback(chunk.data);
}

void StdioCapture::WriteFallback(std::string_view data) const {
  while (!data.empty()) {
    ssize_t n = ::write(saved_err_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE && on_broken_pipe_)
      on_broken_pipe_("writing to the host's standard error: broken pipe");
    if (n <= 0) return;  // The host is gone; there is nowhere left to put it.
    data.remove_prefix(static_cast<size_t>(n));
  }
}

void StdioCapture::FlushQueueLocked() {
  for (const StdioChunk& chunk : queue_) WriteFallback(chunk.data);
  queue_.clear();
}

StdioCapture::Stream::Stream(StdioCapture& capture) : capture_(capture) {
  platform::MutexLock lock(capture_.mu_);
  ++capture_.streams_;
}

StdioCapture::Stream::~Stream() {
  platform::MutexLock lock(capture_.mu_);
  if (--capture_.streams_ == 0) capture_.FlushQueueLocked();
  capture_.space_.NotifyAll();
}

bool StdioCapture::Stream::Next(StdioChunk& chunk) {
  platform::MutexLock lock(capture_.mu_);
  while (capture_.queue_.empty() && !capture_.closed_) capture_.ready_.Wait(capture_.mu_);
  if (capture_.closed_) return false;
  chunk = std::move(capture_.queue_.front());
  capture_.queue_.pop_front();
  capture_.space_.NotifyOne();
  return true;
}

void StdioCapture::Stream::Return(const StdioChunk& chunk) {
  platform::MutexLock lock(capture_.mu_);
  capture_.WriteFallback(chunk.data);
}

}  // namespace senlo::pluginserve
