/*
 * Tests ParseFlags, which turns the arguments after the program name into RunOptions or an exit
 * status and writes any message to the given writer. One table lists argument lists that must
 * parse with nothing written. The other lists argument lists that must fail, each with its status
 * and the exact text written, which is a first line followed by the whole usage list. The local
 * operator== lets each case compare every RunOptions field at once.
 */
#include "plugins/senlo/options/run_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/testing/capture_writer.h"

namespace senlo::plugin::options {
namespace {

using ::senlo::testing::CaptureWriter;

// The usage text written after any error line and for help, naming the program by the path given
// to ParseFlags. Flags are in alphabetical order; a flag that takes a value shows its type, and
// its description follows on the next line.
constexpr std::string_view kUsage =
    "Usage of /opt/senlo:\n"
    "  -agent-config string\n"
    "    \tagent config yml file\n"
    "  -cli\n"
    "    \trun the monitoring in cli mode\n"
    "  -csv\n"
    "    \tlog to csv\n"
    "  -debug\n"
    "    \tenable debug logging\n"
    "  -dev\n"
    "    \tenable dev runs\n"
    "  -kiv-config string\n"
    "    \tkiv config file\n"
    "  -log-file string\n"
    "    \tprovide a path to a log file\n"
    "  -metadata-config string\n"
    "    \tmetadata config json file\n";

// Compares the eight RunOptions fields the cases set; a field left out here would go unchecked by
// every case.
bool operator==(const RunOptions& a, const RunOptions& b) {
  return a.cli == b.cli && a.debug == b.debug && a.dev == b.dev && a.csv == b.csv && a.kiv_config == b.kiv_config &&
         a.agent_config == b.agent_config && a.metadata_config == b.metadata_config && a.log_file == b.log_file;
}

// Fields a case leaves unset keep their RunOptions defaults, so {} means every bool false and
// every path empty. One and two dashes are alike, and strings take either -name=value or -name
// value. The last occurrence of a bool wins: "-cli" then "-cli=false" gives {}.
TEST(ParseFlagsTest, AcceptedForms) {
  const struct {
    std::vector<std::string> args;
    RunOptions want;
  } kCases[] = {
      {{}, {}},
      {{"-cli"}, {.cli = true}},
      {{"--cli", "--debug"}, {.cli = true, .debug = true}},
      {{"-dev=true", "-csv=false"}, {.dev = true}},
      {{"-cli", "-cli=false"}, {}},
      {{"-agent-config", "a.yml"}, {.agent_config = "a.yml"}},
      {{"--agent-config=b.yml"}, {.agent_config = "b.yml"}},
      {{"-log-file="}, {}},
      {{"-log-file", "-cli"}, {.log_file = "-cli"}},  // The next argument is the value, whatever it looks like.
      {{"-kiv-config=x=y", "-metadata-config", "m.json"}, {.kiv_config = "x=y", .metadata_config = "m.json"}},
      {{"-cli", "extra", "-debug"}, {.cli = true}},  // Stops at the first non-flag.
      {{"-cli", "--", "-debug"}, {.cli = true}},
      {{"-", "-cli"}, {}},                // A lone dash is not a flag.
      {{"-cli", "true"}, {.cli = true}},  // A bool takes no separate value: "true" ends the flags.
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CaptureWriter err;
    std::expected<RunOptions, int> got = ParseFlags("/opt/senlo", c.args, err);
    // ASSERT stops this case before *got is read when parsing failed, and prints what was written
    // to err.
    ASSERT_TRUE(got.has_value()) << err.Text();
    EXPECT_TRUE(*got == c.want);
    // A successful parse writes nothing, not even the usage.
    EXPECT_EQ(err.Text(), "");
  }
}

// Errors give status 2 and help gives status 0, and neither returns options. In the last case
// -help ends parsing before -nope is read, so the unknown flag is never reported.
TEST(ParseFlagsTest, ErrorsAndHelp) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string first_line;  // Empty: the usage list alone.
  } kCases[] = {
      {{"-nope"}, 2, "flag provided but not defined: -nope\n"},
      {{"--nope=1"}, 2, "flag provided but not defined: -nope\n"},
      {{"-cli=yes"}, 2, "invalid boolean value \"yes\" for -cli: want true or false\n"},
      {{"-debug="}, 2, "invalid boolean value \"\" for -debug: want true or false\n"},
      {{"-agent-config"}, 2, "flag needs an argument: -agent-config\n"},
      {{"---cli"}, 2, "bad flag syntax: ---cli\n"},
      {{"-=x"}, 2, "bad flag syntax: -=x\n"},
      {{"-cli", "-wat", "x"}, 2, "flag provided but not defined: -wat\n"},
      {{"-h"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"-cli", "-help", "-nope"}, 0, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CaptureWriter err;
    std::expected<RunOptions, int> got = ParseFlags("/opt/senlo", c.args, err);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.status);
    // Every failure writes the whole usage list, help included. An error puts its message first:
    // "-nope" writes "flag provided but not defined: -nope\n" and then kUsage.
    EXPECT_EQ(err.Text(), c.first_line + std::string(kUsage));
  }
}

}  // namespace
}  // namespace senlo::plugin::options
