/*
 * Tests UnmarshalResponse, which fills a record from an HttpResponse by each field's present_in
 * option: the JSON body into body fields, named headers converted to each field's type, prefixed
 * headers collected into a map, and a plain-text body into a string. JsonResponse builds a 200
 * response with a JSON content type around a given body. Failures come back as Result errors
 * naming the field and quoting the underlying parse error.
 */
#include "sdk/common/marshal/response_unmarshaller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/sdk/common/marshal/test_records.h"
#include "tests/testing/matchers.h"

namespace senlo::common::marshal {
namespace {

using ::senlo::testing::HasError;
using ::senlo::testing::IsOk;
using testrecords::PostResponse;

http::HttpResponse JsonResponse(std::string body) {
  http::HttpResponse response{.status_code = 200, .status = "200 OK"};
  response.header.Set("Content-Type", "application/json");
  response.body = http::HttpBody::FromBytes(std::move(body));
  return response;
}

TEST(UnmarshalResponseTest, BodyAndHeader) {
  http::HttpResponse response = JsonResponse(R"({"failedMetricsCount":0})");
  // The vym-request-id header is copied into request_id; failed_metrics, absent from the body,
  // stays absent.
  response.header.Set("vym-request-id", "rid");
  PostResponse record;
  ASSERT_THAT(UnmarshalResponse(response, record), IsOk());
  EXPECT_EQ(record.details.failed_metrics_count, 0);
  EXPECT_FALSE(record.details.failed_metrics.has_value());
  EXPECT_EQ(record.request_id, "rid");

  http::HttpResponse without_id = JsonResponse(R"({"failedMetricsCount":1})");
  // An empty header value leaves request_id absent rather than setting it to an empty string.
  without_id.header.Set("vym-request-id", "");
  PostResponse second;
  ASSERT_THAT(UnmarshalResponse(without_id, second), IsOk());
  EXPECT_FALSE(second.request_id.has_value());
}

TEST(UnmarshalResponseTest, EventStreamIsNotRead) {
  http::HttpResponse response = JsonResponse("not json at all");
  // The content type is matched regardless of case; an event stream's body is not parsed, so
  // invalid JSON is not an error and the fields stay unset.
  response.header.Set("Content-Type", "Text/Event-Stream");
  PostResponse record;
  EXPECT_THAT(UnmarshalResponse(response, record), IsOk());
  EXPECT_FALSE(record.details.failed_metrics_count.has_value());
}

TEST(UnmarshalResponseTest, BadBodiesAreErrors) {
  const struct {
    const char* body;
    const char* want;
  } kCases[] = {
      {"", "unexpected end of JSON input"},
      {"<html>", "invalid JSON"},
      {R"({"failedMetricsCount":true})", "json: cannot unmarshal bool into Go struct field"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    http::HttpResponse response = JsonResponse(c.body);
    PostResponse record;
    EXPECT_THAT(UnmarshalResponse(response, record), HasError(::testing::StartsWith(c.want)));
  }
  http::HttpResponse none{.status_code = 200};
  PostResponse record;
  EXPECT_THAT(UnmarshalResponse(none, record), IsOk());  // No body: the field stays untouched.
  PostResponse* null_record = nullptr;
  // A null record pointer is rejected even when there is no body to read.
  EXPECT_THAT(UnmarshalResponse(none, null_record),
              HasError("can not unmarshal to response a pointer to nil structure"));
}

// Mixes an optional integer, two optional times, a plain bool and double, a prefixed header map
// and a plain-text body.
struct Headers {
  std::optional<int64_t> count;
  std::optional<SDKTime> date;
  std::optional<SDKTime> created;
  bool flag = false;
  double ratio = 0;
  std::map<std::string, std::string> meta;
  std::string text;
  static const RecordType& Type() {
    static constexpr FieldInfo kFields[] = {
        Field<&Headers::count>("Count", {.present_in = "header", .name = "x-count"}),
        Field<&Headers::date>("Date", {.present_in = "header", .name = "Date"}),
        Field<&Headers::created>("Created", {.present_in = "header", .name = "x-created"}),
        Field<&Headers::flag>("Flag", {.present_in = "header", .name = "x-flag"}),
        Field<&Headers::ratio>("Ratio", {.present_in = "header", .name = "x-ratio"}),
        Field<&Headers::meta>("Meta", {.present_in = "header-collection", .prefix = "X-Meta-"}),
        Field<&Headers::text>("Text", {.present_in = "body", .encoding = "plain-text"}),
    };
    static constexpr RecordType kType{"Headers", kFields};
    return kType;
  }
};

TEST(UnmarshalResponseTest, HeaderConversions) {
  http::HttpResponse response{.status_code = 200};
  response.header.Set("x-count", "42");
  // The Date field accepts the HTTP date form (784887151 seconds below); Created accepts only RFC
  // 3339, as the errors at 820 show.
  response.header.Set("Date", "Tue, 15 Nov 1994 08:12:31 GMT");
  response.header.Set("x-created", "2024-05-01T12:30:05Z");
  // "T" is one of the accepted true spellings.
  response.header.Set("x-flag", "T");
  response.header.Set("x-ratio", "0.25");
  // The prefix matches regardless of case, and each map key is the rest of the header name in
  // lower case: "X-META-Color" gives "color".
  response.header.Set("X-META-Color", "blue");
  response.header.Add("x-meta-size", "big");
  // For a header with several values, the first one ("big") is kept.
  response.header.Add("x-meta-size", "small");
  response.body = http::HttpBody::FromBytes("plain words");
  Headers record;
  ASSERT_THAT(UnmarshalResponse(response, record), IsOk());
  EXPECT_EQ(record.count, 42);
  EXPECT_EQ(record.date->time, gofmt::TimePoint(std::chrono::seconds(784887151)));
  EXPECT_EQ(record.created->time, gofmt::TimePoint(std::chrono::seconds(1714566605)));
  EXPECT_TRUE(record.flag);
  EXPECT_EQ(record.ratio, 0.25);
  EXPECT_EQ(record.meta, (std::map<std::string, std::string>{{"color", "blue"}, {"size", "big"}}));
  EXPECT_EQ(record.text, "plain words");
}

TEST(UnmarshalResponseTest, UnreadableHeadersAreErrors) {
  const struct {
    const char* name;
    const char* value;
    const char* want;
  } kCases[] = {
      {"x-count", "abc",
       R"(unmarshaling response to a header failed for field Count, due to strconv.ParseInt: parsing "abc": invalid syntax)"},
      {"x-count", "99999999999999999999",
       R"(unmarshaling response to a header failed for field Count, due to strconv.ParseInt: parsing "99999999999999999999": value out of range)"},
      {"Date", "yesterday",
       "unmarshaling response to a header failed for field Date, due to could not parse time: yesterday with formats: "
       "[2006-01-02T15:04:05.999999999Z07:00 2006-01-02T15:04:05Z07:00 Mon, 02 Jan 2006 15:04:05 MST Mon, _2 Jan 2006 "
       "15:04:05 MST Monday, 02-Jan-06 15:04:05 MST Mon Jan _2 15:04:05 2006]"},
      {"x-created", "Tue, 15 Nov 1994 08:12:31 GMT",
       R"(unmarshaling response to a header failed for field Created, due to parsing time "Tue, 15 Nov 1994 08:12:31 GMT" as "2006-01-02T15:04:05Z07:00": cannot parse "Tue, 15 Nov 1994 08:12:31 GMT" as "2006")"},
      {"x-flag", "yes",
       R"(unmarshaling response to a header failed for field Flag, due to strconv.ParseBool: parsing "yes": invalid syntax)"},
      {"x-count", "12abc",
       R"(unmarshaling response to a header failed for field Count, due to strconv.ParseInt: parsing "12abc": invalid syntax)"},
      {"x-ratio", "0.5x",
       R"(unmarshaling response to a header failed for field Ratio, due to strconv.ParseFloat: parsing "0.5x": invalid syntax)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name + std::string(" ") + c.value);
    http::HttpResponse response{.status_code = 200};
    response.header.Set(c.name, c.value);
    // Starts flag and ratio away from what a parse would write, so leaving them unchanged on
    // failure can be seen.
    Headers record{.flag = true, .ratio = 2};
    EXPECT_THAT(UnmarshalResponse(response, record), HasError(c.want));
    // What did not convert leaves nothing behind: optionals absent, plain fields as they were.
    EXPECT_EQ(record.count, std::nullopt);
    EXPECT_EQ(record.date, std::nullopt);
    EXPECT_EQ(record.created, std::nullopt);
    EXPECT_TRUE(record.flag);
    EXPECT_EQ(record.ratio, 2);
  }
}

}  // namespace
}  // namespace senlo::common::marshal
