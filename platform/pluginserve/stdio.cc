#include "platform/pluginserve/stdio.h"

#include <fcntl.h>
#include <poll.h>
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
  saved_out_.Reset(::fcntl(out_fd_, F_DUPFD_CLOEXEC, 3));
  saved_err_.Reset(::fcntl(err_fd_, F_DUPFD_CLOEXEC, 3));
  if (!saved_out_.Valid() || !saved_err_.Valid()) return Fail(OsError("dup"));
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(OsError("pipe"));
  platform::UniqueFd out_read(fds[0]);
  const platform::UniqueFd out_write(fds[1]);
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(OsError("pipe"));
  platform::UniqueFd err_read(fds[0]);
  const platform::UniqueFd err_write(fds[1]);
  // From here the standard descriptors hold the pipes' only write ends.
  ::dup2(out_write.Get(), out_fd_);
  ::dup2(err_write.Get(), err_fd_);
  taken_over_ = true;
  forwarder_ = std::jthread([this, out = std::move(out_read), err = std::move(err_read)]() mutable {
    Forward(std::move(out), std::move(err));
  });
  return {};
}

StdioCapture::~StdioCapture() {
  Close();
  if (taken_over_) {
    // The pipes' last write ends close here, so the forwarder drains them and sees the end.
    ::dup2(saved_out_.Get(), out_fd_);
    ::dup2(saved_err_.Get(), err_fd_);
    if (forwarder_.joinable()) forwarder_.join();
  }
}

void StdioCapture::Close() {
  platform::MutexLock lock(mu_);
  closed_ = true;
  FlushQueueLocked();
  std::vector<Feed*> waiting;
  waiting.swap(waiting_feeds_);
  for (Feed* feed : waiting) {
    feed->waiting_ = false;
    feed->EndLocked();
  }
  space_.NotifyAll();
}

void StdioCapture::Forward(platform::UniqueFd out_pipe, platform::UniqueFd err_pipe) {
  char buffer[kMaxStdioChunk];
  platform::UniqueFd* pipes[2] = {&out_pipe, &err_pipe};
  pollfd fds[2] = {{out_pipe.Get(), POLLIN, 0}, {err_pipe.Get(), POLLIN, 0}};
  const StdioChannel channels[2] = {StdioChannel::kStdout, StdioChannel::kStderr};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        Deliver({channels[i], std::string(buffer, static_cast<size_t>(n))});
        continue;
      }
      // The end of the pipe (every write end closed), or a pipe that cannot be read.
      pipes[i]->Reset();
      fds[i].fd = -1;
    }
  }
}

void StdioCapture::Deliver(StdioChunk chunk) {
  platform::MutexLock lock(mu_);
  while (streams_ > 0 && !closed_ && queue_.size() >= kMaxBacklog) space_.Wait(mu_);
  if (streams_ > 0 && !closed_ && !waiting_feeds_.empty()) {
    Feed* feed = waiting_feeds_.front();
    waiting_feeds_.erase(waiting_feeds_.begin());
    feed->waiting_ = false;
    feed->take_(std::move(chunk));
    return;
  }
  if (streams_ > 0 && !closed_) {
    queue_.push_back(std::move(chunk));
    return;
  }
  WriteFallback(chunk.data);
}

void StdioCapture::WriteFallback(std::string_view data) const {
  while (!data.empty()) {
    ssize_t n = ::write(saved_err_.Get(), data.data(), data.size());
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

void StdioCapture::StreamGoneLocked() {
  if (--streams_ == 0) FlushQueueLocked();
  space_.NotifyAll();
}

StdioCapture::Feed::Feed(StdioCapture& capture, std::function<void(std::optional<StdioChunk>)> take)
    : capture_(capture), take_(std::move(take)) {
  platform::MutexLock lock(capture_.mu_);
  ++capture_.streams_;
}

StdioCapture::Feed::~Feed() {
  platform::MutexLock lock(capture_.mu_);
  if (waiting_) std::erase(capture_.waiting_feeds_, this);
  if (!ended_) capture_.StreamGoneLocked();
}

void StdioCapture::Feed::Ready() {
  platform::MutexLock lock(capture_.mu_);
  if (ended_ || waiting_) return;
  if (ending_ || capture_.closed_) {
    EndLocked();
    return;
  }
  if (capture_.queue_.empty()) {
    waiting_ = true;
    capture_.waiting_feeds_.push_back(this);
    return;
  }
  StdioChunk chunk = std::move(capture_.queue_.front());
  capture_.queue_.pop_front();
  capture_.space_.NotifyOne();
  take_(std::move(chunk));
}

void StdioCapture::Feed::End() {
  platform::MutexLock lock(capture_.mu_);
  ending_ = true;
  // A feed that is not waiting has a chunk out; its Ready ends it.
  if (!waiting_) return;
  std::erase(capture_.waiting_feeds_, this);
  waiting_ = false;
  EndLocked();
}

void StdioCapture::Feed::EndLocked() {
  if (ended_) return;
  ended_ = true;
  // An ended feed takes nothing more, whenever its stream goes.
  capture_.StreamGoneLocked();
  take_(std::nullopt);
}

void StdioCapture::Feed::Undelivered(const StdioChunk& chunk) {
  platform::MutexLock lock(capture_.mu_);
  capture_.WriteFallback(chunk.data);
  EndLocked();
}

}  // namespace senlo::pluginserve
