/*
 * Writes metric requests as CSV records through a byte buffer to a file, and stops the process on
 * any write failure. ToCsv holds the lock for a whole request and appends each datapoint through
 * WriteRecordLocked, which flushes once the buffer reaches 4096 bytes. ToCsv then flushes whatever
 * remains. The first write error is stored, and every later write or flush fails with it.
 * CheckCsvOption validates the flags at start-up, and OpenCsvWriter and OpenCsvFile create the
 * writer over a truncated file.
 */
#include "plugins/senlo/telemetry/csv_writer.h"

#include <fcntl.h>

#include "agent/common/logger/logger.h"
#include "platform/fd.h"
#include "platform/gofmt/float.h"
#include "platform/gofmt/time.h"

namespace senlo::plugin::telemetry {

void AppendCsvField(std::string& out, std::string_view field) {
  // Only non-empty fields can be quoted, so an empty field is written bare. For example, `a,b`
  // becomes `"a,b"`, and a field starting with a tab is quoted too.
  const bool quote = !field.empty() && (field.find_first_of(",\"\r\n") != std::string_view::npos ||
                                        field.front() == ' ' || field.front() == '\t');
  if (!quote) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    // An inner quote is doubled, so `say "hi"` becomes `"say ""hi"""`.
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

CsvWriter::CsvWriter(std::unique_ptr<platform::Writer> out, ExitFunction exit)
    : out_(std::move(out)), exit_(std::move(exit)) {
  // This leaves room for two thresholds. A flush happens only after a record has brought the
  // buffer to 4096 bytes or more, so the buffer can exceed the threshold by one record.
  buffer_.reserve(kCsvBufferSize * 2);
}

void CsvWriter::ToCsv(const MetricRequest& request) {
  platform::MutexLock lock(mu_);
  for (const MetricDataDetails& details : request.metric_data) {
    for (const Datapoint& point : details.datapoints) {
      // Writing stops at the first failed record. The return matters because `exit_` may come
      // back, as a test recorder does, and no further rows should be written.
      if (Result<void> written = WriteRecordLocked(point, details.name); !written) {
        logger::Println("error writing record to csv:", written.error());
        exit_(1);
        return;
      }
    }
  }
  // The flush runs before the lock is released, so every row of this request reaches the file
  // together.
  if (Result<void> flushed = FlushLocked(); !flushed) {
    logger::Println(flushed.error());
    exit_(1);
  }
}

Result<void> CsvWriter::Flush() {
  platform::MutexLock lock(mu_);
  return FlushLocked();
}

Result<void> CsvWriter::WriteRecordLocked(const Datapoint& point, std::string_view name) {
  // Once a write has failed, every later record is refused with that same first error.
  if (error_) return Fail(*error_);
  AppendCsvField(
      buffer_, gofmt::FormatRFC3339UTCSeconds(std::chrono::time_point_cast<std::chrono::nanoseconds>(point.timestamp)));
  buffer_ += ',';
  AppendCsvField(buffer_, name);
  buffer_ += ',';
  // Six fixed decimals, so 12.5 is written as 12.500000.
  AppendCsvField(buffer_, gofmt::FloatFixed(point.value, 6));
  buffer_ += '\n';
  // For example, a buffer holding 4090 bytes plus a 40-byte record comes to 4130 bytes and
  // triggers a flush; anything below 4096 stays buffered.
  if (buffer_.size() < kCsvBufferSize) return {};
  return FlushLocked();
}

Result<void> CsvWriter::FlushLocked() {
  if (error_) return Fail(*error_);
  if (buffer_.empty()) return {};
  // The whole buffer is handed over in one call. On failure the buffer is kept and the error is
  // stored.
  if (Result<size_t> written = out_->Write(buffer_); !written) {
    error_ = written.error();
    return Fail(*error_);
  }
  buffer_.clear();
  return {};
}

Result<void> CheckCsvOption(bool cli, bool csv, std::string_view log_dir) {
  if (!csv) return {};
  if (!cli) return Fail("-csv works only with -cli: the plugin writes no CSV file when the host agent runs it");
  if (log_dir.empty()) return Fail("-csv needs logDir in config.yml: the CSV file monitoring.txt is written there");
  return {};
}

std::unique_ptr<CsvWriter> OpenCsvWriter(std::string_view log_dir, ExitFunction exit) {
  if (log_dir.empty()) return nullptr;
  std::string path(log_dir);
  path += '/';
  path += kCsvFileName;
  return OpenCsvFile(path, std::move(exit));
}

std::unique_ptr<CsvWriter> OpenCsvFile(const std::string& path, ExitFunction exit) {
  // O_TRUNC makes each run start from an empty file instead of appending to an earlier one.
  Result<platform::UniqueFd> fd = platform::OpenFile(path, O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (!fd) {
    logger::Printf("failed creating file: %s", fd.error());
    // `exit` may return, as it does in tests, so null is returned afterwards.
    exit(1);
    return nullptr;
  }
  return std::make_unique<CsvWriter>(std::make_unique<platform::FdWriter>(std::move(*fd), path), std::move(exit));
}

}  // namespace senlo::plugin::telemetry
