/*
 * Tests the token-decoding code: DecodeBase64Url with the URL alphabet and its byte-offset errors,
 * and PrincipalToken::New splitting a token into three dot-separated parts and decoding the header
 * and payload as JSON. It also covers GetClaim, which returns a payload claim as raw JSON text,
 * and Valid, which checks expiry with a five-minute buffer and writes a debug log line. Each
 * table-driven test runs its cases under SCOPED_TRACE so a failure names its case. Tokens are
 * built with MakeJwt or Base64UrlEncode, so only the part under test varies.
 */
#include "sdk/common/auth/security_token.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/sdk/common/auth/auth_testing.h"
#include "tests/testing/captured_sdk_log.h"
#include "tests/testing/matchers.h"

namespace senlo::common::auth {
namespace {

using ::senlo::testing::CapturedSdkLog;

using ::senlo::testing::HasError;
using ::senlo::testing::IsOkAndHolds;
using std::chrono::seconds;
using std::chrono::system_clock;
using testing::Base64UrlEncode;
using ::testing::HasSubstr;
using testing::MakeJwt;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

const system_clock::time_point kNow{seconds(1714566605)};  // 2024-05-01T12:30:05Z

TEST(SecurityTokenTest, DecodeBase64Url) {
  // Errors give the offset of the first rejected byte. Unpadded input whose length is not a
  // multiple of four, such as "YWJ", fails at byte 0. Data after complete padding, as in
  // "YQ==YQ==", fails where the second group starts.
  const struct {
    std::string_view text;
    std::optional<std::string> want;  // None: an error.
    std::string_view error;
  } kCases[] = {
      {"", "", ""},
      {"YQ==", "a", ""},
      {"YWI=", "ab", ""},
      {"YWJj", "abc", ""},
      {"-_8=", "\xfb\xff", ""},
      {"YW\r\nJj", "abc", ""},  // Line breaks are skipped.
      {"YQ=", std::nullopt, "illegal base64 data at input byte 3"},
      {"Y===", std::nullopt, "illegal base64 data at input byte 1"},
      {"YQ==YQ==", std::nullopt, "illegal base64 data at input byte 4"},
      {"+/8=", std::nullopt, "illegal base64 data at input byte 0"},  // The standard alphabet's own characters.
      {"YWJ", std::nullopt, "illegal base64 data at input byte 0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    if (c.want) {
      EXPECT_THAT(DecodeBase64Url(c.text), IsOkAndHolds(*c.want));
    } else {
      // The error message must match exactly, offset included.
      EXPECT_THAT(DecodeBase64Url(c.text), HasError(std::string(c.error)));
    }
  }
}

// Every malformed token must fail with its specific message, and no message may echo the payload.
TEST(SecurityTokenTest, ParseErrors) {
  const std::string header = Base64UrlEncode(R"({"alg":"RS256"})");
  const std::string payload = Base64UrlEncode(R"({"exp":1714570205,"secret":"do-not-print"})");
  // The nesting limit counts the enclosing object. One thousand brackets inside it make 1001
  // levels and fail, while Claims accepts 999. Header and payload errors differ in prefix: only
  // payload errors start with "failed to decode the payload json".
  const struct {
    const char* name;
    std::string token;
    ::testing::Matcher<std::string> want;
  } kCases[] = {
      {"empty", "", "the given token string contains an invalid number of parts"},
      {"two parts", header + "." + payload, "the given token string contains an invalid number of parts"},
      {"four parts", header + "." + payload + ".sig.more",
       "the given token string contains an invalid number of parts"},
      {"header not base64", "!!." + payload + ".sig",
       "failed to decode the header bytes: illegal base64 data at input byte 0"},
      {"header not JSON", Base64UrlEncode("alg") + "." + payload + ".sig", StartsWith("invalid JSON")},
      {"header empty", "." + payload + ".sig", "unexpected end of JSON input"},
      {"header a list", Base64UrlEncode("[1]") + "." + payload + ".sig",
       "json: cannot unmarshal array into Go value of type map[string]interface {}"},
      {"payload not base64", header + ".%%%.sig",
       "failed to decode the payload bytes: illegal base64 data at input byte 0"},
      {"payload of a bad length", header + "." + payload + "x.sig", StartsWith("failed to decode the payload bytes: ")},
      {"payload not JSON", header + "." + Base64UrlEncode("{\"exp\":") + ".sig",
       StartsWith("failed to decode the payload json: invalid JSON")},
      {"payload nested too deep",
       header + "." + Base64UrlEncode("{\"o\":" + std::string(200000, '[') + std::string(200000, ']') + "}") + ".sig",
       "failed to decode the payload json: invalid JSON: nested deeper than 1000 levels"},
      {"payload nested one level too deep",
       header + "." + Base64UrlEncode("{\"o\":" + std::string(1000, '[') + std::string(1000, ']') + "}") + ".sig",
       "failed to decode the payload json: invalid JSON: nested deeper than 1000 levels"},
      {"header nested too deep",
       Base64UrlEncode("{\"alg\":" + std::string(200000, '[') + std::string(200000, ']') + "}") + "." + payload +
           ".sig",
       "invalid JSON: nested deeper than 1000 levels"},
      {"payload number too large", header + "." + Base64UrlEncode(R"({"exp":1e309})") + ".sig",
       StartsWith("failed to decode the payload json: invalid JSON")},
      {"payload a text", header + "." + Base64UrlEncode("\"exp\"") + ".sig",
       "failed to decode the payload json: json: cannot unmarshal string into Go value of type map[string]interface "
       "{}"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Result<PrincipalToken> token = PrincipalToken::New(c.token);
    EXPECT_THAT(token, HasError(c.want));
    if (!token) {
      // The payload's first 12 encoded characters stand for it. This is checked only after a
      // failure, when error() is valid.
      EXPECT_THAT(token.error().Message(), Not(HasSubstr(payload.substr(0, 12))));
    }
  }
}

// GetClaim returns a claim's JSON text as written: numbers unchanged, strings with their quotes,
// null as "null", and objects in compact form.
TEST(SecurityTokenTest, Claims) {
  // ">>>???" puts both characters of the URL alphabet into the payload's base64.
  const std::string text = MakeJwt(R"({"exp":1714570205,"s":">>>???","n":null,"o":{"a":[1,2]}})");
  // Guards that the encoded token really contains both URL-alphabet characters, so the decode path
  // for '-' and '_' is exercised.
  ASSERT_NE(text.find('-'), std::string::npos);
  ASSERT_NE(text.find('_'), std::string::npos);
  Result<PrincipalToken> token = PrincipalToken::New(text);
  ASSERT_TRUE(token.has_value()) << token.error().Message();
  // String() gives back the exact text the token was built from.
  EXPECT_EQ(token->String(), text);
  EXPECT_THAT(token->GetClaim("exp"), IsOkAndHolds("1714570205"));
  EXPECT_THAT(token->GetClaim("s"), IsOkAndHolds(R"(">>>???")"));
  EXPECT_THAT(token->GetClaim("n"), IsOkAndHolds("null"));
  EXPECT_THAT(token->GetClaim("o"), IsOkAndHolds(R"({"a":[1,2]})"));
  EXPECT_THAT(token->GetClaim("alg"), HasError("no such claim"));  // A header claim is not a payload claim.

  // The deepest nesting accepted: the object and 999 levels inside it.
  const std::string deepest = std::string(999, '[') + std::string(999, ']');
  // An object holding 999 nested arrays is 1000 levels, the most accepted, and the claim text
  // comes back unchanged.
  Result<PrincipalToken> deep = PrincipalToken::New(MakeJwt("{\"d\":" + deepest + "}"));
  ASSERT_TRUE(deep.has_value()) << deep.error().Message();
  EXPECT_THAT(deep->GetClaim("d"), IsOkAndHolds(deepest));

  // Padding already present is accepted.
  const std::string padded = Base64UrlEncode(R"({"a":1})") + "=." + Base64UrlEncode(R"({"exp":10})") + "==.x";
  // The header gets one '=' and the payload two appended, and parsing still succeeds with a
  // one-character signature part.
  EXPECT_TRUE(PrincipalToken::New(padded).has_value());
}

// Valid(at) is true only when exp lies more than 300 seconds after `at`. A fractional exp is
// truncated first, so now+300.9 counts as now+300 and gives false, while now+301.5 gives true. A
// string exp or a missing exp gives false, and ±1e300 still compares without error.
TEST(SecurityTokenTest, ValidOnlyMoreThanFiveMinutesBeforeExpiry) {
  const int64_t now = 1714566605;
  const struct {
    const char* name;
    std::string exp;  // JSON text; empty: no "exp" claim.
    system_clock::time_point at;
    bool want;
  } kCases[] = {
      {"299 s ahead", std::to_string(now + 299), kNow, false},
      {"300 s ahead", std::to_string(now + 300), kNow, false},
      {"301 s ahead", std::to_string(now + 301), kNow, true},
      {"fraction truncated", std::to_string(now + 300) + ".9", kNow, false},
      {"fraction above", std::to_string(now + 301) + ".5", kNow, true},
      {"now with a fraction", std::to_string(now + 301), kNow + std::chrono::milliseconds(999), true},
      {"already expired", std::to_string(now - 10), kNow, false},
      {"far future", "1e300", kNow, true},
      {"far past", "-1e300", kNow, false},
      {"text", "\"" + std::to_string(now + 3600) + "\"", kNow, false},
      {"missing", "", kNow, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // An empty exp builds a payload with no "exp" claim at all.
    const std::string payload = c.exp.empty() ? R"({"sub":"x"})" : R"({"exp":)" + c.exp + "}";
    Result<PrincipalToken> token = PrincipalToken::New(MakeJwt(payload));
    // Every case must parse; only the result of Valid varies.
    ASSERT_TRUE(token.has_value()) << token.error().Message();
    EXPECT_EQ(token->Valid(c.at), c.want);
  }
}

TEST(SecurityTokenTest, ExpiredTokenIsLogged) {
  // The expiry shows as a time of day while a nanosecond time point holds it (about 292 years
  // either side of 1970), raw beyond.
  const struct {
    const char* exp;
    const char* shown;  // Regex.
  } kCases[] = {
      {"1714566904", "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]\\.000"},
      {"-9000000000", "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]\\.000"},
      {"-9300000000", "-9\\.3e\\+09"},
      {"-70000000000", "-7e\\+10"},
      {"-1e300", "-1e\\+300"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.exp);
    // Captures debug-level output. It is created inside the loop so each case's text holds only
    // its own line.
    const CapturedSdkLog log(log::kLogDebug);
    Result<PrincipalToken> token = PrincipalToken::New(MakeJwt(std::string(R"({"exp":)") + c.exp + "}"));
    ASSERT_TRUE(token.has_value());
    EXPECT_FALSE(token->Valid(kNow));
    // MatchesRegex must match the whole text, so exactly one line is logged, with two spaces after
    // the colon. Going by the comment above, -9000000000 s lies inside the roughly ±9.22e9 s that
    // int64 nanoseconds span and shows as a time of day, while -9300000000 lies outside it and is
    // printed raw.
    EXPECT_THAT(log.Text(), MatchesRegex(std::string("Token expires at:  ") + c.shown +
                                         ", currently expired due to bufferTime: true\n"));
  }
}

}  // namespace
}  // namespace senlo::common::auth
