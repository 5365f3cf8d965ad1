#pragma once

// The command-line settings of one run, parsed once at start-up and read-only afterwards.
//
//   std::expected<RunOptions, int> options = ParseFlags(argv[0], args, platform::StderrWriter());
//   if (!options) return options.error();  // The exit status: 2 for an error, 0 for -help.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "platform/writer.h"

namespace senlo::plugin::options {

struct RunOptions {
  bool cli = false;             // -cli: start at once and stop on Ctrl+C instead of serving the host.
  bool debug = false;           // -debug: write the debug log lines.
  bool dev = false;             // -dev: development run; posts are logged, not sent.
  bool csv = false;             // -csv: write batches to the CSV file instead of posting them.
  std::string kiv_config;       // -kiv-config: client-library configuration file for credentials.
  std::string agent_config;     // -agent-config: config.yml tried first.
  std::string metadata_config;  // -metadata-config: instance metadata read from this JSON file.
  std::string log_file;         // -log-file: the log file; wins over logDir.
};

// Parses `args` (the arguments after the program name). Each flag takes one or two dashes; a
// text flag its value as the next argument or after "="; a bool flag stands alone or takes
// "=true" or "=false". Parsing stops at "--" and at the first argument that is not a flag; the
// rest is ignored.
//
// On an unknown flag or a malformed value, writes a line naming the problem and the usage list to
// `err` and returns status 2; on -h or -help, writes the usage list and returns status 0.
// `program` heads the usage list ("Usage of <program>:").
[[nodiscard]] std::expected<RunOptions, int> ParseFlags(std::string_view program, std::span<const std::string> args,
                                                        platform::Writer& err);

// The usage list: the heading, then each flag in name order with its help text indented below.
std::string Usage(std::string_view program);

}  // namespace senlo::plugin::options
