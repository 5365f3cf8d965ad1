/*
 * Tests the backup helpers on the fixed instant kWhen, so expected names and ages can be literal
 * strings. BackupName builds a timestamped backup path from a live log path. ListBackups finds
 * such names next to the live file and parses them back. SelectForRemoval splits a newest-first
 * list into kept and removed entries under count and age limits.
 */
#include "platform/rotatelog/backups.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/testing/temp_dir.h"

namespace senlo::rotatelog {
namespace {

using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::Field;

// 2024-05-01T12:30:05.123Z
const system_clock::time_point kWhen = system_clock::time_point(seconds(1714566605)) + milliseconds(123);

// Each case shows where the stamp lands: before the last dot of the file name, so "a.b.txt" splits
// at ".txt". A dot in a directory ("/logs.d") is ignored, and a name without an extension gets the
// stamp at its end. Colons of the time become dashes and the milliseconds follow a dot.
TEST(BackupNameTest, InsertsUtcTimeBeforeExtension) {
  const struct {
    const char* filename;
    const char* want;
  } kCases[] = {
      {"/var/log/monitoring.log", "/var/log/monitoring-2024-05-01T12-30-05.123.log"},
      {"monitoring.log", "monitoring-2024-05-01T12-30-05.123.log"},
      {"/logs.d/monitoring", "/logs.d/monitoring-2024-05-01T12-30-05.123"},
      {"/x/a.b.txt", "/x/a.b-2024-05-01T12-30-05.123.txt"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.filename);
    EXPECT_EQ(BackupName(c.filename, kWhen), c.want);
  }
}

// One live file, three valid backups and five decoys. The expected list checks that every decoy is
// rejected and that a ".gz" after the extension still counts. It also checks that order follows
// the parsed time, newest first, not the name.
TEST(ListBackupsTest, FindsOnlyWellFormedBackupsNewestFirst) {
  testing::TempDir dir;
  const std::string name = (dir.path() / "monitoring.log").string();
  for (const char* file : {
           "monitoring.log",                             // the live file
           "monitoring-2024-05-01T12-30-05.123.log",     // backup
           "monitoring-2024-05-02T00-00-00.000.log.gz",  // compressed backup
           "monitoring-2024-04-30T23-59-59.999.log",     // older backup
           "monitoring-2024-05-01T12-30-05.123.txt",     // other extension
           "monitoring-2024-13-01T12-30-05.123.log",     // no such month
           "monitoring-2024-05-01 12-30-05.123.log",     // wrong separator
           "monitoring-notatime.log",                    // not a time
           "other-2024-05-01T12-30-05.123.log",          // other prefix
       }) {
    dir.WriteFile(file, "x");
  }
  const std::vector<Backup> backups = ListBackups(name);
  EXPECT_THAT(backups,
              ElementsAre(Field(&Backup::path, (dir.path() / "monitoring-2024-05-02T00-00-00.000.log.gz").string()),
                          Field(&Backup::path, (dir.path() / "monitoring-2024-05-01T12-30-05.123.log").string()),
                          Field(&Backup::path, (dir.path() / "monitoring-2024-04-30T23-59-59.999.log").string())));
  // Guards the indexing below, which would run past the end if fewer than three came back.
  ASSERT_EQ(backups.size(), 3u);
  EXPECT_TRUE(backups[0].compressed);
  // The parsed time must equal kWhen to the millisecond, so a name round-trips through
  // BackupName's format.
  EXPECT_EQ(backups[1].rotated, kWhen);
}

TEST(SelectForRemovalTest, AppliesCountAndAge) {
  const auto at = [](int days_ago) { return kWhen - days(days_ago); };
  // A file and its compressed twin (an interrupted compression) count as one backup.
  const std::vector<Backup> backups = {
      {"/l/m-1.log", at(1), false},   {"/l/m-1.log.gz", at(1), true},   {"/l/m-2.log.gz", at(2), true},
      {"/l/m-3.log.gz", at(3), true}, {"/l/m-40.log.gz", at(40), true}, {"/l/m-41.log", at(41), false},
  };
  // Removals come out in the input's newest-first order. With max_backups = 2, the m-1 pair counts
  // once and m-2 is second, so m-3 onward go. In "both", the count limit of 1 keeps only the m-1
  // pair, while the 31-day limit alone would take just m-40 and m-41. An empty Retention removes
  // nothing.
  const struct {
    const char* name;
    Retention retention;
    std::vector<std::string> want_removed;
  } kCases[] = {
      {"three backups", {.max_backups = 3}, {"/l/m-40.log.gz", "/l/m-41.log"}},
      {"two backups", {.max_backups = 2}, {"/l/m-3.log.gz", "/l/m-40.log.gz", "/l/m-41.log"}},
      {"31 days", {.max_age = days(31)}, {"/l/m-40.log.gz", "/l/m-41.log"}},
      {"both",
       {.max_backups = 1, .max_age = days(31)},
       {"/l/m-2.log.gz", "/l/m-3.log.gz", "/l/m-40.log.gz", "/l/m-41.log"}},
      {"no limits", {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<Backup> keep;
    std::vector<Backup> remove;
    SelectForRemoval(backups, c.retention, kWhen, keep, remove);
    std::vector<std::string> removed;
    for (const Backup& b : remove) removed.push_back(b.path);
    EXPECT_EQ(removed, c.want_removed);
    // Every input lands in exactly one of the two outputs.
    EXPECT_EQ(keep.size() + remove.size(), backups.size());
  }
}

}  // namespace
}  // namespace senlo::rotatelog
