#pragma once

// Reference vectors of tests/fixtures/formats.json, one section at a time.

#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace senlo::gofmt {

const nlohmann::json& Vectors(std::string_view section);

}  // namespace senlo::gofmt
