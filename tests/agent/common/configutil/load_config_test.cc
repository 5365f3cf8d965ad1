/*
 * Tests LoadConfig, which reads a YAML file and passes a Decoder to a callback that binds keys to
 * scalar fields, nested records and lists. Load binds every field of Record, so each test can
 * check what was written, what was left alone and what error text came back. The cases cover
 * scalar spellings, null versus absent keys, per-line type errors that still keep good keys,
 * unreadable paths, and size and nesting limits.
 */
#include "agent/common/configutil/load_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

namespace senlo::configutil {
namespace {

using ::senlo::testing::HasError;
using ::senlo::testing::IsOk;
using ::testing::HasSubstr;

// The defaulted equality lets a whole vector of items be compared in one expectation.
struct Item {
  std::string name;
  double weight = 0;
  bool operator==(const Item&) const = default;
};

// The sentinel defaults show which fields a load left untouched: text "unset" and number -1.
struct Record {
  std::string text = "unset";
  int64_t number = -1;
  double real = -1;
  bool flag = false;
  std::string inner;
  std::vector<Item> items;
};

// Keys the callback does not bind, such as "ignored" and nested "other", are skipped without
// error.
Result<void> Load(const std::filesystem::path& path, Record& record) {
  return LoadConfig(path, [&](Decoder& d) {
    d.Field("text", record.text);
    d.Field("number", record.number);
    d.Field("real", record.real);
    d.Field("flag", record.flag);
    d.Record("nested", [&](Decoder& n) { n.Field("inner", record.inner); });
    // Each list element starts from a default Item, so a missing key keeps its zero. That is why
    // item "b" ends with weight 0.
    d.List("items", record.items, [](Decoder& i, Item& item) {
      i.Field("name", item.name);
      i.Field("weight", item.weight);
    });
  });
}

TEST(LoadConfigTest, DecodesEveryKindOfField) {
  senlo::testing::TempDir dir;
  const auto path = dir.WriteFile("c.yml", R"(
text: hello world
number: 42
real: 2.5
flag: true
ignored: [1, 2, 3]
nested:
  inner: deep
  other: 1
items:
  - name: a
    weight: 1
  - name: b
)");
  Record record;
  ASSERT_THAT(Load(path, record), IsOk());
  EXPECT_EQ(record.text, "hello world");
  EXPECT_EQ(record.number, 42);
  EXPECT_EQ(record.real, 2.5);
  EXPECT_TRUE(record.flag);
  EXPECT_EQ(record.inner, "deep");
  EXPECT_EQ(record.items, (std::vector<Item>{{"a", 1}, {"b", 0}}));
}

TEST(LoadConfigTest, ScalarForms) {
  const struct {
    std::string yaml;
    std::string text;
    int64_t number;
    bool flag;
  } kCases[] = {
      {"text: 30\nnumber: 0x1F\nflag: yes", "30", 31, true},
      {"text: \"quoted: text\"\nnumber: -7\nflag: false", "quoted: text", -7, false},
      {"text: ~\nnumber: ~\nflag: ~", "", 0, false},  // Null resets to the zero value.
      {"text:\nnumber: +3", "", 3, true},             // An absent key is left alone.
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.yaml);
    senlo::testing::TempDir dir;
    Record record;
    // Starts true so a case can tell a null flag, which is reset to false, from an absent one,
    // which is kept true. In the last case, "text:" with no value counts as null and gives "".
    record.flag = true;
    ASSERT_THAT(Load(dir.WriteFile("c.yml", c.yaml), record), IsOk());
    EXPECT_EQ(record.text, c.text);
    EXPECT_EQ(record.number, c.number);
    EXPECT_EQ(record.flag, c.flag);
  }
}

// Empty or comment-only files fail with EOF instead of loading nothing. A top-level scalar or
// sequence is refused as not a mapping. A quoted "12" stays a string and is not taken as an int.
// Long scalars are shortened in the message, as in `just a ...`.
TEST(LoadConfigTest, FailuresNameTheProblem) {
  const struct {
    std::string yaml;
    std::string error;
  } kCases[] = {
      {"", "EOF"},
      {"# only a comment\n", "EOF"},
      {"text: [unclosed\n", "yaml: line"},
      {"\t- : :\n{]", "yaml: line"},
      {"just a scalar", "cannot unmarshal !!str `just a ...` into a mapping"},
      {"- a\n- b\n", "cannot unmarshal !!seq into a mapping"},
      {"number: abc", "line 1: cannot unmarshal !!str `abc` into int"},
      {"number: 1.5", "cannot unmarshal !!float `1.5` into int"},
      {"number: \"12\"", "cannot unmarshal !!str `12` into int"},
      {"real: fast", "cannot unmarshal !!str `fast` into float64"},
      {"flag: maybe", "cannot unmarshal !!str `maybe` into bool"},
      {"text: {a: 1}", "line 1: cannot unmarshal !!map into string"},
      {"nested: 5", "cannot unmarshal !!int `5` into a mapping"},
      {"items: word", "cannot unmarshal !!str `word` into a list"},
      {"items: [3]", "cannot unmarshal !!int `3` into a mapping"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.yaml);
    senlo::testing::TempDir dir;
    Record record;
    EXPECT_THAT(Load(dir.WriteFile("c.yml", c.yaml), record), HasError(HasSubstr(c.error)));
  }
}

// Type errors are gathered into one message with a line per bad key, and loading goes on. text,
// real and inner are written, while number keeps -1.
TEST(LoadConfigTest, WrongTypeFailsButGoodKeysAreKept) {
  senlo::testing::TempDir dir;
  Record record;
  auto loaded =
      Load(dir.WriteFile("c.yml", "text: before\nnumber: many\nreal: 1.25\nflag: sure\nnested: {inner: x}\n"), record);
  EXPECT_THAT(loaded, HasError(HasSubstr("yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `many` into int\n"
                                         "  line 4: cannot unmarshal !!str `sure` into bool")));
  EXPECT_EQ(record.text, "before");
  EXPECT_EQ(record.number, -1);  // Left as it was.
  EXPECT_EQ(record.real, 1.25);
  EXPECT_EQ(record.inner, "x");
}

// Failing to open or read the file is reported before any key is bound, so the record keeps its
// "unset" text.
TEST(LoadConfigTest, UnreadableFiles) {
  senlo::testing::TempDir dir;
  Record record;
  const std::string missing = (dir.path() / "missing.yml").string();
  EXPECT_THAT(Load(missing, record), HasError("open " + missing + ": no such file or directory"));
  EXPECT_THAT(Load(dir.path(), record), HasError(HasSubstr("read " + dir.path().string() + ": is a directory")));
  EXPECT_EQ(record.text, "unset");
}

// The huge case is kMaxConfigBytes of x plus the six bytes of "text: ", just over the size limit.
// The other inputs are unterminated, yet they fail on depth rather than syntax, so the depth check
// fires before the end of input is reached.
TEST(LoadConfigTest, HostileDocumentsAreRefusedQuickly) {
  const struct {
    std::string name;
    std::string yaml;
    std::string error;
  } kCases[] = {
      {"huge", "text: " + std::string(kMaxConfigBytes, 'x'), "file is larger than 1048576 bytes"},
      {"deep flow", std::string(200000, '['), "nested deeper than 64 levels"},
      {"deep block",
       [] {
         std::string s;
         for (int i = 0; i < 100000; ++i) s += "- ";
         return s + "x\n";
       }(),
       "nested deeper than 64 levels"},
      {"deep maps",
       [] {
         std::string s;
         for (int i = 0; i < 50000; ++i) s += "{a: ";
         return s;
       }(),
       "nested deeper than 64 levels"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    senlo::testing::TempDir dir;
    Record record;
    EXPECT_THAT(Load(dir.WriteFile("c.yml", c.yaml), record), HasError(HasSubstr(c.error)));
  }
}

// Together with the top-level mapping, kMaxConfigDepth - 1 nested lists reach the limit without
// passing it. The load therefore succeeds even though the key is ignored.
TEST(LoadConfigTest, NestingWithinTheLimitLoads) {
  std::string yaml = "text: ok\nignored: ";
  for (int i = 0; i < kMaxConfigDepth - 1; ++i) yaml += "[";
  for (int i = 0; i < kMaxConfigDepth - 1; ++i) yaml += "]";
  senlo::testing::TempDir dir;
  Record record;
  ASSERT_THAT(Load(dir.WriteFile("c.yml", yaml), record), IsOk());
  EXPECT_EQ(record.text, "ok");
}

}  // namespace
}  // namespace senlo::configutil
