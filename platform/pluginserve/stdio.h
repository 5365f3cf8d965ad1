#pragma once

// The plugin's standard output and error while it serves: both become pipes whose bytes go to
// the host over the stdio stream when the host has one open, and otherwise to the original
// standard error, which hosts log. Nothing is dropped, and a writer waits only while an open
// stream has a full backlog (it is not read, so the pipe fills). The capture has no thread: the
// thread that watches the host reads the pipes too (PollFd, ForwardFrom).

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/fd.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace senlo::pluginserve {

enum class StdioChannel { kStdout = 1, kStderr = 2 };

struct StdioChunk {
  StdioChannel channel = StdioChannel::kStdout;
  std::string data;  // At most kMaxStdioChunk bytes.
};

inline constexpr size_t kMaxStdioChunk = 1024;

class StdioCapture {
 public:
  // Captures `out_fd` and `err_fd` (1 and 2 in production) once TakeOver is called. When the
  // original standard error turns out to be a pipe without a reader (the host that read it is
  // gone), `on_broken_pipe` is called with the reason, from the thread that wrote.
  StdioCapture(int out_fd, int err_fd, std::function<void(std::string reason)> on_broken_pipe = {});
  // Restores the original descriptors (if taken over), forwards what the pipes still hold to
  // the original standard error, and ends open streams.
  ~StdioCapture();
  StdioCapture(const StdioCapture&) = delete;
  StdioCapture& operator=(const StdioCapture&) = delete;

  // Replaces both descriptors with pipes, which the forwarding thread reads from then. Call once.
  [[nodiscard]] Result<void> TakeOver();
  // The original standard output, for the one line the host reads there. Valid after TakeOver.
  int OriginalStdout() const { return saved_out_.Get(); }

  // One open stream (any number may be open; each chunk goes to one of them). It never waits:
  // each chunk is handed to `take` as it comes, and the next only once Ready is called again;
  // `take` gets nothing once the stream ends (the capture was closed, or End was called), and is
  // then never called again. `take` runs under the capture's lock, on whichever thread has the
  // chunk, so it must not call back into the capture; the stream it feeds must not end before
  // the Feed is destroyed.
  class Feed {
   public:
    Feed(StdioCapture& capture, std::function<void(std::optional<StdioChunk>)> take);
    ~Feed();
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;
    // Ready for the next chunk: the first one, or the one after the chunk last taken, which was
    // delivered.
    void Ready();
    // The chunk last taken could not be delivered: it goes to the original standard error
    // instead, and the stream ends.
    void Undelivered(const StdioChunk& chunk);
    // No more chunks: `take` gets nothing now or, while a chunk is out, once it is accounted for.
    void End();

   private:
    friend class StdioCapture;
    // With the capture's lock held, which the analysis cannot tell when the capture calls it.
    void EndLocked() SENLO_NO_THREAD_SAFETY_ANALYSIS;

    StdioCapture& capture_;
    const std::function<void(std::optional<StdioChunk>)> take_;
    // Under the capture's lock; not annotated, as the capture's own methods reach them through a
    // pointer the analysis cannot tie to the capture.
    bool waiting_ = false;  // In the capture's list of feeds that wait.
    bool ending_ = false;   // End was called.
    bool ended_ = false;    // `take` got nothing.
  };

  // Ends every open stream and forwards what the pipes hold; later output goes straight to the
  // original standard error.
  void Close() SENLO_EXCLUDES(read_mu_, mu_);

  // For the one thread that forwards, polling the pipes among descriptors of its own. The pipe of
  // `channel` to poll for input; -1 while none should be read: not taken over, read to its end,
  // or Backlogged.
  int PollFd(StdioChannel channel) SENLO_EXCLUDES(read_mu_, mu_);
  // An open stream has a full backlog: nothing is read until it takes chunks, so the forwarding
  // thread polls again within kBacklogRetryMs.
  bool Backlogged() SENLO_EXCLUDES(mu_);
  // Reads what the pipe of `channel` holds, up to one chunk, and passes it on. Never blocks.
  void ForwardFrom(StdioChannel channel) SENLO_EXCLUDES(read_mu_, mu_);
  static constexpr int kBacklogRetryMs = 20;

 private:
  // Reads one chunk from the pipe of `channel` and passes it on; false when there was none.
  bool ForwardOnceLocked(StdioChannel channel) SENLO_REQUIRES(read_mu_) SENLO_EXCLUDES(mu_);
  // Forwards what the pipes hold; until both have ended when `to_end`.
  void Drain(bool to_end) SENLO_EXCLUDES(read_mu_, mu_);
  void Deliver(StdioChunk chunk) SENLO_EXCLUDES(mu_);
  void WriteFallback(std::string_view data) const;
  void FlushQueueLocked() SENLO_REQUIRES(mu_);
  // A stream left: once none is left, what is queued goes to the original standard error.
  void StreamGoneLocked() SENLO_REQUIRES(mu_);

  const int out_fd_;
  const int err_fd_;
  const std::function<void(std::string)> on_broken_pipe_;
  platform::UniqueFd saved_out_;
  platform::UniqueFd saved_err_;  // The fallback.
  bool taken_over_ = false;

  // Serializes reads of the pipes, so chunks are passed on in the order they were read. Lock
  // order: read_mu_, then mu_.
  platform::Mutex read_mu_;
  platform::UniqueFd pipes_[2];                                // Read ends, non-blocking: stdout's, stderr's.
  bool ended_[2] SENLO_GUARDED_BY(read_mu_) = {false, false};  // Read to their end.

  // The fallback write happens under it to keep order, and so does the broken-pipe report, whose
  // locks are taken after this one, never before.
  platform::Mutex mu_;
  std::deque<StdioChunk> queue_ SENLO_GUARDED_BY(mu_);
  std::vector<Feed*> waiting_feeds_ SENLO_GUARDED_BY(mu_);  // Ready, with nothing queued for them.
  int streams_ SENLO_GUARDED_BY(mu_) = 0;
  bool closed_ SENLO_GUARDED_BY(mu_) = false;
};

}  // namespace senlo::pluginserve
