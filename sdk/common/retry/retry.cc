/*
 * Runs one library call as a series of attempts on a separate thread while the caller's thread
 * waits on its own context. Retry validates the policy, gives it a default way to choose the
 * per-call policy, and starts a task on a child context that runs RunAttempts. That task records
 * each attempt's response in a shared Progress, stores its final outcome, then signals a
 * stop_source. The caller returns that outcome if it is there; otherwise it cancels the child
 * context, joins the task, and returns the newest response with the context's error.
 */
#include "sdk/common/retry/retry.h"

#include <execinfo.h>

#include <exception>
#include <stop_token>
#include <thread>

#include "platform/gofmt/sprintf.h"
#include "sdk/common/retry/sdk_log.h"

namespace senlo::common::retry {
namespace {

using std::chrono::nanoseconds;

// Cap on the stack text placed in an error message.
constexpr size_t kMaxStackBytes = 1024;
constexpr std::string_view kRetriesHeader = "vym-client-retries";

// Up to kMaxStackBytes of the current stack, one frame a line.
std::string StackText() {
  void* frames[32];
  const int count = ::backtrace(frames, 32);
  char** symbols = ::backtrace_symbols(frames, count);
  std::string out;
  // A null symbol table gives an empty string. The loop stops once the cap is reached, but the
  // last frame can overshoot it, so the text is truncated afterwards.
  for (int i = 0; symbols != nullptr && i < count && out.size() < kMaxStackBytes; ++i) {
    out += symbols[i];
    out += '\n';
  }
  ::free(symbols);
  if (out.size() > kMaxStackBytes) out.resize(kMaxStackBytes);
  return out;
}

Error NonSeekableRequestRetryFailure(const std::optional<Error>& error) {
  // With no error from the attempt, the error is the bare message. Otherwise the attempt's message
  // comes first.
  if (!error) return Error(std::string(kNonSeekableRetry));
  return Error(gofmt::Sprintf("%s. %s", error->Message(), kNonSeekableRetry), *error);
}

// The newest response, which the caller reads when the context ends first.
struct Progress {
  platform::Mutex mu;
  std::shared_ptr<const OperationResponse> latest SENLO_GUARDED_BY(mu);
  std::optional<OperationOutcome> result SENLO_GUARDED_BY(mu);
};

OperationOutcome RunAttempts(const context::Context& ctx, const RetryableRequest& request, const Operation& operation,
                             const RetryPolicy& policy, std::chrono::system_clock::time_point initial_time,
                             Progress& progress) {
  const RetryableRequest::BinaryBody body = request.BinaryRequestBody();
  // Closes the underlying stream when RunAttempts leaves by any path, an exception included.
  // Per-attempt views only mark themselves closed, so the stream stays open between attempts.
  struct CloseAtEnd {
    std::shared_ptr<http::ReadSeekCloser> stream;
    ~CloseAtEnd() {
      if (stream) (void)stream->Close();
    }
  } close_at_end{body.stream};
  // Where the body starts again for each attempt, when it can seek at all.
  std::optional<int64_t> position;
  // Seeking 0 from the current offset reports where the body starts without moving it. No stream,
  // or a failed seek, leaves position empty, and attempts then get a null body.
  if (body.stream != nullptr) {
    Result<int64_t> at = body.stream->Seek(0, http::ReadSeekCloser::Whence::kCurrent);
    if (at) position = *at;
  }
  const bool seekable = position.has_value();

  // Chosen once per call, so every attempt uses the same policy, window end and scaling factor.
  const PolicyChoice choice = policy.determine_policy_to_use(policy);
  const RetryPolicy& use = choice.policy;
  LogDebug(gofmt::Sprintf("Retry policy to use: %v", use));

  // The header depends on the caller's policy, not the chosen one. It is "false" only for exactly
  // one attempt, and "true" for unlimited (0).
  const ExtraHeaders headers = {{std::string(kRetriesHeader), policy.maximum_number_attempts == 1 ? "false" : "true"}};
  const auto start = ctx.Clock().Monotonic();
  OperationOutcome last;
  for (uint32_t attempt = 1; use.maximum_number_attempts == 0 || attempt <= use.maximum_number_attempts; ++attempt) {
    LogDebug(gofmt::Sprintf("operation attempt #%v", attempt));
    std::shared_ptr<KivReadSeekCloser> attempt_body;
    // Each attempt gets a fresh view rewound to the saved start. The seek's result is ignored.
    if (seekable) {
      attempt_body = std::make_shared<KivReadSeekCloser>(body.stream);
      (void)attempt_body->Seek(*position, http::ReadSeekCloser::Whence::kStart);
    }
    last = operation(ctx, request, attempt_body, headers);
    {
      // Published so the caller can return this response if its context ends during a later
      // attempt or wait.
      platform::MutexLock lock(progress.mu);
      progress.latest = last.response;
    }
    const KivOperationResponse r{.response = last.response,
                                 .error = last.error,
                                 .attempt_number = attempt,
                                 .end_of_window_time = choice.end_of_window,
                                 .backoff_scaling_factor = choice.backoff_scaling_factor,
                                 .initial_attempt_time = initial_time};
    if (!use.should_retry_operation(r)) return last;
    // A binary body that cannot seek cannot be replayed, so the loop stops even though the policy
    // asked for another attempt.
    if (body.is_binary && !seekable) return {last.response, NonSeekableRequestRetryFailure(last.error)};
    // The last allowed attempt still wanted a retry. The loop ends without waiting, which is the
    // only way it reaches the latency log.
    if (use.maximum_number_attempts != 0 && attempt == use.maximum_number_attempts) break;
    const nanoseconds wait = use.next_duration(r);
    // Example: a deadline 5 s away and an 8 s wait give up now rather than sleep past it.
    if (const auto deadline = ctx.Deadline(); deadline && ctx.Clock().Now() + wait > *deadline) {
      return {last.response, Error(std::string(kDeadlineExceededByBackoff))};
    }
    LogDebug(gofmt::Sprintf("waiting %v before retrying operation", wait));
    // Sleep returns false when the context ends first, for example when the caller cancels the
    // child context.
    if (!ctx.Sleep(wait)) return {last.response, ctx.Err()};
  }
  const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(ctx.Clock().Monotonic() - start);
  LogDebug(gofmt::Sprintf("Total Latency for this API call is: %v ms", latency.count()));
  return last;
}

}  // namespace

Result<size_t> KivReadSeekCloser::Read(std::span<char> out) {
  platform::MutexLock lock(mu_);
  // After Close this view reads as empty, without touching the stream.
  if (closed_) return 0;
  return stream_->Read(out);
}

Result<int64_t> KivReadSeekCloser::Seek(int64_t offset, http::ReadSeekCloser::Whence whence) {
  platform::MutexLock lock(mu_);
  Result<int64_t> at = stream_->Seek(offset, whence);
  // Any seek failure is replaced by kNotSeekableBody, and the stream's own error is dropped.
  if (!at) return Fail(std::string(kNotSeekableBody));
  return at;
}

void KivReadSeekCloser::Close() {
  platform::MutexLock lock(mu_);
  closed_ = true;
}

bool KivReadSeekCloser::Seekable() {
  platform::MutexLock lock(mu_);
  return stream_->Seek(0, http::ReadSeekCloser::Whence::kCurrent).has_value();
}

OperationOutcome Retry(const context::Context& ctx, const RetryableRequest& request, const Operation& operation,
                       const RetryPolicy& policy) {
  // An invalid policy makes no attempt at all.
  if (Result<void> valid = ValidateRetryPolicy(policy); !valid) return {nullptr, valid.error()};
  // A copy, so the default can be filled in without changing the caller's policy.
  RetryPolicy own = policy;
  if (!own.determine_policy_to_use) {
    own.determine_policy_to_use = [](const RetryPolicy& p) { return ReturnSamePolicy(p, ProcessEcContext()); };
  }
  const auto initial_time = ctx.Clock().Now();
  // Cancelling this child stops the attempts without ending the caller's context.
  const std::unique_ptr<context::Context> attempt_ctx = context::Context::WithCancel(ctx);
  Progress progress;
  std::stop_source finished;
  // Captures locals by reference. They stay valid because the task is joined either explicitly
  // below or by the jthread destructor when returning the stored result.
  std::jthread task([&] {
    OperationOutcome outcome;
    try {
      outcome = RunAttempts(*attempt_ctx, request, operation, own, initial_time, progress);
    } catch (const std::exception& fault) {
      outcome = {nullptr, gofmt::Errorf("panicked while retrying operation. Panic was: %s\nStack: %s", fault.what(),
                                        StackText())};
      LogDebug(outcome.error->Message());
    } catch (...) {  // The task boundary: no fault may escape a thread.
      outcome = {nullptr, gofmt::Errorf("panicked while retrying operation. Panic was: %s\nStack: %s",
                                        "unknown exception", StackText())};
      LogDebug(outcome.error->Message());
    }
    {
      // Stored under the lock before the stop is requested, so a waiter woken by the token finds
      // the result.
      platform::MutexLock lock(progress.mu);
      progress.result = std::move(outcome);
    }
    finished.request_stop();
  });
  ctx.Wait(finished.get_token());
  {
    platform::MutexLock lock(progress.mu);
    // A stored result means the task finished before the context ended.
    if (progress.result) {
      OperationOutcome result = std::move(*progress.result);
      progress.result.reset();
      return result;
    }
  }
  // The context ended first. Cancelling lets the operation and Sleep return so join completes. Any
  // result the task stores afterwards is discarded.
  attempt_ctx->Cancel();
  task.join();
  platform::MutexLock lock(progress.mu);
  return {progress.latest, ctx.Err()};
}

}  // namespace senlo::common::retry
