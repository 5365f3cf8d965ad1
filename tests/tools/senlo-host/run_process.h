#pragma once

// Runs a program to its end with the given extra environment, collecting its output.

#include <string>
#include <utility>
#include <vector>

namespace senlo::testing {

struct ProcessResult {
  int exit_code = -1;  // -1 when ended by a signal.
  std::string out;
  std::string err;
};

using EnvSettings = std::vector<std::pair<std::string, std::string>>;

// `env` replaces or adds variables of our environment; names in `unset` are removed.
ProcessResult RunProcess(const std::vector<std::string>& argv, const EnvSettings& env,
                         const std::vector<std::string>& unset = {});

}  // namespace senlo::testing
