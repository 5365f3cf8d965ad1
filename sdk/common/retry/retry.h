#pragma once

// The retry loop of every library call.
//
//   OperationOutcome out = Retry(ctx, request, [&](const Context& c, const RetryableRequest& r,
//                                                  std::shared_ptr<KivReadSeekCloser> body,
//                                                  const ExtraHeaders& headers) { ... }, policy);
//
// The attempts run on a task of their own; the caller returns when they are over or when the
// context ends, whichever comes first. At the end of the context the attempt task is cancelled
// (its context, a child of the caller's, ends) and joined, so an operation must return soon
// after its context ends; the caller gets the newest response and the context's error.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/mutex.h"
#include "sdk/common/context/context.h"
#include "sdk/common/http/body.h"
#include "sdk/common/retry/retry_policy.h"

namespace senlo::common::retry {

inline constexpr std::string_view kDeadlineExceededByBackoff =
    "now() + computed backoff duration exceeds request deadline";
inline constexpr std::string_view kNonSeekableRetry =
    "Unable to perform Retry on this request body type, which did not implement seek() interface";
inline constexpr std::string_view kNotSeekableBody =
    "current binary request body type is not seekable, if want to use retry feature, please make sure the request "
    "body implements seek() method";

// The lockable view of a binary body given to one attempt: Close() ends this view only (reads
// then see the end), the stream stays open for the next attempt. A stream is seekable when
// seeking to its current offset succeeds. Thread-safe.
class KivReadSeekCloser {
 public:
  explicit KivReadSeekCloser(std::shared_ptr<http::ReadSeekCloser> stream) : stream_(std::move(stream)) {}
  [[nodiscard]] Result<size_t> Read(std::span<char> out) SENLO_EXCLUDES(mu_);
  [[nodiscard]] Result<int64_t> Seek(int64_t offset, http::ReadSeekCloser::Whence whence) SENLO_EXCLUDES(mu_);
  void Close() SENLO_EXCLUDES(mu_);
  bool Seekable() SENLO_EXCLUDES(mu_);

 private:
  platform::Mutex mu_;
  const std::shared_ptr<http::ReadSeekCloser> stream_;
  bool closed_ SENLO_GUARDED_BY(mu_) = false;
};

// What a request offers the loop.
class RetryableRequest {
 public:
  struct BinaryBody {
    std::shared_ptr<http::ReadSeekCloser> stream;  // Null when the request has none.
    bool is_binary = false;
  };
  virtual ~RetryableRequest() = default;
  virtual BinaryBody BinaryRequestBody() const = 0;
};

using ExtraHeaders = std::map<std::string, std::string, std::less<>>;

// Response and error of an attempt or of the whole loop; either, both or neither may be set.
struct OperationOutcome {
  std::shared_ptr<const OperationResponse> response;
  std::optional<Error> error;
};

using Operation = std::function<OperationOutcome(const context::Context& ctx, const RetryableRequest& request,
                                                 std::shared_ptr<KivReadSeekCloser> body, const ExtraHeaders& headers)>;

// Runs `operation` as `policy` says. `ctx` must outlive the call.
OperationOutcome Retry(const context::Context& ctx, const RetryableRequest& request, const Operation& operation,
                       const RetryPolicy& policy);

}  // namespace senlo::common::retry
