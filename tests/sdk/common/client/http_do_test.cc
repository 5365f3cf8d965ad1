#include "sdk/common/client/http_do.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sdk/common/http/dump.h"
#include "sdk/common/log/sdk_logger.h"
#include "tests/testing/captured_sdk_log.h"
#include "tests/testing/fake_clock.h"
#include "tests/testing/fake_dispatcher.h"

namespace senlo::common::client {
namespace {

using ::senlo::testing::CapturedSdkLog;

using ::senlo::testing::FakeClock;
using ::senlo::testing::FakeDispatcher;
using ::testing::HasSubstr;
using ::testing::Not;

http::HttpRequest SignedPost(std::string body) {
  http::HttpRequest request{.method = "POST",
                            .url = {.scheme = "https", .host = "telemetry.example", .path = "/metrics"}};
  request.header.Set("Authorization", "Signature version=\"1\",signature=\"secret-signature\"");
  request.header.Set("vym-obo-token", "secret-obo-token");
  request.header.Set("Content-Type", "application/json");
  request.content_length = static_cast<int64_t>(body.size());
  request.body = http::HttpBody::FromBytes(std::move(body));
  return request;
}

http::HttpResponse Answer(int status, std::string body, bool declare_length) {
  http::HttpResponse response{.status_code = status, .status = std::to_string(status) + " Whatever"};
  response.header.Set("Content-Type", "application/json");
  response.header.Set("vym-obo-token", "secret-echoed-token");
  if (declare_length) response.content_length = static_cast<int64_t>(body.size());
  response.body = http::HttpBody::FromBytes(std::move(body));
  return response;
}

TEST(HttpDoTest, DumpsNeverShowSecrets) {
  FakeClock clock;
  for (int level : {log::kLogInfo, log::kLogDebug, log::kLogVerbose}) {
    for (int status : {200, 500}) {
      SCOPED_TRACE(::testing::Message() << "level " << level << ", status " << status);
      const CapturedSdkLog logger(level);
      FakeDispatcher dispatcher;
      dispatcher.AnswerAlways(Answer(status, R"({"code":"answer-body"})", true));
      http::HttpRequest request = SignedPost(R"({"request":"body"})");
      const CallOutcome out = HttpDo(dispatcher, request, clock);
      ASSERT_TRUE(out.response.has_value());
      const std::string text = logger.Text();
      EXPECT_THAT(text, Not(HasSubstr("secret")));
      // Something was dumped wherever a dump is due, so the check above has teeth.
      EXPECT_EQ(text.find("Dump Request") != std::string::npos, level >= log::kLogDebug || status == 500);
      EXPECT_EQ(text.find("answer-body") != std::string::npos, level >= log::kLogVerbose || status == 500);
      EXPECT_EQ(text.find("Content-Type: application/json") != std::string::npos,
                level >= log::kLogDebug || status == 500);
    }
  }
}

// Bodies carrying a credential never reach the log, at any level and for either outcome: those
// of a client whose exchanges carry credentials (the authentication service's), and any body
// that holds a token, a private key or a passphrase. Other bodies are dumped as before.
TEST(HttpDoTest, BodiesWithCredentialsAreRedacted) {
  FakeClock clock;
  const struct {
    const char* name;
    bool secret_client;
    std::string request_body, answer_body;
    bool want_request_body, want_answer_body;
  } kCases[] = {
      {"federation client", true, R"({"publicKey":"MIIBsession"})", R"({"token":"eyJhbGci.eyJleHAi.c2ln"})", false,
       false},
      {"token answer", false, R"({"a":1})", R"({ "token" : "eyJhbGci.eyJleHAi.c2ln"})", true, false},
      {"private key in the request", false, "-----BEGIN RSA PRIVATE KEY-----\nMIIEsecret\n", R"({"ok":1})", false,
       true},
      {"passphrase", false, R"({"Passphrase":"hunter2"})", R"({"ok":1})", false, true},
      {"metric data", false, R"({"metricData":[]})", R"({"failedMetricsCount":0})", true, true},
  };
  for (const auto& c : kCases) {
    for (int level : {log::kLogInfo, log::kLogDebug, log::kLogVerbose}) {
      for (int status : {200, 500}) {
        SCOPED_TRACE(::testing::Message() << c.name << ", level " << level << ", status " << status);
        const CapturedSdkLog logger(level);
        FakeDispatcher dispatcher;
        dispatcher.AnswerAlways(Answer(status, c.answer_body, true));
        http::HttpRequest request = SignedPost(c.request_body);
        const CallOutcome out = HttpDo(dispatcher, request, clock, c.secret_client);
        ASSERT_TRUE(out.response.has_value());
        EXPECT_EQ(out.response->body.Bytes(), c.answer_body) << "the caller still reads the body";
        const std::string text = logger.Text();
        const bool request_dumped = level >= log::kLogVerbose || (status == 500 && level < log::kLogVerbose);
        const bool answer_dumped = level >= log::kLogVerbose || status == 500;
        EXPECT_EQ(text.find(c.request_body) != std::string::npos, request_dumped && c.want_request_body) << text;
        EXPECT_EQ(text.find(c.answer_body) != std::string::npos, answer_dumped && c.want_answer_body) << text;
        const bool redacted = (request_dumped && !c.want_request_body) || (answer_dumped && !c.want_answer_body);
        EXPECT_EQ(text.find(http::kRedactedBody) != std::string::npos, redacted) << text;
      }
    }
  }
}

TEST(HttpDoTest, BodiesOverTheDumpLimitAreNotDumped) {
  FakeClock clock;
  const std::string big(kMaxBodyLenForDebug + 1, 'B');
  const std::string marker(64, 'B');
  const struct {
    const char* name;
    int level;
    int status;
    bool big_request;
    bool declare_length;
  } kCases[] = {
      {"failure, declared length", log::kLogInfo, 500, false, true},
      {"failure, undeclared length", log::kLogInfo, 503, false, false},
      {"failure at verbose level", log::kLogVerbose, 500, false, false},
      {"success at verbose level", log::kLogVerbose, 200, false, false},
      {"big request, failure", log::kLogInfo, 500, true, true},
      {"big request at verbose level", log::kLogVerbose, 200, true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const CapturedSdkLog logger(c.level);
    FakeDispatcher dispatcher;
    dispatcher.AnswerAlways(Answer(c.status, c.big_request ? "{}" : big, c.declare_length));
    http::HttpRequest request = SignedPost(c.big_request ? big : "{}");
    const CallOutcome out = HttpDo(dispatcher, request, clock);
    ASSERT_TRUE(out.response.has_value());
    EXPECT_EQ(out.response->body.Bytes().size(), c.big_request ? 2u : big.size());  // Still whole for the caller.
    const std::string text = logger.Text();
    EXPECT_THAT(text, HasSubstr("not dumping body too big\n"));
    EXPECT_THAT(text, HasSubstr("Dump Re"));
    EXPECT_EQ(text.find(marker), std::string::npos) << "a body over the limit was dumped";
  }
}

TEST(HttpDoTest, BodiesWithinTheLimitAreDumpedOnFailure) {
  FakeClock clock;
  const CapturedSdkLog logger(log::kLogInfo);
  FakeDispatcher dispatcher;
  dispatcher.AnswerAlways(Answer(500, R"({"code":"InternalError"})", false));
  http::HttpRequest request = SignedPost(R"({"metricData":[]})");
  (void)HttpDo(dispatcher, request, clock);
  const std::string text = logger.Text();
  EXPECT_THAT(text, HasSubstr("Dump Request Body: \n{\"metricData\":[]}"));
  EXPECT_THAT(text, HasSubstr("{\"code\":\"InternalError\"}"));
  EXPECT_THAT(text, Not(HasSubstr("too big")));
}

TEST(HttpDoTest, RedirectsLeftStandingAreServiceFailures) {
  FakeClock clock;
  const struct {
    int status;
    bool fails;
  } kCases[] = {
      {200, false}, {204, false}, {299, false}, {300, true}, {301, true}, {302, true},
      {304, true},  {307, true},  {308, true},  {399, true}, {400, true}, {599, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    FakeDispatcher dispatcher;
    dispatcher.AnswerAlways(Answer(c.status, "{}", true));
    http::HttpRequest request = SignedPost("{}");
    const CallOutcome out = HttpDo(dispatcher, request, clock);
    ASSERT_TRUE(out.response.has_value());
    ASSERT_EQ(out.error.has_value(), c.fails);
    if (!c.fails) continue;
    const serviceerror::ServiceError* failure = serviceerror::IsServiceError(*out.error);
    ASSERT_NE(failure, nullptr) << out.error->Message();
    EXPECT_EQ(failure->GetHTTPStatusCode(), c.status);
  }
}

}  // namespace
}  // namespace senlo::common::client
