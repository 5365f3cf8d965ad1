/*
 * Parses the command line against a fixed table that maps each flag name to a bool or text member
 * of RunOptions. ParseOne handles one argument and tells ParseFlags whether to go on, stop or show
 * help, and Usage renders the same table.
 */
#include "plugins/senlo/options/run_options.h"

#include <array>
#include <optional>
#include <variant>

namespace senlo::plugin::options {
namespace {

struct FlagDef {
  std::string_view name;
  std::string_view help;
  // The member the flag writes; which alternative it holds also decides whether the flag takes a
  // value.
  std::variant<bool RunOptions::*, std::string RunOptions::*> field;
};

// In name order, as the usage list shows them.
constexpr std::array<FlagDef, 8> kFlags = {{
    {"agent-config", "agent config yml file", &RunOptions::agent_config},
    {"cli", "run the monitoring in cli mode", &RunOptions::cli},
    {"csv", "log to csv", &RunOptions::csv},
    {"debug", "enable debug logging", &RunOptions::debug},
    {"dev", "enable dev runs", &RunOptions::dev},
    {"kiv-config", "kiv config file", &RunOptions::kiv_config},
    {"log-file", "provide a path to a log file", &RunOptions::log_file},
    {"metadata-config", "metadata config json file", &RunOptions::metadata_config},
}};

// A linear search for an exact, case-sensitive name match.
const FlagDef* Find(std::string_view name) {
  for (const FlagDef& flag : kFlags) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

enum class Step { kNext, kStop, kHelp };

struct Failure {
  std::string message;
};

// Parses the flag at args[i], advancing i past what it used.
std::expected<Step, Failure> ParseOne(std::span<const std::string> args, size_t& i, RunOptions& options) {
  const std::string& arg = args[i];
  // A lone "-" or an argument without a leading dash ends the flags and is not consumed.
  if (arg.size() < 2 || arg[0] != '-') return Step::kStop;
  size_t dashes = 1;
  if (arg[1] == '-') {
    dashes = 2;
    if (arg.size() == 2) {
      ++i;
      return Step::kStop;  // "--" ends the flags.
    }
  }
  std::string_view name = std::string_view(arg).substr(dashes);
  // Rejects three or more dashes and an empty name before "=", as in "---x" or "-=x".
  if (name.empty() || name[0] == '-' || name[0] == '=') return std::unexpected(Failure{"bad flag syntax: " + arg});
  ++i;

  std::optional<std::string_view> value;
  // Splits at the first "=": "--agent-config=a=b.yml" gives the name agent-config and the value
  // a=b.yml.
  if (const size_t eq = name.find('='); eq != std::string_view::npos) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
  }
  const FlagDef* flag = Find(name);
  if (flag == nullptr) {
    // Help is checked only after the table misses, and any value is ignored, so "-help=x" still
    // shows the usage.
    if (name == "help" || name == "h") return Step::kHelp;
    return std::unexpected(Failure{"flag provided but not defined: -" + std::string(name)});
  }

  if (auto* field = std::get_if<bool RunOptions::*>(&flag->field)) {
    // A bool flag never takes the next argument: "-cli false" sets cli, and then "false" stops the
    // parse.
    if (!value || *value == "true") {
      options.*(*field) = true;
    } else if (*value == "false") {
      options.*(*field) = false;
    } else {
      return std::unexpected(Failure{"invalid boolean value \"" + std::string(*value) + "\" for -" + std::string(name) +
                                     ": want true or false"});
    }
    return Step::kNext;
  }
  if (!value) {
    // A text flag without "=" takes the next argument whatever it looks like, so "-log-file
    // -debug" makes "-debug" the path.
    if (i >= args.size()) return std::unexpected(Failure{"flag needs an argument: -" + std::string(name)});
    value = args[i++];
  }
  options.*std::get<std::string RunOptions::*>(flag->field) = std::string(*value);
  return Step::kNext;
}

}  // namespace

std::string Usage(std::string_view program) {
  std::string out = "Usage of " + std::string(program) + ":\n";
  for (const FlagDef& flag : kFlags) {
    out += "  -" + std::string(flag.name);
    // Only text flags get the " string" marker, which matches the flags ParseOne expects a value
    // for.
    if (std::holds_alternative<std::string RunOptions::*>(flag.field)) out += " string";
    out += "\n    \t" + std::string(flag.help) + "\n";
  }
  return out;
}

std::expected<RunOptions, int> ParseFlags(std::string_view program, std::span<const std::string> args,
                                          platform::Writer& err) {
  RunOptions options;
  size_t i = 0;
  while (i < args.size()) {
    std::expected<Step, Failure> step = ParseOne(args, i, options);
    if (!step) {
      (void)err.Write(step.error().message + "\n" + Usage(program));
      // Status 2 for any parse failure; the help case below returns 0, so the caller exits without
      // running.
      return std::unexpected(2);
    }
    if (*step == Step::kHelp) {
      (void)err.Write(Usage(program));
      return std::unexpected(0);
    }
    if (*step == Step::kStop) break;
  }
  return options;
}

}  // namespace senlo::plugin::options
