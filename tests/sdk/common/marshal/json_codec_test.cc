/*
 * Tests JSON encoding and decoding of records described by static field tables: EncodeJsonBody
 * writes a record as a body with keys sorted, DecodeJson fills a record from text, and
 * ParseBoolText reads boolean spellings. Records come from test_records.h or are declared locally
 * with a Type() returning a constexpr table of Field entries, whose json and mandatory options
 * decide names, omission and failure. Error messages are matched word for word; they follow the
 * wording of Go's encoding/json and strconv.
 */
#include "sdk/common/marshal/json_codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "tests/sdk/common/marshal/test_records.h"
#include "tests/testing/matchers.h"

namespace senlo::common::marshal {
namespace {

using ::senlo::testing::HasError;
using ::senlo::testing::IsOk;
using ::senlo::testing::IsOkAndHolds;
using testrecords::Details;
using testrecords::Metric;
using testrecords::Point;

// 1714566605 seconds since the epoch, which the expected bodies below show as
// 2024-05-01T12:30:05Z.
constexpr gofmt::TimePoint kT0{std::chrono::seconds(1714566605)};

// Fills every mandatory field, with dimensions and datapoints present but empty, so a test can
// remove one thing and see only that effect.
Metric MinimalMetric() {
  Metric m;
  m.ns = "ns";
  m.compartment_id = "c";
  m.name = "n";
  m.dimensions.emplace();
  m.datapoints.emplace();
  return m;
}

TEST(JsonBodyTest, AbsentOptionalsLeaveKeysSortedAndMandatoryPointersNull) {
  Details details;
  details.metric_data.emplace();
  Metric m = MinimalMetric();
  m.name.reset();            // Mandatory pointer: null.
  m.resource_group.reset();  // Optional pointer: left out.
  m.metadata.reset();        // Optional map: left out.
  (*m.dimensions)["b<&>"] = "x";
  (*m.dimensions)["a"] = "y";
  // 750 ms after kT0 with a two-hour offset: 12:30:05.75 UTC is written as 14:30:05.75+02:00, with
  // the fraction's trailing zeros dropped.
  m.datapoints->push_back(Point{
      .timestamp = SDKTime{kT0 + std::chrono::milliseconds(750), std::chrono::hours(2)}, .value = 0.1, .count = 3});
  // count stays absent and its key is left out; 1e-7 is written in exponent form; a zero offset is
  // written as Z.
  m.datapoints->push_back(Point{.timestamp = SDKTime{kT0}, .value = 1e-7});
  // Absent timestamp and value are written as null, while the absent count is left out.
  m.datapoints->push_back(Point{.timestamp = std::nullopt, .value = std::nullopt});
  details.metric_data->push_back(m);
  // The body encoder writes the string as given; enum values are checked only by the request
  // marshaller.
  details.batch_atomicity = "atomic";
  EXPECT_THAT(EncodeJsonBody(details),
              IsOkAndHolds(R"({"batchAtomicity":"atomic","metricData":[{"compartmentId":"c","datapoints":[)"
                           R"({"count":3,"timestamp":"2024-05-01T14:30:05.75+02:00","value":0.1},)"
                           R"({"timestamp":"2024-05-01T12:30:05Z","value":1e-7},{"timestamp":null,"value":null}],)"
                           R"("dimensions":{"a":"y","b\u003c\u0026\u003e":"x"},"name":null,"namespace":"ns"}]})"));
}

TEST(JsonBodyTest, EmptyCollectionsAreSentAndEmptyOmitEmptyTextIsDropped) {
  Details details;
  details.metric_data.emplace();
  Metric m = MinimalMetric();
  // Present but empty collections are written as [] and {}, unlike absent optional ones, which are
  // left out.
  m.metadata.emplace();
  details.metric_data->push_back(m);
  EXPECT_THAT(EncodeJsonBody(details),
              IsOkAndHolds(R"({"metricData":[{"compartmentId":"c","datapoints":[],"dimensions":{},"metadata":{},)"
                           R"("name":"n","namespace":"ns"}]})"));
}

// Each enclosing field adds "can not omit nil fields for field: X, due to: " in front, so the
// message reads from the outer field down to the one that is missing.
TEST(JsonBodyTest, AbsentMandatoryCollectionsFailWithNestedMessages) {
  Details no_list;
  EXPECT_THAT(EncodeJsonBody(no_list),
              HasError("can not omit nil fields for field: MetricData, due to: can not omit nil fields, data was "
                       "expected to be a not-nil list"));

  Details no_map;
  no_map.metric_data.emplace().push_back(MinimalMetric());
  no_map.metric_data->front().dimensions.reset();
  EXPECT_THAT(EncodeJsonBody(no_map),
              HasError("can not omit nil fields for field: MetricData, due to: can not omit nil fields for field: "
                       "Dimensions, due to: can not omit nil fields, data was expected to be a not-nil map"));
}

// NaN and the infinities are rejected, and unlike the nil-field errors above, the message carries
// no field path.
TEST(JsonBodyTest, NonFiniteValuesFailUnwrapped) {
  const double kValues[] = {std::nan(""), INFINITY, -INFINITY};
  const char* kWant[] = {"json: unsupported value: NaN", "json: unsupported value: +Inf",
                         "json: unsupported value: -Inf"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(kWant[i]);
    Details details;
    details.metric_data.emplace().push_back(MinimalMetric());
    details.metric_data->front().datapoints->push_back(Point{.timestamp = SDKTime{kT0}, .value = kValues[i]});
    EXPECT_THAT(EncodeJsonBody(details), HasError(kWant[i]));
  }
}

TEST(JsonBodyTest, InvalidMandatoryTagIsAnError) {
  struct Odd {
    std::optional<int64_t> a;
    static const RecordType& Type() {
      // The mandatory option must be a boolean spelling that ParseBoolText accepts, and "yes" is
      // not one.
      static constexpr FieldInfo kFields[] = {Field<&Odd::a>("A", {.mandatory = "yes", .json = "a"})};
      static constexpr RecordType kType{"Odd", kFields};
      return kType;
    }
  };
  EXPECT_THAT(EncodeJsonBody(Odd{}),
              HasError("can not omit nil fields for field: A, due to: mandatory tag is not valid for field A"));
}

// Field tables list fields in any order; keys come out sorted whatever the table order.
struct Keys {
  // Table rules shown below: json "-" hides a field, "-," names it literally "-", no json option
  // uses the field name, ",omitempty" keeps the field name, the first comma-separated part is the
  // key, and omitempty drops a zero value.
  int64_t zebra = 1, hidden = 2, dash = 3, Untagged = 4, apple = 5, empty = 0;
  std::vector<int64_t> Upper{6};
  static const RecordType& Type() {
    static constexpr FieldInfo kFields[] = {
        Field<&Keys::zebra>("Zebra", {.json = "zebra"}),
        Field<&Keys::hidden>("Hidden", {.json = "-"}),
        Field<&Keys::dash>("Dash", {.json = "-,"}),
        Field<&Keys::Untagged>("Untagged"),
        Field<&Keys::apple>("Apple", {.json = ",omitempty"}),
        Field<&Keys::empty>("Empty", {.json = "empty,other,omitempty"}),
        Field<&Keys::Upper>("Upper", {.json = "Upper"}),
    };
    static constexpr RecordType kType{"Keys", kFields};
    return kType;
  }
};

TEST(JsonBodyTest, KeysInByteOrderWhateverTheTableOrder) {
  // Keys sort by byte: "-" before uppercase before lowercase, and "Untagged" before "Upper"
  // because 'n' precedes 'p'. Hidden and the zero "empty" are omitted.
  EXPECT_THAT(EncodeJsonBody(Keys{}), IsOkAndHolds(R"({"-":3,"Apple":5,"Untagged":4,"Upper":[6],"zebra":1})"));
  Keys decoded{.zebra = 0, .hidden = 0, .dash = 0, .Untagged = 0, .apple = 0};
  // Decoding matches keys case-insensitively ("apple" fills Apple, "untagged" fills Untagged),
  // ignores both spellings of the hidden field, and fills "empty" despite omitempty.
  ASSERT_THAT(DecodeJson(R"({"-":30,"hidden":20,"Hidden":21,"apple":50,"untagged":40,"zebra":10,"empty":7})", decoded),
              IsOk());
  EXPECT_EQ(decoded.dash, 30);
  EXPECT_EQ(decoded.hidden, 0);
  EXPECT_EQ(decoded.apple, 50);
  EXPECT_EQ(decoded.Untagged, 40);
  EXPECT_EQ(decoded.zebra, 10);
  EXPECT_EQ(decoded.empty, 7);
}

TEST(JsonBodyTest, OversizedFieldTableIsAnError) {
  struct Wide {
    int64_t v = 0;
    static const RecordType& Type() {
      static constexpr auto kFields = [] {
        // One more entry than RecordType::kMaxJsonFields, all copies of the same field; encoding
        // refuses the table and names its type.
        std::array<FieldInfo, RecordType::kMaxJsonFields + 1> fields{};
        for (FieldInfo& f : fields) f = Field<&Wide::v>("V", {.json = "v"});
        return fields;
      }();
      static constexpr RecordType kType{"Wide", kFields};
      return kType;
    }
  };
  EXPECT_THAT(EncodeJsonBody(Wide{}), HasError("json: record has too many fields: Wide"));
}

TEST(JsonDecodeTest, FillsNestedRecordsAndIgnoresUnknownKeys) {
  testrecords::ResponseDetails details;
  // Keys match regardless of case ("FAILEDMETRICSCOUNT"), the unknown "extra" is skipped with all
  // it contains, and null leaves an optional absent.
  ASSERT_THAT(DecodeJson(R"({"FAILEDMETRICSCOUNT":2,"extra":{"x":[1,2]},"failedMetrics":[)"
                         R"({"message":"bad","metricData":{"name":"n","dimensions":{"k":"v"},)"
                         R"("datapoints":[{"timestamp":"2024-05-01T14:30:05.75+02:00","value":1.5,"count":null}]}}]})",
                         details),
              IsOk());
  EXPECT_EQ(details.failed_metrics_count, 2);
  ASSERT_TRUE(details.failed_metrics.has_value());
  ASSERT_EQ(details.failed_metrics->size(), 1u);
  const testrecords::Failed& failed = details.failed_metrics->front();
  EXPECT_EQ(failed.message, "bad");
  ASSERT_TRUE(failed.metric_data.has_value());
  EXPECT_EQ(failed.metric_data->name, "n");
  EXPECT_FALSE(failed.metric_data->ns.has_value());
  EXPECT_EQ(failed.metric_data->dimensions->at("k"), "v");
  const Point& p = failed.metric_data->datapoints->front();
  // Decoding the offset form gives back the same instant and offset that encoding wrote at 296.
  EXPECT_EQ(p.timestamp, (SDKTime{kT0 + std::chrono::milliseconds(750), std::chrono::hours(2)}));
  EXPECT_EQ(p.value, 1.5);
  EXPECT_FALSE(p.count.has_value());
}

// Only the start of each message is checked: empty input, non-JSON text, a number too large for a
// double, a string or fraction or out-of-range integer for an int64 field, an object where a list
// is wanted, an array at top level, and a timestamp that is not RFC 3339.
TEST(JsonDecodeTest, BadInputGivesErrors) {
  const struct {
    const char* body;
    const char* want;
  } kCases[] = {
      {"", "unexpected end of JSON input"},
      {"not json", "invalid JSON: parse error"},
      {R"({"code":"x","message":1e309})", "invalid JSON: "},  // Too large for a double.
      {R"({"failedMetricsCount":"3"})",
       "json: cannot unmarshal string into Go struct field ResponseDetails.failedMetricsCount of type int64"},
      {R"({"failedMetricsCount":1.5})",
       "json: cannot unmarshal number 1.5 into Go struct field ResponseDetails.failedMetricsCount of type int64"},
      {R"({"failedMetricsCount":99999999999999999999})",
       "json: cannot unmarshal number "},  // Out of range: an error, never a wrapped value.
      {R"({"failedMetrics":{}})",
       "json: cannot unmarshal object into Go struct field ResponseDetails.failedMetrics of type []Failed"},
      {R"([1])", "json: cannot unmarshal array into Go value of type ResponseDetails"},
      {R"({"failedMetrics":[{"metricData":{"datapoints":[{"timestamp":"yesterday"}]}}]})",
       R"(parsing time "\"yesterday\"" as "\"2006-01-02T15:04:05Z07:00\"": cannot parse "yesterday\"" as "2006")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    testrecords::ResponseDetails details;
    EXPECT_THAT(DecodeJson(c.body, details), HasError(::testing::StartsWith(c.want)));
  }
}

TEST(JsonDecodeTest, DeepNestingIsAnErrorNotACrash) {
  // 100000 open brackets exceed the 1000-level limit; DecodeJson must return this error rather
  // than crash.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  testrecords::ResponseDetails details;
  EXPECT_THAT(DecodeJson(deep, details), HasError("invalid JSON: nested deeper than 1000 levels"));
}

TEST(ParseBoolTextTest, GoSpellings) {
  // Accepted spellings are 1, t, T, TRUE, true and True, and their false counterparts; mixed case
  // such as "tRUE" is rejected.
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_THAT(ParseBoolText(t), IsOkAndHolds(true)) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    EXPECT_THAT(ParseBoolText(f), IsOkAndHolds(false)) << f;
  }
  EXPECT_THAT(ParseBoolText("tRUE"), HasError(R"(strconv.ParseBool: parsing "tRUE": invalid syntax)"));
}

}  // namespace
}  // namespace senlo::common::marshal
