#pragma once

// Error values. A failing operation returns `Result<T>` (std::expected<T, Error>); exceptions stand
// only for faults that must never happen, caught at the job and RPC boundaries.
//
// An Error is its message (the text that "%v" prints), an optional wrapped cause, and an optional
// typed detail (for example the record of a service failure) that callers find with `Find<T>()`.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace senlo {

// Base of typed error details. A detail is immutable once attached.
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
};

class [[nodiscard]] Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  // `message` is the whole text; `cause` is kept for inspection only.
  Error(std::string message, Error cause);
  Error(std::string message, std::shared_ptr<const ErrorDetail> detail)
      : message_(std::move(message)), detail_(std::move(detail)) {}

  const std::string& Message() const { return message_; }
  // The wrapped error, or null.
  const Error* Cause() const { return cause_.get(); }

  // The first detail of type T along the chain of causes, or null.
  template <class T>
  const T* Find() const {
    for (const Error* e = this; e != nullptr; e = e->Cause()) {
      if (const T* found = dynamic_cast<const T*>(e->detail_.get())) return found;
    }
    return nullptr;
  }

  friend bool operator==(const Error& a, const Error& b) { return a.message_ == b.message_; }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const ErrorDetail> detail_;
};

template <class T>
using Result = std::expected<T, Error>;

// Builds the failed result of any Result<T>.
inline std::unexpected<Error> Fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> Fail(Error error) { return std::unexpected(std::move(error)); }

// Go's fmt.Errorf("<context>: %w", cause): "context: cause message", with the cause kept.
Error Wrap(std::string_view context, Error cause);

}  // namespace senlo
