/*
 * Parses the fixture file once, on the first call, then hands out references to its sections.
 */
#include "tests/platform/gofmt/vectors.h"

#include <nlohmann/json.hpp>

#include "tests/testing/temp_dir.h"

namespace senlo::gofmt {

const nlohmann::json& Vectors(std::string_view section) {
  // The parsed object is never destroyed, so returned references stay valid until exit; a section
  // name not in the file makes at() throw.
  static const nlohmann::json* const all =
      new nlohmann::json(nlohmann::json::parse(testing::ReadFileOrEmpty(testing::FixturesDir() / "formats.json")));
  return all->at(std::string(section));
}

}  // namespace senlo::gofmt
