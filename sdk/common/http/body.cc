/*
 * Gives HttpBody its four kinds through factory functions, and supplies an in-memory
 * ReadSeekCloser. A byte body holds its bytes in a shared immutable string, so copies of a body
 * share them. ReadIntoMemory turns a stream body into such a byte body by draining and closing the
 * stream.
 */
#include "sdk/common/http/body.h"

#include <algorithm>
#include <cstring>

namespace senlo::common::http {
namespace {

class BytesReader final : public ReadSeekCloser {
 public:
  explicit BytesReader(std::string bytes) : bytes_(std::move(bytes)) {}

  Result<size_t> Read(std::span<char> out) override {
    // Copies what remains after offset_, capped at the span size; once offset_ reaches the end, n
    // is 0, which the interface defines as end of stream.
    const size_t n = std::min(out.size(), bytes_.size() - std::min(offset_, bytes_.size()));
    std::memcpy(out.data(), bytes_.data() + offset_, n);
    offset_ += n;
    return n;
  }
  // Example: over 10 bytes, Seek(-3, kEnd) sets the offset to 7 and returns 7; a target below zero
  // fails and leaves offset_ unchanged.
  Result<int64_t> Seek(int64_t offset, Whence whence) override {
    int64_t base = 0;
    if (whence == Whence::kCurrent) base = static_cast<int64_t>(offset_);
    if (whence == Whence::kEnd) base = static_cast<int64_t>(bytes_.size());
    if (base + offset < 0) return Fail("seek to a negative position");
    offset_ = static_cast<size_t>(base + offset);
    return base + offset;
  }
  Result<void> Close() override { return {}; }

 private:
  std::string bytes_;
  size_t offset_ = 0;
};

}  // namespace

std::unique_ptr<ReadSeekCloser> NewBytesReader(std::string bytes) {
  return std::make_unique<BytesReader>(std::move(bytes));
}

HttpBody HttpBody::Empty() {
  HttpBody body;
  body.kind_ = Kind::kEmpty;
  return body;
}

HttpBody HttpBody::FromBytes(std::string bytes) {
  return FromShared(std::make_shared<const std::string>(std::move(bytes)));
}

HttpBody HttpBody::FromShared(std::shared_ptr<const std::string> bytes) {
  HttpBody body;
  body.kind_ = Kind::kBytes;
  body.bytes_ = std::move(bytes);
  return body;
}

HttpBody HttpBody::FromStream(std::shared_ptr<ReadSeekCloser> stream) {
  HttpBody body;
  body.kind_ = Kind::kStream;
  body.stream_ = std::move(stream);
  return body;
}

// Reads from the stream's current position, 16 KiB at a time. A read or close failure returns
// before the assignment, so the body keeps its stream; the assignment drops this body's reference
// to the stream.
Result<void> HttpBody::ReadIntoMemory() {
  if (kind_ != Kind::kStream) return {};
  std::string bytes;
  char buf[16384];
  while (true) {
    Result<size_t> n = stream_->Read(buf);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) break;
    bytes.append(buf, *n);
  }
  if (Result<void> closed = stream_->Close(); !closed) return closed;
  *this = FromBytes(std::move(bytes));
  return {};
}

}  // namespace senlo::common::http
