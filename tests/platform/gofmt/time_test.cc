#include "platform/gofmt/time.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/platform/gofmt/vectors.h"

namespace senlo::gofmt {
namespace {

TEST(TimeTest, ReferenceVectors) {
  for (const auto& c : Vectors("time_rfc3339")) {
    const int64_t nanos = c["unix_nanos"];
    SCOPED_TRACE(nanos);
    const TimePoint t{std::chrono::nanoseconds(nanos)};
    EXPECT_EQ(FormatRFC3339Nano(t, std::chrono::seconds(c["offset_seconds"].get<int>())),
              c["rfc3339nano"].get<std::string>());
    EXPECT_EQ(FormatRFC3339UTCSeconds(t), c["utc_seconds"].get<std::string>());
  }
}

}  // namespace
}  // namespace senlo::gofmt
