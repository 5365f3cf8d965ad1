/*
 * Exercises RotatingFile end to end in a temporary directory driven by a fake clock. It covers
 * size-triggered rotation, gzip compression of backups, count and age retention, and the modes of
 * created directories and files. It also covers errors on oversize writes and unusable paths, and
 * whole lines under concurrent writers. Tests that depend on background maintenance call
 * WaitForMaintenanceForTest before inspecting the directory. They then read results through
 * ListBackups, Gunzip and ModeOf.
 */
#include "platform/rotatelog/rotating_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "platform/rotatelog/backups.h"
#include "tests/testing/fake_clock.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/threads.h"

namespace senlo::rotatelog {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using ::testing::Eq;
using testing::HasError;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::IsOk;
using testing::IsOkAndHolds;
using testing::ReadFileOrEmpty;

// Reads 64 KiB chunks until gzread returns 0 at the end or a negative value on error. An
// unopenable file yields a marker string no test expects, so the comparison fails instead of
// crashing.
std::string Gunzip(const fs::path& path) {
  gzFile gz = ::gzopen(path.c_str(), "rb");
  if (gz == nullptr) return "<cannot open>";
  std::string text;
  char buffer[64 * 1024];
  int n;
  while ((n = ::gzread(gz, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
  ::gzclose(gz);
  return text;
}

// Keeps only the permission bits, since 07777 masks out the file type. A failed stat gives 0,
// which never matches an expected mode.
mode_t ModeOf(const fs::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Bare file names in ListBackups' order, so tests can compare against literal names.
std::vector<std::string> BackupNames(const fs::path& live) {
  std::vector<std::string> names;
  for (const Backup& backup : ListBackups(live.string())) names.push_back(fs::path(backup.path).filename().string());
  return names;
}

class RotatingFileTest : public ::testing::Test {
 protected:
  // The umask is fixed so that the modes checked in CreatesDirectoriesAndFileWithTheirModes do not
  // depend on the umask the test runner inherited.
  void SetUp() override {
    ::umask(022);
    clock_.Advance(milliseconds(123));  // 2024-05-01T12:30:05.123Z
  }
  fs::path Live() const { return dir_.path() / "monitoring.log"; }

  testing::TempDir dir_;
  testing::FakeClock clock_;
};

// The live file already holds kDefaultMaxSize bytes, so even a 6-byte write passes the limit and
// rotates first. The backup name must be in UTC although TZ is nine hours ahead. TZ is reset at
// the end so later tests in the same process see UTC.
TEST_F(RotatingFileTest, FullFileIsRotatedBeforeFirstLineAndCompressed) {
  // Backup names are in UTC whatever the local zone.
  ::setenv("TZ", "JST-9", 1);
  ::tzset();
  const std::string old_content(kDefaultMaxSize, 'o');
  dir_.WriteFile("monitoring.log", old_content);
  RotatingFile file({.filename = Live().string()}, clock_);

  EXPECT_THAT(file.Write("first\n"), IsOkAndHolds(6u));
  file.WaitForMaintenanceForTest();

  EXPECT_EQ(ReadFileOrEmpty(Live()), "first\n");
  EXPECT_THAT(BackupNames(Live()), ::testing::ElementsAre("monitoring-2024-05-01T12-30-05.123.log.gz"));
  EXPECT_EQ(Gunzip(dir_.path() / "monitoring-2024-05-01T12-30-05.123.log.gz"), old_content);
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}

// Rotations are rare: no thread waits for them. The one that maintains the backups (after the
// first open, which tidies what earlier runs left, and after each rotation) ends when it is done.
TEST_F(RotatingFileTest, HoldsAThreadOnlyWhileMaintainingBackups) {
  // A first thread makes a sanitizer's runtime start its own; counted from after it.
  std::thread([] {}).join();
  // Baseline thread count; every later check compares against it.
  const size_t threads = testing::ThreadCount();
  // Maintenance done means its thread is returning: it is gone within moments.
  auto threads_at_rest = [&] {
    // Polls for up to ten seconds, then returns the count as it stands. A thread that never ends
    // shows as a mismatch instead of a hang.
    const auto deadline = steady_clock::now() + seconds(10);
    while (testing::ThreadCount() != threads && steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    return testing::ThreadCount();
  };
  // With max_size 8, the first 6-byte write fits and only opens the file and tidies. Each later
  // 8-byte line would bring the file past 8, so it rotates first.
  RotatingFile file({.filename = Live().string(), .max_size = 8}, clock_);
  // Construction alone must not start a thread.
  EXPECT_EQ(testing::ThreadCount(), threads);
  ASSERT_THAT(file.Write("12345\n"), IsOk());
  file.WaitForMaintenanceForTest();
  EXPECT_EQ(threads_at_rest(), threads);

  for (int i = 0; i < 3; ++i) {
    ASSERT_THAT(file.Write("rotates\n"), IsOk());
    file.WaitForMaintenanceForTest();
    EXPECT_EQ(threads_at_rest(), threads);
    // A new second per rotation keeps the three backup names distinct.
    clock_.Advance(seconds(1));
  }
  EXPECT_EQ(BackupNames(Live()).size(), 3u);
  EXPECT_THAT(BackupNames(Live()), ::testing::Each(::testing::EndsWith(".gz")));
}

TEST_F(RotatingFileTest, WriteThatWouldPassLimitRotatesFirst) {
  // Without compression the backup can be read back as plain text.
  RotatingFile file({.filename = Live().string(), .max_size = 10, .compression = Compression::kNone}, clock_);
  EXPECT_THAT(file.Write("12345"), IsOk());
  EXPECT_THAT(file.Write("67890"), IsOk());  // Exactly at the limit: no rotation.
  EXPECT_THAT(BackupNames(Live()), IsEmpty());
  // 10 + 1 > 10, so the file rotates first and the backup keeps the first ten bytes whole.
  EXPECT_THAT(file.Write("x"), IsOk());
  file.WaitForMaintenanceForTest();
  EXPECT_EQ(ReadFileOrEmpty(Live()), "x");
  EXPECT_EQ(ReadFileOrEmpty(dir_.path() / "monitoring-2024-05-01T12-30-05.123.log"), "1234567890");
}

TEST_F(RotatingFileTest, KeepsThreeNewestBackupsAfterFourthRotation) {
  RotatingFile file({.filename = Live().string(), .max_size = 8}, clock_);
  for (int i = 0; i < 5; ++i) {
    ASSERT_THAT(file.Write("line " + std::to_string(i) + "\n"), IsOk());
    file.WaitForMaintenanceForTest();
    clock_.Advance(seconds(1));
  }
  // Five files written: the live one and four rotated away, of which the oldest is gone.
  EXPECT_THAT(BackupNames(Live()), ::testing::ElementsAre("monitoring-2024-05-01T12-30-09.123.log.gz",
                                                          "monitoring-2024-05-01T12-30-08.123.log.gz",
                                                          "monitoring-2024-05-01T12-30-07.123.log.gz"));
  EXPECT_EQ(Gunzip(dir_.path() / "monitoring-2024-05-01T12-30-07.123.log.gz"), "line 1\n");
  EXPECT_EQ(ReadFileOrEmpty(Live()), "line 4\n");
}

TEST_F(RotatingFileTest, RemovesBackupsOlderThanMaxAge) {
  // The names sit one millisecond either side of the 31-day limit, measured from the fixture's
  // clock. They check both sides of the boundary.
  dir_.WriteFile("monitoring-2024-03-31T12-30-05.122.log.gz", "old");  // 31 days and 1 ms old
  dir_.WriteFile("monitoring-2024-03-20T00-00-00.000.log", "older");
  dir_.WriteFile("monitoring-2024-03-31T12-30-05.124.log", "young");  // 1 ms short of 31 days
  dir_.WriteFile("monitoring-notatime.log", "unrelated");
  RotatingFile file({.filename = Live().string()}, clock_);

  ASSERT_THAT(file.Write("line\n"), IsOk());  // Opening the file tidies old backups.
  file.WaitForMaintenanceForTest();

  // The young uncompressed backup is compressed during maintenance. The two old ones are gone, and
  // the name with no time is left alone.
  EXPECT_THAT(BackupNames(Live()), ::testing::ElementsAre("monitoring-2024-03-31T12-30-05.124.log.gz"));
  EXPECT_EQ(Gunzip(dir_.path() / "monitoring-2024-03-31T12-30-05.124.log.gz"), "young");
  EXPECT_EQ(ReadFileOrEmpty(dir_.path() / "monitoring-notatime.log"), "unrelated");
}

TEST_F(RotatingFileTest, CreatesDirectoriesAndFileWithTheirModes) {
  const fs::path live = dir_.path() / "a" / "b" / "monitoring.log";
  RotatingFile file({.filename = live.string()}, clock_);
  EXPECT_FALSE(fs::exists(live.parent_path()));  // Nothing happens before the first write.
  ASSERT_THAT(file.Write("line\n"), IsOk());
  // Each created directory must be 0744 and the file 0644 under the fixture's umask.
  EXPECT_EQ(ModeOf(dir_.path() / "a"), 0744u);
  EXPECT_EQ(ModeOf(dir_.path() / "a" / "b"), 0744u);
  EXPECT_EQ(ModeOf(live), 0644u);
}

// The existing 5-byte file plus 5 more bytes passes max_size 8, so the first write rotates. The
// new live file and the compressed backup must both keep the chosen mode. That includes 0666,
// which a plain create under umask 022 would narrow.
TEST_F(RotatingFileTest, RotationKeepsTheFileMode) {
  for (const mode_t mode : {mode_t{0600}, mode_t{0666}}) {
    SCOPED_TRACE(mode);
    // A fresh directory per mode, since both iterations rotate at the same clock time and would
    // produce the same backup name.
    testing::TempDir dir;
    const fs::path live = dir.path() / "monitoring.log";
    dir.WriteFile("monitoring.log", "12345");
    ASSERT_EQ(::chmod(live.c_str(), mode), 0);
    RotatingFile file({.filename = live.string(), .max_size = 8}, clock_);
    ASSERT_THAT(file.Write("67890"), IsOk());
    file.WaitForMaintenanceForTest();
    EXPECT_EQ(ReadFileOrEmpty(live), "67890");
    EXPECT_EQ(ModeOf(live), mode);
    EXPECT_EQ(ModeOf(dir.path() / "monitoring-2024-05-01T12-30-05.123.log.gz"), mode);
  }
}

TEST_F(RotatingFileTest, RefusesWriteLargerThanMaxSize) {
  // The error message gives the limit as 5242880, one byte below the refused length. The refusal
  // creates no file, and a write of exactly the limit succeeds.
  RotatingFile file({.filename = Live().string()}, clock_);
  EXPECT_THAT(file.Write(std::string(kDefaultMaxSize + 1, 'x')),
              HasError(Eq("write length 5242881 exceeds maximum file size 5242880")));
  EXPECT_FALSE(fs::exists(Live()));
  EXPECT_THAT(file.Write(std::string(kDefaultMaxSize, 'x')), IsOkAndHolds(static_cast<size_t>(kDefaultMaxSize)));
}

// Close does not end the object: the next write reopens the same path and appends, without
// rotating.
TEST_F(RotatingFileTest, WriteAfterCloseAppendsToSameFile) {
  RotatingFile file({.filename = Live().string()}, clock_);
  ASSERT_THAT(file.Write("before\n"), IsOk());
  ASSERT_THAT(file.Close(), IsOk());
  ASSERT_THAT(file.Write("after\n"), IsOk());
  file.WaitForMaintenanceForTest();
  EXPECT_EQ(ReadFileOrEmpty(Live()), "before\nafter\n");
  EXPECT_THAT(BackupNames(Live()), IsEmpty());
}

// Every write tries again and reports the path with the system's reason. Close succeeds because
// nothing was ever opened.
TEST_F(RotatingFileTest, UnusablePathFailsEachWrite) {
  dir_.WriteFile("not-a-dir", "x");
  RotatingFile file({.filename = (dir_.path() / "not-a-dir" / "monitoring.log").string()}, clock_);
  EXPECT_THAT(file.Write("lost\n"), HasError(HasSubstr("not-a-dir/monitoring.log: not a directory")));
  EXPECT_THAT(file.Write("lost too\n"), HasError(HasSubstr("not-a-dir/monitoring.log: not a directory")));
  ASSERT_THAT(file.Close(), IsOk());
}

// Zero backup and age limits must keep every backup, since the final count needs all 1200 lines.
TEST_F(RotatingFileTest, ConcurrentWritesStayWholeAcrossRotations) {
  RotatingFile file({.filename = Live().string(),
                     .max_size = 1000,
                     .max_backups = 0,
                     .max_age = hours(0),
                     .compression = Compression::kNone},
                    clock_);
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  {
    // The jthreads join when this block ends, so all writes are finished before any file is read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // "thread N " is 9 bytes plus 40 of one letter per thread, so each line is 50 bytes with
        // its newline and 20 fit in 1000.
        const std::string line = "thread " + std::to_string(t) + " " + std::string(40, 'a' + t) + "\n";
        for (int i = 0; i < kLines; ++i) {
          ASSERT_THAT(file.Write(line), IsOk());
          clock_.Advance(milliseconds(1));  // Distinct rotation times keep backup names apart.
        }
      });
    }
  }
  std::vector<fs::path> files = {Live()};
  for (const Backup& backup : ListBackups(Live().string())) files.emplace_back(backup.path);
  int lines = 0;
  for (const fs::path& path : files) {
    const std::string text = ReadFileOrEmpty(path);
    // No file, live or backup, may exceed max_size.
    EXPECT_LE(text.size(), 1000u);
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\n', at);
      ASSERT_NE(end, std::string::npos) << path;
      // Any other length or a mixed run of letters would mean two writes interleaved or one line
      // split across files.
      ASSERT_EQ(end - at, 49u) << text.substr(at, end - at);
      ASSERT_EQ(text.substr(at + 9, 40), std::string(40, text[at + 9]));
      at = end + 1;
      ++lines;
    }
  }
  // Every line must appear exactly once across all files, none lost at a rotation.
  EXPECT_EQ(lines, kThreads * kLines);
}

}  // namespace
}  // namespace senlo::rotatelog
