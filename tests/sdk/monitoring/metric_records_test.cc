/*
 * Tests how a PostMetricDataRequest becomes an HTTP request: its JSON body for each batch
 * atomicity value, for absent and empty fields, and its headers. Each case starts from the shared
 * sample request, changes one field, then builds the request through BodyOf or HTTPRequest on a
 * clock that never moves. The body and any marshalling error text can therefore be compared
 * exactly.
 */
#include "sdk/monitoring/metric_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sdk/monitoring/post_metric_data.h"
#include "tests/sdk/monitoring/monitoring_testing.h"
#include "tests/testing/fake_clock.h"
#include "tests/testing/matchers.h"

namespace senlo::monitoring {
namespace {

using ::senlo::testing::HasError;
using ::senlo::testing::IsOk;

// Never advancing, so every request built in this file is dated the same and the expected
// timestamps in the bodies stay fixed.
const ::senlo::testing::FakeClock kClock;  // 2024-05-01T12:30:05Z, still.

// The body the request would send, or its marshalling error.
Result<std::string> BodyOf(const PostMetricDataRequest& request) {
  // Method, path and the empty extra-header list are the same for every caller; only the body is
  // kept.
  Result<common::http::HttpRequest> http = request.HTTPRequest("POST", "/metrics", nullptr, {}, kClock);
  // A marshalling failure is passed on unchanged so that tests can match its exact text.
  if (!http) return std::unexpected(std::move(http.error()));
  return std::string(http->body.Bytes());
}

TEST(MetricRecordsTest, BatchAtomicity) {
  const struct {
    std::string value;
    bool valid;
    std::string want_body_start;
  } kCases[] = {
      {"", true, R"({"metricData":[)"},
      {"ATOMIC", true, R"({"batchAtomicity":"ATOMIC","metricData":[)"},
      {"atomic", true, R"({"batchAtomicity":"atomic","metricData":[)"},
      {"Non_Atomic", true, R"({"batchAtomicity":"Non_Atomic","metricData":[)"},
      {"PARTIAL", false, ""},
  };
  // Validation ignores case, but the body keeps the value exactly as given, so "atomic" is sent
  // lower-case. An empty value leaves batchAtomicity out of the body entirely.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    PostMetricDataRequest request = testing::SampleRequest();
    request.post_metric_data_details.batch_atomicity = c.value;
    // An unsupported value makes the whole build fail, so there is no body to check.
    if (!c.valid) {
      EXPECT_THAT(BodyOf(request), HasError("unsupported enum value for BatchAtomicity: PARTIAL. Supported values are: "
                                            "ATOMIC,NON_ATOMIC."));
      continue;
    }
    const Result<std::string> body = BodyOf(request);
    ASSERT_THAT(body, IsOk());
    EXPECT_THAT(*body, ::testing::StartsWith(c.want_body_start));
  }
  // The supported values come back in the same order the error message lists them.
  EXPECT_EQ(GetPostMetricDataDetailsBatchAtomicityEnumStringValues(),
            (std::vector<std::string>{"ATOMIC", "NON_ATOMIC"}));
  // The lookup ignores case and returns the canonical spelling, or nullopt for a value outside the
  // list.
  EXPECT_EQ(GetMappingPostMetricDataDetailsBatchAtomicityEnum("non_atomic"), "NON_ATOMIC");
  EXPECT_EQ(GetMappingPostMetricDataDetailsBatchAtomicityEnum("partial"), std::nullopt);
}

// Unset optional fields such as count are dropped, an unset datapoint value is written as null,
// and empty containers come out as {} or []. An absent dimensions map or metric list is a
// marshalling error whose text nests the field names from the outside in.
TEST(MetricRecordsTest, AbsentAndEmptyFields) {
  const struct {
    const char* name;
    std::function<void(PostMetricDataRequest&)> change;
    std::string want;  // A part of the body, or the whole error.
    bool want_error;
  } kCases[] = {
      {"no count", [](PostMetricDataRequest&) {},
       R"("datapoints":[{"timestamp":"2024-05-01T12:30:05.25Z","value":42.5}])", false},
      {"no value",
       [](PostMetricDataRequest& r) { (*(*r.post_metric_data_details.metric_data)[0].datapoints)[0].value.reset(); },
       R"({"timestamp":"2024-05-01T12:30:05.25Z","value":null})", false},
      {"count",
       [](PostMetricDataRequest& r) { (*(*r.post_metric_data_details.metric_data)[0].datapoints)[0].count = 3; },
       R"({"count":3,"timestamp")", false},
      {"empty dimensions",
       [](PostMetricDataRequest& r) { (*r.post_metric_data_details.metric_data)[0].dimensions->clear(); },
       R"("dimensions":{})", false},
      {"empty metric list", [](PostMetricDataRequest& r) { r.post_metric_data_details.metric_data->clear(); },
       R"({"metricData":[]})", false},
      {"absent dimensions",
       [](PostMetricDataRequest& r) { (*r.post_metric_data_details.metric_data)[0].dimensions.reset(); },
       "can not omit nil fields for field: MetricData, due to: can not omit nil fields for field: Dimensions, due to: "
       "can not omit nil fields, data was expected to be a not-nil map",
       true},
      {"absent metric list", [](PostMetricDataRequest& r) { r.post_metric_data_details.metric_data.reset(); },
       "can not omit nil fields for field: MetricData, due to: can not omit nil fields, data was expected to be a "
       "not-nil list",
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PostMetricDataRequest request = testing::SampleRequest();
    // Each change indexes the first metric and its first datapoint, so the sample request must
    // hold at least one of each.
    c.change(request);
    const Result<std::string> body = BodyOf(request);
    // For an error case `want` is the whole message; otherwise it need only appear somewhere in
    // the body.
    if (c.want_error) {
      EXPECT_THAT(body, HasError(c.want));
    } else {
      ASSERT_THAT(body, IsOk());
      EXPECT_THAT(*body, ::testing::HasSubstr(c.want));
    }
  }
}

// The request's vym_request_id and content_encoding become headers, and extra headers passed to
// HTTPRequest are merged in. Content-Length matches the marshalled body, and no retry token header
// appears when none was set.
TEST(MetricRecordsTest, RequestHeaders) {
  PostMetricDataRequest request = testing::SampleRequest();
  request.vym_request_id = "caller-id";
  request.content_encoding = "gzip";
  Result<common::http::HttpRequest> http =
      request.HTTPRequest("POST", "/metrics", nullptr, {{"vym-client-retries", "false"}}, kClock);
  ASSERT_THAT(http, IsOk());
  EXPECT_EQ(http->header.Get("vym-request-id"), "caller-id");
  EXPECT_EQ(http->header.Get("content-encoding"), "gzip");
  EXPECT_EQ(http->header.Get("Content-Type"), "application/json");
  EXPECT_EQ(http->header.Get("Content-Length"), std::to_string(http->body.Bytes().size()));
  EXPECT_EQ(http->header.Get("vym-client-retries"), "false");
  EXPECT_FALSE(http->header.Has("vym-retry-token"));
  EXPECT_EQ(http->url.path, "/metrics");
  // Building the HTTP request leaves the request's metadata at its default, which prints as shown.
  EXPECT_EQ(request.request_metadata.String(), "{<nil>}");
}

}  // namespace
}  // namespace senlo::monitoring
