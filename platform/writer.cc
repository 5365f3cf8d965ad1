/*
 * Implements the shared writers: FdWriter writes a whole buffer to its descriptor, TeeWriter sends
 * each buffer to several writers, and two FdWriters serve stderr and stdout.
 */
#include "platform/writer.h"

#include <unistd.h>

#include "platform/file_read.h"

namespace senlo::platform {

Result<size_t> FdWriter::Write(std::string_view bytes) {
  if (Result<void> ok = WriteAll(fd_.Get(), bytes); !ok) return Fail(FileError("write", name_, ok.error().Message()));
  return bytes.size();
}

Result<size_t> TeeWriter::Write(std::string_view bytes) {
  // Starts as success with the full length, which stands when every output succeeds.
  Result<size_t> result = bytes.size();
  for (Writer* out : outputs_) {
    Result<size_t> written = out->Write(bytes);
    if (!written && result) result = std::move(written);
  }
  return result;
}

Writer& StderrWriter() {
  // Allocated once and never deleted, so it stays usable however late it is called.
  static Writer* const writer = new FdWriter(UniqueFd(STDERR_FILENO), "stderr");
  return *writer;
}

Writer& StdoutWriter() {
  static Writer* const writer = new FdWriter(UniqueFd(STDOUT_FILENO), "stdout");
  return *writer;
}

}  // namespace senlo::platform
