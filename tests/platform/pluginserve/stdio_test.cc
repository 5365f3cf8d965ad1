#include "platform/pluginserve/stdio.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/pluginserve/host_watch.h"
#include "platform/pluginserve/interrupts.h"
#include "tests/testing/matchers.h"

namespace senlo::pluginserve {
namespace {

using testing::IsOk;

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  int read_end() const { return fds[0]; }
  int write_end() const { return fds[1]; }
  int fds[2] = {-1, -1};
};

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    ASSERT_GT(n, 0);
    text.remove_prefix(static_cast<size_t>(n));
  }
}

std::string ReadExactly(int fd, size_t size) {
  std::string text(size, '\0');
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, text.data() + got, size - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  return text;
}

// Stands in for a process's standard output and error: the capture takes over the two write
// ends; what reaches the "original" standard error is read back from `err_`. A HostWatch that
// watches nothing else forwards the pipes, as serving's does.
class StdioCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_THAT(capture_->TakeOver(), IsOk());
    Forward();
  }
  void Forward() {
    forwarding_.emplace(HostWatchSettings{.stdio = &*capture_}, [](const std::string&) {});
  }
  // Stops forwarding and gives the descriptors back.
  void End() {
    forwarding_.reset();
    capture_.reset();
  }

  // Counts the capture's reports of a broken pipe and keeps the first.
  void BrokenPipe(std::string reason) {
    if (broken_pipe_reports_.fetch_add(1) == 0) first_broken_pipe_.set_value(std::move(reason));
  }

  Pipe out_;
  Pipe err_;
  std::atomic<int> broken_pipe_reports_{0};
  std::promise<std::string> first_broken_pipe_;
  std::optional<StdioCapture> capture_{std::in_place, out_.write_end(), err_.write_end(),
                                       [this](std::string reason) { BrokenPipe(std::move(reason)); }};
  std::optional<HostWatch> forwarding_;
};

// What a feed took, in order (nothing for its end), and whether it ever took more chunks than it
// was ready for.
class Takes {
 public:
  std::function<void(std::optional<StdioChunk>)> Taker() {
    return [this](std::optional<StdioChunk> chunk) {
      std::lock_guard lock(mu_);
      if (taken_.size() >= readies_) overtaken_ = true;
      taken_.push_back(std::move(chunk));
      changed_.notify_all();
    };
  }
  // Call before each Ready of the feed.
  void Ready() {
    std::lock_guard lock(mu_);
    ++readies_;
  }
  // The n-th take (from 1), waited for; nothing after 10 s.
  std::optional<std::optional<StdioChunk>> Nth(size_t n) {
    std::unique_lock lock(mu_);
    if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return taken_.size() >= n; })) return std::nullopt;
    return taken_[n - 1];
  }
  size_t Count() {
    std::lock_guard lock(mu_);
    return taken_.size();
  }
  bool Overtaken() {
    std::lock_guard lock(mu_);
    return overtaken_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::optional<StdioChunk>> taken_;
  size_t readies_ = 0;
  bool overtaken_ = false;
};

MATCHER_P2(IsChunk, channel, data, "") { return arg && *arg && (*arg)->channel == channel && (*arg)->data == data; }
MATCHER(IsEnd, "") { return arg && !*arg; }

TEST_F(StdioCaptureTest, WithoutStreamBothGoToOriginalStderr) {
  WriteAll(out_.write_end(), "to stdout\n");
  EXPECT_EQ(ReadExactly(err_.read_end(), 10), "to stdout\n");
  WriteAll(err_.write_end(), "to stderr\n");
  EXPECT_EQ(ReadExactly(err_.read_end(), 10), "to stderr\n");
}

TEST_F(StdioCaptureTest, OpenStreamGetsChunksOfAtMostOneKiB) {
  StdioCapture& capture = *capture_;
  Takes takes;
  StdioCapture::Feed feed(capture, takes.Taker());
  const std::string big(3000, 'x');
  WriteAll(out_.write_end(), big);
  std::string received;
  size_t taken = 0;
  while (received.size() < big.size()) {
    takes.Ready();
    feed.Ready();
    const std::optional<std::optional<StdioChunk>> chunk = takes.Nth(++taken);
    ASSERT_TRUE(chunk && *chunk);
    EXPECT_EQ((*chunk)->channel, StdioChannel::kStdout);
    EXPECT_LE((*chunk)->data.size(), kMaxStdioChunk);
    received += (*chunk)->data;
  }
  EXPECT_EQ(received, big);
  WriteAll(err_.write_end(), "e");
  takes.Ready();
  feed.Ready();
  EXPECT_THAT(takes.Nth(taken + 1), IsChunk(StdioChannel::kStderr, "e"));
}

TEST_F(StdioCaptureTest, UndeliveredChunkFallsBackToStderr) {
  StdioCapture& capture = *capture_;
  Takes takes;
  StdioCapture::Feed feed(capture, takes.Taker());
  takes.Ready();
  feed.Ready();
  WriteAll(out_.write_end(), "lost?");
  const std::optional<std::optional<StdioChunk>> chunk = takes.Nth(1);
  ASSERT_THAT(chunk, IsChunk(StdioChannel::kStdout, "lost?"));
  feed.Undelivered(**chunk);
  EXPECT_EQ(ReadExactly(err_.read_end(), 5), "lost?");
}

TEST_F(StdioCaptureTest, CloseEndsStreamsAndLaterOutputFallsBack) {
  StdioCapture& capture = *capture_;
  Takes takes;
  StdioCapture::Feed feed(capture, takes.Taker());
  takes.Ready();
  feed.Ready();
  capture.Close();
  EXPECT_THAT(takes.Nth(1), IsEnd());
  WriteAll(out_.write_end(), "after");
  EXPECT_EQ(ReadExactly(err_.read_end(), 5), "after");
}

TEST_F(StdioCaptureTest, EndingRestoresDescriptorsAndLosesNothing) {
  {
    Takes takes;
    StdioCapture::Feed feed(*capture_, takes.Taker());
    WriteAll(out_.write_end(), "pending");  // Never taken: the feed is never ready.
  }
  End();
  EXPECT_EQ(ReadExactly(err_.read_end(), 7), "pending");
  WriteAll(out_.write_end(), "direct");
  EXPECT_EQ(ReadExactly(out_.read_end(), 6), "direct");
}

TEST_F(StdioCaptureTest, OriginalStderrWithoutReaderIsReportedNotFatal) {
  IgnoreBrokenPipes();   // As serving does; otherwise the write to the broken pipe ends the test.
  ::close(err_.fds[0]);  // The host that read it is gone.
  err_.fds[0] = -1;
  WriteAll(out_.write_end(), "to a host that is gone\n");
  std::future<std::string> told = first_broken_pipe_.get_future();
  ASSERT_EQ(told.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(told.get(), "writing to the host's standard error: broken pipe");
}

TEST_F(StdioCaptureTest, FeedTakesOneChunkForEachReady) {
  StdioCapture& capture = *capture_;
  Takes takes;
  StdioCapture::Feed feed(capture, takes.Taker());
  takes.Ready();
  feed.Ready();
  WriteAll(out_.write_end(), "first");
  EXPECT_THAT(takes.Nth(1), IsChunk(StdioChannel::kStdout, "first"));
  WriteAll(err_.write_end(), "second");  // Kept until the feed is ready again.
  takes.Ready();
  feed.Ready();
  EXPECT_THAT(takes.Nth(2), IsChunk(StdioChannel::kStderr, "second"));
  EXPECT_FALSE(takes.Overtaken());
}

TEST_F(StdioCaptureTest, FeedEndsOnceWhetherWaitingOrWithAChunkOut) {
  StdioCapture& capture = *capture_;
  Takes waiting_takes;
  Takes busy_takes;
  {
    StdioCapture::Feed busy(capture, busy_takes.Taker());
    StdioCapture::Feed waiting(capture, waiting_takes.Taker());
    busy_takes.Ready();
    busy.Ready();
    WriteAll(out_.write_end(), "out");
    ASSERT_THAT(busy_takes.Nth(1), IsChunk(StdioChannel::kStdout, "out"));
    waiting_takes.Ready();
    waiting.Ready();

    waiting.End();  // Waiting: ends at once.
    EXPECT_EQ(waiting_takes.Count(), 1u);
    EXPECT_THAT(waiting_takes.Nth(1), IsEnd());
    busy.End();  // A chunk out: ends when it is accounted for.
    EXPECT_EQ(busy_takes.Count(), 1u);
    busy_takes.Ready();
    busy.Ready();
    EXPECT_THAT(busy_takes.Nth(2), IsEnd());

    waiting.End();
    waiting.Ready();
    busy.Ready();
    EXPECT_EQ(waiting_takes.Count(), 1u);
    EXPECT_EQ(busy_takes.Count(), 2u);
  }
  // Once no stream is left, output goes to the original standard error again.
  WriteAll(out_.write_end(), "after");
  EXPECT_EQ(ReadExactly(err_.read_end(), 5), "after");
}

TEST_F(StdioCaptureTest, CloseEndsWaitingFeedsAtOnceAndBusyOnesWhenReady) {
  StdioCapture& capture = *capture_;
  Takes waiting_takes;
  Takes busy_takes;
  StdioCapture::Feed busy(capture, busy_takes.Taker());
  StdioCapture::Feed waiting(capture, waiting_takes.Taker());
  busy_takes.Ready();
  busy.Ready();
  WriteAll(out_.write_end(), "out");
  ASSERT_THAT(busy_takes.Nth(1), IsChunk(StdioChannel::kStdout, "out"));
  waiting_takes.Ready();
  waiting.Ready();
  capture.Close();
  EXPECT_THAT(waiting_takes.Nth(1), IsEnd());
  EXPECT_EQ(busy_takes.Count(), 1u);
  busy_takes.Ready();
  busy.Ready();
  EXPECT_THAT(busy_takes.Nth(2), IsEnd());
  WriteAll(out_.write_end(), "after");
  EXPECT_EQ(ReadExactly(err_.read_end(), 5), "after");
}

TEST_F(StdioCaptureTest, UndeliveredFeedChunkFallsBackToStderrAndEndsTheFeed) {
  StdioCapture& capture = *capture_;
  Takes takes;
  StdioCapture::Feed feed(capture, takes.Taker());
  takes.Ready();
  feed.Ready();
  WriteAll(out_.write_end(), "lost?");
  std::optional<std::optional<StdioChunk>> taken = takes.Nth(1);
  ASSERT_THAT(taken, IsChunk(StdioChannel::kStdout, "lost?"));
  feed.Undelivered(**taken);
  EXPECT_EQ(ReadExactly(err_.read_end(), 5), "lost?");
  EXPECT_EQ(takes.Count(), 2u);
  EXPECT_THAT(takes.Nth(2), IsEnd());
}

// A stream that takes nothing holds the writers once its backlog and the pipe are full, never
// the thread that forwards: it still sees its stop. Once the stream takes chunks, all arrive in
// order.
TEST_F(StdioCaptureTest, FullBacklogHoldsTheWriterNotTheForwardingThread) {
  StdioCapture& capture = *capture_;
  forwarding_.reset();  // Forwarded on a thread of the test's first.
  Takes takes;
  StdioCapture::Feed feed(capture, takes.Taker());
  std::string sent;
  for (int i = 0; sent.size() < 4 * kMaxStdioChunk * 64; ++i) sent += "line " + std::to_string(i) + "\n";
  std::atomic<bool> written{false};
  std::thread writer([&] {
    WriteAll(out_.write_end(), sent);
    written = true;
  });
  Pipe stop;
  {
    std::thread watch([&] { WatchHost({.stdio = &capture}, stop.read_end(), [](const std::string&) {}); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!capture.Backlogged() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(capture.Backlogged());
    // Room for about twice the backlog (the pipe's and the capture's): a writer let through
    // would be done in a moment.
    for (int ms = 0; ms < 200 && !written; ++ms) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(written);
    WriteAll(stop.write_end(), "x");
    watch.join();  // Would hang if forwarding waited for room.
  }
  Forward();
  std::string received;
  for (size_t taken = 1; received.size() < sent.size(); ++taken) {
    takes.Ready();
    feed.Ready();
    const std::optional<std::optional<StdioChunk>> chunk = takes.Nth(taken);
    ASSERT_TRUE(chunk && *chunk);
    received += (*chunk)->data;
  }
  writer.join();
  EXPECT_EQ(received, sent);
  EXPECT_FALSE(takes.Overtaken());
}

}  // namespace
}  // namespace senlo::pluginserve
