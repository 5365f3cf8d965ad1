#pragma once

// CSV output of command-line mode (-csv): one record per datapoint, "timestamp,name,value", with
// the timestamp in UTC to the second and the value with six decimals:
//
//   2024-05-01T12:30:05Z,CpuUtilization,12.500000
//
// Records go through a 4096-byte buffer under the writer's own lock, so one request's records
// stay together when two job runs overlap. A failed write or flush ends the process with status 1:
// silently dropping rows would leave a file that looks complete.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/mutex.h"
#include "platform/writer.h"
#include "plugins/senlo/telemetry/request.h"

namespace senlo::plugin::telemetry {

inline constexpr std::string_view kCsvFileName = "monitoring.txt";
inline constexpr size_t kCsvBufferSize = 4096;

// Ends the process; production passes platform::ExitProcess, tests a recorder.
using ExitFunction = std::function<void(int status)>;

class CsvWriter {
 public:
  // `out` receives the buffered bytes; `exit` is called with 1 when writing fails.
  CsvWriter(std::unique_ptr<platform::Writer> out, ExitFunction exit);

  // Writes the datapoints of `request` in order, then flushes. On failure logs the error and
  // calls exit(1).
  void ToCsv(const MetricRequest& request) SENLO_EXCLUDES(mu_);

  // Writes out what is buffered; for the flush after stop.
  [[nodiscard]] Result<void> Flush() SENLO_EXCLUDES(mu_);

 private:
  [[nodiscard]] Result<void> WriteRecordLocked(const Datapoint& point, std::string_view name) SENLO_REQUIRES(mu_);
  [[nodiscard]] Result<void> FlushLocked() SENLO_REQUIRES(mu_);

  const std::unique_ptr<platform::Writer> out_;
  const ExitFunction exit_;
  platform::Mutex mu_;  // Leaf lock apart from the logger's; held across the writes of one request.
  std::string buffer_ SENLO_GUARDED_BY(mu_);
  std::optional<Error> error_ SENLO_GUARDED_BY(mu_);  // The first write error; later writes fail with it.
};

// Appends `field` to `out`, quoted as RFC 4180 asks when it holds a comma, quote, CR or LF or
// starts with a space.
void AppendCsvField(std::string& out, std::string_view field);

// -csv works only in command-line mode with a logDir, where the CSV file is opened; anything
// else is refused at start-up with this error rather than losing every batch later.
// The entry point prints the error and exits with status 2.
[[nodiscard]] Result<void> CheckCsvOption(bool cli, bool csv, std::string_view log_dir);

// Opens "<log_dir>/monitoring.txt" for reading and writing, created or truncated, mode 0666 before
// the umask. Null when `log_dir` is empty. When the file cannot be opened, logs
// "failed creating file: <error>" and calls exit(1) (and returns null if exit returns).
std::unique_ptr<CsvWriter> OpenCsvWriter(std::string_view log_dir, ExitFunction exit);

// Opens the CSV file at `path` as OpenCsvWriter does.
std::unique_ptr<CsvWriter> OpenCsvFile(const std::string& path, ExitFunction exit);

}  // namespace senlo::plugin::telemetry
