/*
 * Tests the Retry loop end to end against scripted operations. The checks cover attempt counts for
 * each kind of outcome, the jittered waits recorded by a fake clock, the retry header sent on each
 * attempt, deadline and cancellation handling, rewinding or refusing a request body, exceptions
 * turned into errors, and invalid policies. Each ScriptedOperation records every call it receives.
 * The fixture's clock jumps over sleeps so that waits can be read back afterwards. The
 * cancellation tests use a still clock instead, and a second thread advances it or cancels once
 * the loop is seen sleeping.
 */
#include "sdk/common/retry/retry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "sdk/common/transport/transport_error.h"
#include "tests/sdk/common/retry/retry_testing.h"
#include "tests/testing/fake_clock.h"

namespace senlo::common::retry {
namespace {

using namespace std::chrono_literals;
using ::senlo::testing::FakeClock;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;

// An in-memory body. Read returns 0 once all the data is consumed. Seek fails when the stream is
// built as not seekable. Close only sets a flag that tests check afterwards.
class StringStream final : public http::ReadSeekCloser {
 public:
  StringStream(std::string data, bool seekable) : data_(std::move(data)), seekable_(seekable) {}
  Result<size_t> Read(std::span<char> out) override {
    const size_t n = std::min(out.size(), data_.size() - at_);
    std::copy_n(data_.data() + at_, n, out.data());
    at_ += n;
    return n;
  }
  Result<int64_t> Seek(int64_t offset, Whence whence) override {
    if (!seekable_) return Fail("not seekable");
    // Only kCurrent is relative; any other whence value is taken as an offset from the start.
    at_ = static_cast<size_t>(offset + (whence == Whence::kCurrent ? static_cast<int64_t>(at_) : 0));
    return static_cast<int64_t>(at_);
  }
  Result<void> Close() override {
    closed = true;
    return {};
  }
  bool closed = false;

 private:
  std::string data_;
  size_t at_ = 0;
  bool seekable_;
};

class TestRequest final : public RetryableRequest {
 public:
  // The body is returned as the test set it, so it must be assigned before Retry is called.
  BinaryBody BinaryRequestBody() const override { return body; }
  BinaryBody body;
};

// An operation that answers from a script, then repeats its last answer.
struct ScriptedOperation {
  std::vector<OperationOutcome> script;
  std::vector<std::string> retry_headers;
  std::vector<std::string> bodies;
  int calls = 0;

  OperationOutcome operator()(const context::Context&, const RetryableRequest&, std::shared_ptr<KivReadSeekCloser> body,
                              const ExtraHeaders& headers) {
    // at() throws if the header is absent, so every attempt must carry vym-client-retries.
    retry_headers.push_back(headers.at("vym-client-retries"));
    if (body) {
      // Reading at most 16 bytes is enough for the test payloads; the string is then cut to the
      // count actually read.
      std::string text(16, '\0');
      text.resize(*body->Read(text));
      bodies.push_back(text);
    }
    // Once the script runs out, the last answer is repeated for every further call.
    const size_t i = std::min<size_t>(calls++, script.size() - 1);
    return script[i];
  }
};

OperationOutcome Answer(int status) {
  // Statuses below 400 carry no error, so they count as success.
  if (status < 400) return {std::make_shared<FakeResponse>(status), std::nullopt};
  return {std::make_shared<FakeResponse>(status), ServiceErrorOf(status, "")};
}
OperationOutcome Answer(int status, std::string code) {
  return {std::make_shared<FakeResponse>(status), ServiceErrorOf(status, std::move(code))};
}

class RetryTest : public ::testing::Test {
 protected:
  // The lambda holds op by reference, so any copy of the Operation records into the test's own op,
  // which must outlive the Retry call.
  Operation Bind(ScriptedOperation& op) {
    return [&op](const context::Context& c, const RetryableRequest& r, std::shared_ptr<KivReadSeekCloser> b,
                 const ExtraHeaders& h) { return op(c, r, std::move(b), h); };
  }

  // With kJump each sleep advances the clock at once and is recorded in Jumps().
  FakeClock clock_{{.sleeps = FakeClock::Sleeps::kJump}};
  // A value of 0.5 adds 500 ms of jitter, giving 1500 ms, 2500 ms and so on.
  FixedRandom random_{0.5};
  std::unique_ptr<EventuallyConsistentContext> ec_ = EventuallyConsistentContext::InProcess(clock_);
  RetryRuntime runtime_{.random = &random_, .clock = &clock_, .ec = ec_.get()};
  TestRequest request_;
};

TEST_F(RetryTest, PersistentUnavailableGetsEightAttempts) {
  context::Context ctx(clock_);
  ScriptedOperation op{.script = {Answer(503)}};
  const OperationOutcome out = Retry(ctx, request_, Bind(op), DefaultRetryPolicy(runtime_));
  // With no window the EC default behaves as its 8-attempt fallback, so there are eight calls and
  // seven waits.
  EXPECT_EQ(op.calls, 8);
  const std::chrono::milliseconds kWaits[] = {1500ms, 2500ms, 4500ms, 8500ms, 16500ms, 30500ms, 30500ms};
  EXPECT_THAT(clock_.Jumps(), ElementsAreArray(kWaits));
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(out.error->Message(), ServiceErrorOf(503, "").Message());
  EXPECT_EQ(out.response->HTTPStatusCode(), 503);
  // Under a retrying policy the header is "true" from the very first attempt; NoRetryPolicy sends
  // "false".
  EXPECT_THAT(op.retry_headers, ::testing::Each("true"));
}

TEST_F(RetryTest, AttemptsByOutcome) {
  const struct {
    const char* name;
    bool default_policy;
    std::vector<OperationOutcome> script;
    int want_calls;
    std::string want_header;
    bool want_error;
  } kCases[] = {
      {"no retry, 503", false, {Answer(503)}, 1, "false", true},
      {"no retry, reset", false, {{nullptr, Error("Connection reset by peer")}}, 1, "false", true},
      {"501 not implemented", true, {Answer(501, "MethodNotImplemented")}, 1, "true", true},
      {"400", true, {Answer(400, "InvalidParameter")}, 1, "true", true},
      {"404", true, {Answer(404, "NotAuthorizedOrNotFound")}, 1, "true", true},
      {"429 then 200", true, {Answer(429, "TooManyRequests"), Answer(200)}, 2, "true", false},
      {"409 incorrect state then 200", true, {Answer(409, "IncorrectState"), Answer(200)}, 2, "true", false},
      {"500, 502, 504 then 200", true, {Answer(500), Answer(502), Answer(504), Answer(200)}, 4, "true", false},
      {"reset then time-out then 200",
       true,
       {{nullptr, transport::TransportError(transport::TransportFailure::kConnectionReset,
                                            "Recv failure: Connection reset by peer")},
        {nullptr, transport::TransportError(transport::TransportFailure::kTimeout, "Timeout was reached")},
        Answer(200)},
       3,
       "true",
       false},
      {"marshalling error", true, {{nullptr, Error("can not marshal a nil pointer")}}, 1, "true", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    context::Context ctx(clock_);
    ScriptedOperation op{.script = c.script};
    const OperationOutcome out =
        Retry(ctx, request_, Bind(op), c.default_policy ? DefaultRetryPolicy(runtime_) : NoRetryPolicy());
    EXPECT_EQ(op.calls, c.want_calls);
    EXPECT_THAT(op.retry_headers, ::testing::Each(c.want_header));
    EXPECT_EQ(out.error.has_value(), c.want_error);
  }
}

TEST_F(RetryTest, WaitBeyondTheDeadlineIsNotStarted) {
  FakeClock clock;  // Still, so the caller's wait for the deadline outlasts the attempts.
  context::Context ctx(clock, 5s);
  ScriptedOperation op{.script = {Answer(503)}};
  const RetryPolicy policy = NewRetryPolicyWithOptions(
      {ReplaceWithValuesFromRetryPolicy(DefaultRetryPolicyWithoutEventualConsistency(runtime_)),
       WithNextDuration([](const KivOperationResponse&) { return std::chrono::nanoseconds(8s); })},
      runtime_);
  // The 8 s wait would end after the 5 s deadline, so the loop returns at once. It keeps the 503
  // response but replaces the error with its own message.
  const OperationOutcome out = Retry(ctx, request_, Bind(op), policy);
  EXPECT_EQ(op.calls, 1);
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(out.error->Message(), "now() + computed backoff duration exceeds request deadline");
  ASSERT_NE(out.response, nullptr);
  EXPECT_EQ(out.response->HTTPStatusCode(), 503);
}

// The first attempt still runs. When a retry is needed the loop stops, appends the seek message to
// the error, and closes the stream.
TEST_F(RetryTest, NonSeekableBinaryBodyIsNotRetried) {
  auto stream = std::make_shared<StringStream>("payload", false);
  request_.body = {stream, true};
  context::Context ctx(clock_);
  ScriptedOperation op{.script = {Answer(503)}};
  const OperationOutcome out = Retry(ctx, request_, Bind(op), DefaultRetryPolicy(runtime_));
  EXPECT_EQ(op.calls, 1);
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(out.error->Message(),
            ServiceErrorOf(503, "").Message() +
                ". Unable to perform Retry on this request body type, which did not implement seek() interface");
  EXPECT_TRUE(stream->closed);
}

// Each attempt starts from the position the caller had reached, so all three attempts read
// "payload" rather than "xpayload".
TEST_F(RetryTest, SeekableBodyIsRewoundForEachAttempt) {
  auto stream = std::make_shared<StringStream>("xpayload", true);
  char skip[1];
  ASSERT_EQ(*stream->Read(skip), 1u);  // The caller already consumed one byte.
  request_.body = {stream, true};
  context::Context ctx(clock_);
  ScriptedOperation op{.script = {Answer(503), Answer(503), Answer(200)}};
  const OperationOutcome out = Retry(ctx, request_, Bind(op), DefaultRetryPolicy(runtime_));
  EXPECT_FALSE(out.error.has_value());
  EXPECT_THAT(op.bodies, ElementsAreArray({"payload", "payload", "payload"}));
  EXPECT_TRUE(stream->closed);
}

// Closing the view does not close the stream beneath it. Afterwards the view reads as empty and
// refuses to seek.
TEST_F(RetryTest, ReadsOfAClosedViewSeeTheEnd) {
  auto stream = std::make_shared<StringStream>("abc", false);
  KivReadSeekCloser view(stream);
  view.Close();
  char buf[4];
  EXPECT_EQ(*view.Read(buf), 0u);
  EXPECT_FALSE(stream->closed);
  EXPECT_FALSE(view.Seekable());
  const Result<int64_t> seek = view.Seek(0, http::ReadSeekCloser::Whence::kStart);
  ASSERT_FALSE(seek.has_value());
  EXPECT_EQ(seek.error().Message(),
            "current binary request body type is not seekable, if want to use retry feature, please make sure the "
            "request body implements seek() method");
}

// An exception thrown by the operation is caught and returned as an error with a stack trace, with
// no response.
TEST_F(RetryTest, FaultInsideTheTaskBecomesAnError) {
  context::Context ctx(clock_);
  const OperationOutcome out = Retry(
      ctx, request_,
      [](const context::Context&, const RetryableRequest&, std::shared_ptr<KivReadSeekCloser>,
         const ExtraHeaders&) -> OperationOutcome { throw std::runtime_error("boom"); },
      DefaultRetryPolicy(runtime_));
  EXPECT_EQ(out.response, nullptr);
  ASSERT_TRUE(out.error.has_value());
  EXPECT_THAT(out.error->Message(), StartsWith("panicked while retrying operation. Panic was: boom\nStack: "));
}

// The policy is validated before the first attempt, so the operation is never called.
TEST_F(RetryTest, InvalidPolicyMakesNoAttempt) {
  context::Context ctx(clock_);
  ScriptedOperation op{.script = {Answer(200)}};
  RetryPolicy policy = NoRetryPolicy();
  policy.should_retry_operation = nullptr;
  const OperationOutcome out = Retry(ctx, request_, Bind(op), policy);
  EXPECT_EQ(op.calls, 0);
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(out.error->Message(), "ShouldRetryOperation may not be nil");
}

TEST(RetryCancellationTest, CancelWhileWaitingReturnsTheLatestResponse) {
  FakeClock clock;
  // Zero jitter, and the clock does not move by itself, so the wait after the first 503 blocks
  // until it is cancelled.
  FixedRandom random(0);
  auto ec = EventuallyConsistentContext::InProcess(clock);
  TestRequest request;
  context::Context ctx(clock);
  std::atomic<int> calls = 0;
  std::jthread canceller([&] {
    clock.WaitForSleepers(1);  // The loop waits before its second attempt.
    ctx.Cancel();
  });
  const OperationOutcome out = Retry(
      ctx, request,
      [&](const context::Context&, const RetryableRequest&, std::shared_ptr<KivReadSeekCloser>, const ExtraHeaders&) {
        ++calls;
        return Answer(503);
      },
      DefaultRetryPolicy({.random = &random, .clock = &clock, .ec = ec.get()}));
  // The cancellation ends the wait, so no second attempt starts, and the last 503 response is
  // still returned with the context's error.
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(out.error->Message(), "context canceled");
  ASSERT_NE(out.response, nullptr);
  EXPECT_EQ(out.response->HTTPStatusCode(), 503);
}

TEST(RetryCancellationTest, DeadlineEndsAnAttemptThatNeverAnswers) {
  FakeClock clock;
  TestRequest request;
  context::Context ctx(clock, 2s);
  std::jthread advancer([&] {
    clock.WaitForSleepers(2);  // The caller and the hanging attempt both wait on the deadline.
    clock.Advance(2s);
  });
  const OperationOutcome out = Retry(
      ctx, request,
      [](const context::Context& c, const RetryableRequest&, std::shared_ptr<KivReadSeekCloser>, const ExtraHeaders&) {
        // The attempt blocks on the context itself, so only the deadline can end it; the result
        // then carries the context's error.
        c.Wait({});
        return OperationOutcome{nullptr, c.Err()};
      },
      NoRetryPolicy());
  EXPECT_EQ(out.response, nullptr);
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(out.error->Message(), "context deadline exceeded");
}

}  // namespace
}  // namespace senlo::common::retry
