#pragma once

// Bodies of requests and responses. A body is absent, the explicit empty body, bytes held in
// memory (shared, immutable, so a request can be re-sent without re-reading anything), or a
// stream the caller supplied (binary uploads).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace senlo::common::http {

// A readable, seekable, closable byte stream. Not thread-safe.
class ReadSeekCloser {
 public:
  enum class Whence { kStart, kCurrent, kEnd };
  virtual ~ReadSeekCloser() = default;
  // Reads up to out.size() bytes; 0 means the end.
  [[nodiscard]] virtual Result<size_t> Read(std::span<char> out) = 0;
  // The new offset from the start; fails for streams that cannot seek.
  [[nodiscard]] virtual Result<int64_t> Seek(int64_t offset, Whence whence) = 0;
  [[nodiscard]] virtual Result<void> Close() = 0;
};

// A ReadSeekCloser over bytes in memory.
std::unique_ptr<ReadSeekCloser> NewBytesReader(std::string bytes);

class HttpBody {
 public:
  enum class Kind { kNone, kEmpty, kBytes, kStream };

  HttpBody() = default;  // No body.
  static HttpBody Empty();
  static HttpBody FromBytes(std::string bytes);
  static HttpBody FromShared(std::shared_ptr<const std::string> bytes);
  static HttpBody FromStream(std::shared_ptr<ReadSeekCloser> stream);

  Kind kind() const { return kind_; }
  bool IsNone() const { return kind_ == Kind::kNone; }
  bool IsStream() const { return kind_ == Kind::kStream; }
  // The bytes of a byte body; empty for the other kinds.
  std::string_view Bytes() const { return bytes_ ? std::string_view(*bytes_) : std::string_view(); }
  const std::shared_ptr<const std::string>& SharedBytes() const { return bytes_; }
  ReadSeekCloser* Stream() const { return stream_.get(); }

  // Reads a stream body to its end and closes it, leaving a byte body with the same bytes;
  // other kinds are left alone. On failure the body keeps its stream.
  [[nodiscard]] Result<void> ReadIntoMemory();

 private:
  Kind kind_ = Kind::kNone;
  std::shared_ptr<const std::string> bytes_;
  std::shared_ptr<ReadSeekCloser> stream_;
};

}  // namespace senlo::common::http
