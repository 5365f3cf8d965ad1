/*
 * Checks FloatV and AppendJsonFloat against the "json_float64" vectors, and checks the special
 * values and FloatFixed's rounding.
 */
#include "platform/gofmt/float.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <nlohmann/json.hpp>

#include "tests/platform/gofmt/vectors.h"

namespace senlo::gofmt {
namespace {

TEST(FloatTest, ReferenceVectors) {
  for (const auto& c : Vectors("json_float64")) {
    const std::string bits = c["bits"];
    SCOPED_TRACE(bits);
    // The vector gives the double as a hex bit pattern, so each value is rebuilt exactly, with no
    // decimal parse in between.
    const double value = std::bit_cast<double>(std::stoull(bits, nullptr, 16));
    EXPECT_EQ(FloatV(value), c["v_text"].get<std::string>());
    std::string json;
    // AppendJsonFloat appends, so json is declared fresh and empty for each vector.
    AppendJsonFloat(json, value);
    EXPECT_EQ(json, c["json"].get<std::string>());
  }
}

TEST(FloatTest, SpecialValuesAndFixedPrecision) {
  EXPECT_EQ(FloatV(NAN), "NaN");
  EXPECT_EQ(FloatV(INFINITY), "+Inf");
  EXPECT_EQ(FloatV(-INFINITY), "-Inf");
  EXPECT_EQ(FloatFixed(12.345, 2), "12.35");  // 12.345 is just above the midpoint in binary.
  EXPECT_EQ(FloatFixed(0.125, 2), "0.12");    // Exact midpoint rounds to even.
  EXPECT_EQ(FloatFixed(75, 1), "75.0");
}

}  // namespace
}  // namespace senlo::gofmt
