#include "platform/writer.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/errno_text.h"

namespace senlo::platform {
namespace {

class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  Result<size_t> Write(std::string_view bytes) override {
    size_t written = 0;
    while (written < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(std::string("write: ") + ErrnoText(errno));
      }
      written += static_cast<size_t>(n);
    }
    return written;
  }

 private:
  int fd_;
};

}  // namespace

Result<size_t> TeeWriter::Write(std::string_view bytes) {
  Result<size_t> result = bytes.size();
  for (Writer* out : outputs_) {
    Result<size_t> written = out->Write(bytes);
    if (!written && result) result = std::move(written);
  }
  return result;
}

Writer& StderrWriter() {
  static Writer* const writer = new FdWriter(STDERR_FILENO);
  return *writer;
}

}  // namespace senlo::platform
