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

// Where a channel's pipe is kept.
int PipeIndex(StdioChannel channel) { return channel == StdioChannel::kStdout ? 0 : 1; }

}  // namespace

StdioCapture::StdioCapture(int out_fd, int err_fd, std::function<void(std::string reason)> on_broken_pipe)
    : out_fd_(out_fd), err_fd_(err_fd), on_broken_pipe_(std::move(on_broken_pipe)) {}

Result<void> StdioCapture::TakeOver() {
  saved_out_.Reset(::fcntl(out_fd_, F_DUPFD_CLOEXEC, 3));
  saved_err_.Reset(::fcntl(err_fd_, F_DUPFD_CLOEXEC, 3));
  if (!saved_out_.Valid() || !saved_err_.Valid()) return Fail(OsError("dup"));
  int fds[2];
  // The read ends never block: the thread that forwards also watches the host.
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(OsError("pipe"));
  platform::UniqueFd out_read(fds[0]);
  const platform::UniqueFd out_write(fds[1]);
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(OsError("pipe"));
  platform::UniqueFd err_read(fds[0]);
  const platform::UniqueFd err_write(fds[1]);
  for (const platform::UniqueFd* fd : {&out_read, &err_read}) {
    if (::fcntl(fd->Get(), F_SETFL, O_NONBLOCK) != 0) return Fail(OsError("fcntl"));
  }
  pipes_[0] = std::move(out_read);
  pipes_[1] = std::move(err_read);
  // From here the standard descriptors hold the pipes' only write ends.
  ::dup2(out_write.Get(), out_fd_);
  ::dup2(err_write.Get(), err_fd_);
  taken_over_ = true;
  return {};
}

StdioCapture::~StdioCapture() {
  Close();
  if (taken_over_) {
    // The pipes' last write ends close here: what writers still had under way is forwarded.
    ::dup2(saved_out_.Get(), out_fd_);
    ::dup2(saved_err_.Get(), err_fd_);
    Drain(/*to_end=*/true);
  }
}

void StdioCapture::Close() {
  {
    platform::MutexLock lock(mu_);
    closed_ = true;
    FlushQueueLocked();
    std::vector<Feed*> waiting;
    waiting.swap(waiting_feeds_);
    for (Feed* feed : waiting) {
      feed->waiting_ = false;
      feed->EndLocked();
    }
  }
  if (!taken_over_) return;
  // What is in the pipes goes first, then later output goes straight to the original standard
  // error, which is where it would have been forwarded.
  Drain(/*to_end=*/false);
  ::dup2(saved_err_.Get(), out_fd_);
  ::dup2(saved_err_.Get(), err_fd_);
  Drain(/*to_end=*/false);
}

int StdioCapture::PollFd(StdioChannel channel) {
  const int i = PipeIndex(channel);
  {
    platform::MutexLock lock(read_mu_);
    if (!pipes_[i].Valid() || ended_[i]) return -1;
  }
  return Backlogged() ? -1 : pipes_[i].Get();
}

bool StdioCapture::Backlogged() {
  platform::MutexLock lock(mu_);
  return streams_ > 0 && !closed_ && queue_.size() >= kMaxBacklog;
}

void StdioCapture::ForwardFrom(StdioChannel channel) {
  platform::MutexLock lock(read_mu_);
  (void)ForwardOnceLocked(channel);
}

bool StdioCapture::ForwardOnceLocked(StdioChannel channel) {
  const int i = PipeIndex(channel);
  if (!pipes_[i].Valid() || ended_[i]) return false;
  char buffer[kMaxStdioChunk];
  ssize_t n;
  do {
    n = ::read(pipes_[i].Get(), buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    Deliver({channel, std::string(buffer, static_cast<size_t>(n))});
    return true;
  }
  // The end of the pipe (every write end closed), or a pipe that cannot be read.
  if (n == 0 || errno != EAGAIN) ended_[i] = true;
  return false;
}

void StdioCapture::Drain(bool to_end) {
  platform::MutexLock lock(read_mu_);
  for (const StdioChannel channel : {StdioChannel::kStdout, StdioChannel::kStderr}) {
    const int i = PipeIndex(channel);
    while (true) {
      if (ForwardOnceLocked(channel)) continue;
      if (!to_end || ended_[i]) break;
      // Empty, but a writer still holds a write end: wait for its bytes or the end.
      pollfd fd = {pipes_[i].Get(), POLLIN, 0};
      if (::poll(&fd, 1, -1) < 0 && errno != EINTR) break;
    }
  }
}

void StdioCapture::Deliver(StdioChunk chunk) {
  platform::MutexLock lock(mu_);
  if (streams_ > 0 && !closed_ && !waiting_feeds_.empty()) {
    Feed* feed = waiting_feeds_.front();
    waiting_feeds_.erase(waiting_feeds_.begin());
    feed->waiting_ = false;
    feed->take_(std::move(chunk));
    return;
  }
  // The backlog may pass its limit by the chunk read just before it filled: never dropped.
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
