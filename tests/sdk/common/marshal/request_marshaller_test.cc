/*
 * Tests building HTTP requests from records. MakeDefaultHTTPRequest makes a request with common
 * headers taken from a clock; HTTPRequestMarshaller then sends each field, by its contributes_to
 * option, to a header, a prefixed set of headers, a path placeholder, the query or the body;
 * MakeDefaultHTTPRequestWithTaggedStructAndExtraHeaders does both and adds caller headers last.
 * Bad options or values come back as Result errors with exact text, and a failing enum check
 * leaves the request body untouched.
 */
#include "sdk/common/marshal/request_marshaller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sdk/common/version/version.h"
#include "tests/sdk/common/marshal/test_records.h"
#include "tests/testing/fake_clock.h"
#include "tests/testing/matchers.h"

namespace senlo::common::marshal {
namespace {

using ::senlo::testing::FakeClock;
using ::senlo::testing::HasError;
using ::senlo::testing::IsOk;
using ::testing::MatchesRegex;
using testrecords::PostRequest;

const FakeClock kClock;  // 2024-05-01T12:30:05Z, still.

// One sample metric, so the body has something to encode; batch_atomicity stays unset.
PostRequest SmallRequest() {
  PostRequest request;
  request.details.metric_data.emplace().push_back(testrecords::SampleMetric(0, 12.5));
  return request;
}

TEST(MakeDefaultHTTPRequestTest, SetsTheCommonHeaders) {
  FakeClock clock;  // 2024-05-01T12:30:05Z.
  http::HttpRequest request = MakeDefaultHTTPRequest("GET", "/metrics", clock);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.url.path, "/metrics");
  EXPECT_EQ(request.header.Get("Content-Length"), "0");
  // The Date header is the clock's time in HTTP date form, always in GMT.
  EXPECT_EQ(request.header.Get("Date"), "Wed, 01 May 2024 12:30:05 GMT");
  EXPECT_EQ(request.header.Get("vym-client-info"), version::ClientVersion());
  EXPECT_EQ(request.header.Get("Accept"), "*/*");
  EXPECT_TRUE(request.body.IsNone());
}

TEST(HTTPRequestMarshallerTest, PostShapedRequest) {
  FakeClock clock;
  PostRequest record = SmallRequest();
  record.content_encoding = "deflate";
  // The extra headers are applied after the defaults, so Accept becomes application/json.
  Result<http::HttpRequest> request = MakeDefaultHTTPRequestWithTaggedStructAndExtraHeaders(
      "POST", "/metrics", record, {{"vym-client-retries", "false"}, {"Accept", "application/json"}}, clock);
  ASSERT_THAT(request, IsOk());
  const std::string body(request->body.Bytes());
  // Content length is the encoded body's size, both in the field and in the header.
  EXPECT_EQ(request->content_length, static_cast<int64_t>(body.size()));
  EXPECT_EQ(request->header.Get("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(request->header.Get("Content-Type"), "application/json");
  EXPECT_EQ(request->header.Get("content-encoding"), "deflate");
  EXPECT_EQ(request->header.Get("vym-client-retries"), "false");
  EXPECT_EQ(request->header.Get("Accept"), "application/json");
  // Without a request id in the record, a fresh one of 32 lowercase hex digits is added.
  EXPECT_THAT(std::string(request->header.Get("vym-request-id")), MatchesRegex("[0-9a-f]{32}"));
  EXPECT_THAT(body, ::testing::StartsWith(R"({"metricData":[{"compartmentId":)"));
}

TEST(HTTPRequestMarshallerTest, RequestIdIsFreshPerMarshallingUnlessGiven) {
  PostRequest record = SmallRequest();
  http::HttpRequest a = MakeDefaultHTTPRequest("POST", "/m", kClock);
  http::HttpRequest b = MakeDefaultHTTPRequest("POST", "/m", kClock);
  ASSERT_THAT(HTTPRequestMarshaller(record, a), IsOk());
  ASSERT_THAT(HTTPRequestMarshaller(record, b), IsOk());
  EXPECT_NE(a.header.Get("vym-request-id"), b.header.Get("vym-request-id"));
  record.request_id = "caller-id";
  http::HttpRequest c = MakeDefaultHTTPRequest("POST", "/m", kClock);
  ASSERT_THAT(HTTPRequestMarshaller(record, c), IsOk());
  // Values, not Get, so the check also proves that no generated id was added beside the caller's.
  EXPECT_THAT(*c.header.Values("vym-request-id"), ::testing::ElementsAre("caller-id"));
}

TEST(HTTPRequestMarshallerTest, EnumValidationFailsBeforeTheBodyIsWritten) {
  PostRequest record = SmallRequest();
  // Not one of ATOMIC or NON_ATOMIC; the check fails before any body is encoded, so the body stays
  // none.
  record.details.batch_atomicity = "PARTIAL";
  http::HttpRequest request = MakeDefaultHTTPRequest("POST", "/m", kClock);
  EXPECT_THAT(HTTPRequestMarshaller(record, request),
              HasError("unsupported enum value for BatchAtomicity: PARTIAL. Supported values are: ATOMIC,NON_ATOMIC."));
  EXPECT_TRUE(request.body.IsNone());
  const PostRequest* null_record = nullptr;
  // A null record pointer is rejected.
  EXPECT_THAT(HTTPRequestMarshaller(null_record, request),
              HasError("can not marshal to request a pointer to structure"));
}

// A record that exercises the header, header-collection, path and query rules.
struct Everything {
  std::optional<std::string> id;
  std::optional<int64_t> length;
  std::vector<std::string> tags;
  std::optional<std::map<std::string, std::string>> meta;
  std::string bucket;
  std::optional<SDKTime> since;
  std::vector<int32_t> ids;
  std::optional<bool> flag;
  std::string empty;
  static const RecordType& Type() {
    // Each entry says where its value goes: header by name, CSV-joined header, one header per map
    // key under a prefix, path placeholder, and query parameters, with "multi" repeating the key
    // and omit_empty leaving out an empty value.
    static constexpr FieldInfo kFields[] = {
        Field<&Everything::id>("Id", {.contributes_to = "header", .name = "opc-thing", .mandatory = "true"}),
        Field<&Everything::length>("Length", {.contributes_to = "header", .name = "content-length"}),
        Field<&Everything::tags>("Tags", {.contributes_to = "header", .name = "x-tags", .collection_format = "CSV"}),
        Field<&Everything::meta>("Meta", {.contributes_to = "header-collection", .prefix = "x-meta-"}),
        Field<&Everything::bucket>("Bucket", {.contributes_to = "path", .name = "bucket"}),
        Field<&Everything::since>("Since", {.contributes_to = "query", .name = "since", .mandatory = "false"}),
        Field<&Everything::ids>("Ids", {.contributes_to = "query", .name = "id", .collection_format = "multi"}),
        Field<&Everything::flag>("Flag", {.contributes_to = "query", .name = "flag", .mandatory = "false"}),
        Field<&Everything::empty>("Empty", {.contributes_to = "query", .name = "e", .omit_empty = "true"}),
    };
    static constexpr RecordType kType{"Everything", kFields};
    return kType;
  }
};

TEST(HTTPRequestMarshallerTest, HeaderPathAndQueryRules) {
  Everything record{.id = "abc",
                    .length = 0,
                    .tags = {"a", "b"},
                    .meta = std::map<std::string, std::string>{{"one", "1"}},
                    .bucket = "my bucket",
                    .since = SDKTime{gofmt::TimePoint(std::chrono::seconds(1714566605))},
                    .ids = {3, 1},
                    .flag = true};
  // Both {bucket} placeholders are replaced with the value as given, space included.
  http::HttpRequest request = MakeDefaultHTTPRequest("GET", "/b/{bucket}/o/{bucket}", kClock);
  // The existing parameter is kept and the whole query ends up sorted by key; "multi" ids keep
  // their order (3 then 1), and the time is written as RFC 3339 with colons percent-encoded.
  request.url.raw_query = "z=last";
  // The record's Length field goes to content-length, so its 0 overrides this body's size and the
  // body becomes empty.
  request.body = http::HttpBody::FromBytes("would be chunked");
  ASSERT_THAT(HTTPRequestMarshaller(record, request), IsOk());
  EXPECT_EQ(request.header.Get("opc-thing"), "abc");
  EXPECT_EQ(request.header.Get("x-tags"), "a,b");
  EXPECT_EQ(request.header.Get("x-meta-one"), "1");
  EXPECT_EQ(request.url.path, "/b/my bucket/o/my bucket");
  EXPECT_EQ(request.url.raw_query, "flag=true&id=3&id=1&since=2024-05-01T12%3A30%3A05Z&z=last");
  EXPECT_EQ(request.content_length, 0);
  EXPECT_EQ(request.body.kind(), http::HttpBody::Kind::kEmpty);  // Content-Length 0 with a body.
  // Content-Type is application/json even though no JSON body was written.
  EXPECT_EQ(request.header.Get("Content-Type"), "application/json");

  http::HttpRequest appended = MakeDefaultHTTPRequest("GET", "/b", kClock);
  record.id.reset();
  // A mandatory header field that is absent fails with the field's name.
  EXPECT_THAT(HTTPRequestMarshaller(record, appended),
              HasError("marshaling request to a header requires not nil pointer for field: Id"));
}

// One case per rule: unknown contributes_to, header without a name, Content-Length that is not an
// integer, empty path value, and a query collection format other than CSV or multi.
TEST(HTTPRequestMarshallerTest, FieldErrors) {
  struct BadWhere {
    std::string a;
    static const RecordType& Type() {
      static constexpr FieldInfo kFields[] = {Field<&BadWhere::a>("A", {.contributes_to = "cookie"})};
      static constexpr RecordType kType{"BadWhere", kFields};
      return kType;
    }
  };
  struct NoName {
    std::string a = "x";
    static const RecordType& Type() {
      static constexpr FieldInfo kFields[] = {Field<&NoName::a>("A", {.contributes_to = "header"})};
      static constexpr RecordType kType{"NoName", kFields};
      return kType;
    }
  };
  struct BadLength {
    std::string a = "12x";
    static const RecordType& Type() {
      static constexpr FieldInfo kFields[] = {
          Field<&BadLength::a>("A", {.contributes_to = "header", .name = "Content-Length"})};
      static constexpr RecordType kType{"BadLength", kFields};
      return kType;
    }
  };
  struct EmptyPath {
    std::string a;
    static const RecordType& Type() {
      static constexpr FieldInfo kFields[] = {Field<&EmptyPath::a>("A", {.contributes_to = "path"})};
      static constexpr RecordType kType{"EmptyPath", kFields};
      return kType;
    }
  };
  struct BadFormat {
    std::vector<std::string> a;
    static const RecordType& Type() {
      static constexpr FieldInfo kFields[] = {
          Field<&BadFormat::a>("A", {.contributes_to = "query", .name = "a", .collection_format = "ssv"})};
      static constexpr RecordType kType{"BadFormat", kFields};
      return kType;
    }
  };
  // Copies of one default request, so every case starts from the same request.
  http::HttpRequest r1 = MakeDefaultHTTPRequest("GET", "/", kClock), r2 = r1, r3 = r1, r4 = r1, r5 = r1;
  EXPECT_THAT(HTTPRequestMarshaller(BadWhere{}, r1),
              HasError("can not marshal field: A. It needs to contain valid contributesTo tag"));
  EXPECT_THAT(HTTPRequestMarshaller(NoName{}, r2),
              HasError("marshaling request to a header requires the 'name' tag for field: A"));
  EXPECT_THAT(HTTPRequestMarshaller(BadLength{}, r3), HasError(R"(strconv.ParseInt: parsing "12x": invalid syntax)"));
  EXPECT_THAT(HTTPRequestMarshaller(EmptyPath{}, r4), HasError("value cannot be empty for field A in path"));
  EXPECT_THAT(HTTPRequestMarshaller(BadFormat{}, r5),
              HasError("encoding of type ssv is not supported for query param: A"));
}

struct Upload {
  std::shared_ptr<http::ReadSeekCloser> body;
  static const RecordType& Type() {
    static constexpr FieldInfo kFields[] = {
        Field<&Upload::body>("Body", {.contributes_to = "body", .mandatory = "true", .encoding = "binary"})};
    static constexpr RecordType kType{"Upload", kFields};
    return kType;
  }
};

TEST(HTTPRequestMarshallerTest, BinaryBodyIsMeasured) {
  Upload upload{.body = http::NewBytesReader("0123456789")};
  ASSERT_THAT(upload.body->Seek(4, http::ReadSeekCloser::Whence::kStart), IsOk());
  http::HttpRequest request = MakeDefaultHTTPRequest("PUT", "/o", kClock);
  ASSERT_THAT(HTTPRequestMarshaller(upload, request), IsOk());
  EXPECT_TRUE(request.body.IsStream());
  // The stream sits at offset 4 of 10 bytes, so the measured length is 10 - 4 = 6, and the content
  // type becomes application/octet-stream.
  EXPECT_EQ(request.content_length, 6);
  EXPECT_EQ(request.header.Get("Content-Length"), "6");
  EXPECT_EQ(request.header.Get("Content-Type"), "application/octet-stream");
  char buf[16];
  EXPECT_THAT(request.body.Stream()->Read(buf), ::senlo::testing::IsOkAndHolds(6u));  // Put back where it was.

  http::HttpRequest missing = MakeDefaultHTTPRequest("PUT", "/o", kClock);
  EXPECT_THAT(
      HTTPRequestMarshaller(Upload{}, missing),
      HasError("the body of a binary request is mandatory and must be a readable, closable stream: field Body"));
}

TEST(PointerStringTest, GenericTextForm) {
  testrecords::Point p{.value = 1.5, .count = 2};
  // Fields print in table order as Name=value inside braces; an absent optional prints <nil>, and
  // a nested record prints in its own braces.
  EXPECT_EQ(p.String(), "{ Timestamp=<nil> Value=1.5 Count=2 }");
  PostRequest request;
  request.request_id = "id";
  EXPECT_EQ(PointerString(request),
            "{ PostMetricDataDetails={[] } VymRequestId=id ContentEncoding=<nil> RequestMetadata={0} }");
}

}  // namespace
}  // namespace senlo::common::marshal
