/*
 * Tests CsvWriter, which turns each MetricRequest into buffered lines of the form "UTC
 * second,name,value with six decimals" and flushes them to a platform::Writer at the end of the
 * request. On a failed write or flush it logs and calls its exit function with 1. Also tested are
 * AppendCsvField quoting, CheckCsvOption's rules for -cli, -csv and logDir, and OpenCsvWriter,
 * which creates or truncates monitoring.txt in logDir. FailingWriter, RequestOf and ExitRecorder
 * let the tests force failures, build requests and observe exit calls without ending the process.
 */
#include "plugins/senlo/telemetry/csv_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "tests/plugins/senlo/telemetry/fakes.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

namespace senlo::plugin::telemetry {
namespace {

using namespace std::chrono;
using ::senlo::testing::HasError;
using ::senlo::testing::IsOk;
using ::testing::HasSubstr;

// Accepts `capacity` bytes, then fails every write.
class FailingWriter final : public platform::Writer {
 public:
  explicit FailingWriter(size_t capacity) : capacity_(capacity) {}
  // A write that exceeds the remaining capacity fails whole; with capacity 10, any 32-byte record
  // fails.
  Result<size_t> Write(std::string_view bytes) override {
    if (bytes.size() > capacity_) return Fail("write monitoring.txt: no space left on device");
    capacity_ -= bytes.size();
    return bytes.size();
  }

 private:
  size_t capacity_;
};

// Builds one MetricDataDetails per point, each holding a single datapoint and all sharing the same
// name.
MetricRequest RequestOf(std::vector<std::pair<system_clock::time_point, double>> points, std::string name = "X") {
  MetricRequest request;
  for (const auto& [when, value] : points) {
    request.metric_data.push_back(
        MetricDataDetails{.name = name, .datapoints = {Datapoint{.timestamp = when, .value = value}}});
  }
  return request;
}

struct ExitRecorder {
  ExitFunction Fn() {
    // Records each status instead of exiting, so a test can assert that exit(1) was requested and
    // keep running.
    return [this](int status) { statuses.push_back(status); };
  }
  std::vector<int> statuses;
};

TEST(CsvWriterTest, RecordsAreUtcSecondsAndSixDecimals) {
  // 14:30:05.750 local time in a zone two hours ahead of UTC.
  const auto when = sys_days{2024y / 5 / 1} + 12h + 30min + 5s + 750ms;
  // Values are rounded to six decimals (0.1234567 gives 0.123457), 1e7 prints without an exponent,
  // and the 750 ms are dropped rather than rounded.
  const struct {
    double value;
    const char* want;
  } kCases[] = {
      {12.5, "2024-05-01T12:30:05Z,X,12.500000\n"},     {0, "2024-05-01T12:30:05Z,X,0.000000\n"},
      {0.1234567, "2024-05-01T12:30:05Z,X,0.123457\n"}, {1e7, "2024-05-01T12:30:05Z,X,10000000.000000\n"},
      {-3.25, "2024-05-01T12:30:05Z,X,-3.250000\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    // csv owns the sink through unique_ptr; the raw pointer is kept only to read the text and dies
    // with csv each iteration.
    auto* sink = new testing::CaptureWriter;
    ExitRecorder exit;
    CsvWriter csv(std::unique_ptr<platform::Writer>(sink), exit.Fn());
    csv.ToCsv(RequestOf({{when, c.value}}));
    EXPECT_EQ(sink->Text(), c.want);  // Flushed at the end of each request; no header.
    EXPECT_TRUE(exit.statuses.empty());
  }
}

TEST(CsvWriterTest, EmptyRequestWritesNothing) {
  auto* sink = new testing::CaptureWriter;
  ExitRecorder exit;
  CsvWriter csv(std::unique_ptr<platform::Writer>(sink), exit.Fn());
  csv.ToCsv(MetricRequest{});
  EXPECT_EQ(sink->Text(), "");
  // Flushing with nothing buffered succeeds and triggers no exit.
  EXPECT_THAT(csv.Flush(), IsOk());
  EXPECT_TRUE(exit.statuses.empty());
}

TEST(CsvWriterTest, WriteOrFlushFailureExitsWithOne) {
  const struct {
    const char* name;
    int points;  // 200 records overflow the 4096-byte buffer mid-request; 2 fail only at the flush.
    const char* want_log;
  } kCases[] = {
      {"record", 200, "error writing record to csv: write monitoring.txt: no space left on device"},
      {"flush", 2, "write monitoring.txt: no space left on device"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    ExitRecorder exit;
    // Each record "1970-01-01T00:00:00Z,X,1.000000\n" is 32 bytes: 200 give 6400, which spills
    // past the buffer, while 2 give 64, which reach the sink only at the flush.
    CsvWriter csv(std::make_unique<FailingWriter>(10), exit.Fn());
    std::vector<std::pair<system_clock::time_point, double>> points(c.points, {system_clock::time_point{}, 1.0});
    csv.ToCsv(RequestOf(points));
    // Exactly one exit(1) per failed request, whichever step failed.
    EXPECT_EQ(exit.statuses, std::vector<int>{1});
    EXPECT_THAT(log.Text(), HasSubstr(c.want_log));
    // The error sticks: the writer never pretends a later write worked.
    EXPECT_THAT(csv.Flush(), HasError(HasSubstr("no space left on device")));
  }
}

TEST(CsvWriterTest, OverlappingRequestsStayTogether) {
  auto* sink = new testing::CaptureWriter;
  ExitRecorder exit;
  CsvWriter csv(std::unique_ptr<platform::Writer>(sink), exit.Fn());
  // 300 records of 32 bytes make 9600 bytes per request, so each request spills its buffer mid-way
  // while the other thread is also writing.
  std::vector<std::pair<system_clock::time_point, double>> points(300, {system_clock::time_point{}, 1.0});
  {
    // Both jthreads join at the end of this block, so the text is complete when read below.
    std::jthread a([&] { csv.ToCsv(RequestOf(points, "A")); });
    std::jthread b([&] { csv.ToCsv(RequestOf(points, "B")); });
  }
  const std::string text = sink->Text();
  const std::string a_line = "1970-01-01T00:00:00Z,A,1.000000\n";
  const std::string b_line = "1970-01-01T00:00:00Z,B,1.000000\n";
  std::string a_block, b_block;
  for (int i = 0; i < 300; ++i) a_block += a_line, b_block += b_line;
  // Either order is accepted, but no line of one request may fall between lines of the other.
  EXPECT_TRUE(text == a_block + b_block || text == b_block + a_block);
}

// Fields with a comma, quote, newline or leading space are quoted, and inner quotes are doubled;
// empty and plain fields pass through unchanged.
TEST(CsvWriterTest, FieldQuoting) {
  const struct {
    const char* field;
    const char* want;
  } kCases[] = {
      {"CpuUtilization", "CpuUtilization"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {" lead", "\" lead\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.field);
    std::string out;
    AppendCsvField(out, c.field);
    EXPECT_EQ(out, c.want);
  }
}

// -csv is accepted only together with -cli and a non-empty logDir; omitting -csv is always
// accepted.
TEST(CsvOptionTest, RefusedWhereNoFileCanBeOpened) {
  const struct {
    bool cli, csv;
    const char* log_dir;
    const char* want_error;  // Null: accepted.
  } kCases[] = {
      {false, false, "", nullptr},
      {true, false, "", nullptr},
      {true, true, "/var/log/senlo", nullptr},
      {false, true, "/var/log/senlo", "-csv works only with -cli"},
      {true, true, "", "-csv needs logDir in config.yml"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.cli << c.csv << c.log_dir);
    if (c.want_error == nullptr) {
      EXPECT_THAT(CheckCsvOption(c.cli, c.csv, c.log_dir), IsOk());
    } else {
      EXPECT_THAT(CheckCsvOption(c.cli, c.csv, c.log_dir), HasError(HasSubstr(c.want_error)));
    }
  }
}

TEST(OpenCsvWriterTest, CreatesOrTruncatesMonitoringTxt) {
  testing::TempDir dir;
  dir.WriteFile("monitoring.txt", "old content that must go\n");
  // Fixing the umask at 022 makes the 0644 mode check deterministic; the old mask is restored
  // right after opening.
  const mode_t old_mask = ::umask(022);
  ExitRecorder exit;
  auto csv = OpenCsvWriter(dir.path().string(), exit.Fn());
  ::umask(old_mask);
  ASSERT_NE(csv, nullptr);
  // Opening truncates the old content before anything is written.
  EXPECT_EQ(testing::ReadFileOrEmpty(dir.path() / "monitoring.txt"), "");
  csv->ToCsv(RequestOf({{sys_days{2024y / 5 / 1}, 2.5}}, "MemoryUtilization"));
  // The record is already in the file, since ToCsv flushes at the end of each request.
  EXPECT_EQ(testing::ReadFileOrEmpty(dir.path() / "monitoring.txt"),
            "2024-05-01T00:00:00Z,MemoryUtilization,2.500000\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "monitoring.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(exit.statuses.empty());
}

TEST(OpenCsvWriterTest, EmptyLogDirOpensNothing) {
  ExitRecorder exit;
  // An empty logDir yields null without calling exit, unlike a directory that cannot be opened.
  EXPECT_EQ(OpenCsvWriter("", exit.Fn()), nullptr);
  EXPECT_TRUE(exit.statuses.empty());
}

TEST(OpenCsvWriterTest, UncreatableFileExitsWithOne) {
  CapturedLog log;
  testing::TempDir dir;
  ExitRecorder exit;
  // The missing directory is not created, so opening the file fails, exit(1) is requested and the
  // open error is logged.
  EXPECT_EQ(OpenCsvWriter((dir.path() / "missing").string(), exit.Fn()), nullptr);
  EXPECT_EQ(exit.statuses, std::vector<int>{1});
  EXPECT_THAT(log.Text(), HasSubstr("failed creating file: open " + (dir.path() / "missing").string() +
                                    "/monitoring.txt: no such file or directory"));
}

}  // namespace
}  // namespace senlo::plugin::telemetry
