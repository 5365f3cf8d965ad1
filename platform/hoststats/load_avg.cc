/*
 * Reads the three load averages from the first line of the proc `loadavg` file. Read wraps any
 * read or parse error with the file's path.
 */
#include "platform/hoststats/load_avg.h"

#include <optional>

#include "platform/hoststats/path.h"
#include "platform/hoststats/text.h"

namespace senlo::hoststats {

Result<LoadAvg> ParseLoadAvg(std::string_view text) {
  // Empty text becomes an empty line, which fails with "expected three load averages".
  Fields fields(Lines(text).Next().value_or(std::string_view()));
  double values[3];
  for (double& value : values) {
    const std::optional<std::string_view> field = fields.Next();
    if (!field) return Fail(Error("expected three load averages"));
    // Only the first three fields are read, and the rest of the line is ignored.
    Result<double> parsed = ParseNonNegativeDouble(*field);
    if (!parsed) return Fail(std::move(parsed.error()));
    value = *parsed;
  }
  return LoadAvg{.load1 = values[0], .load5 = values[1], .load15 = values[2]};
}

LoadAvgReader::LoadAvgReader(const platform::Env& env) : file_(ProcPath(env, {"loadavg"})) {}

Result<LoadAvg> LoadAvgReader::Read() {
  Result<std::string_view> text = file_.Read();
  if (!text) return Fail(std::move(text.error()));
  Result<LoadAvg> load = ParseLoadAvg(*text);
  if (!load) return Fail(Wrap(file_.Path(), std::move(load.error())));
  return load;
}

}  // namespace senlo::hoststats
