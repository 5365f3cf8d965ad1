/*
 * Checks the plugin handshake helpers. A comma-separated list is parsed into protocol versions,
 * with a report written for each bad entry. The magic cookie must match its environment value
 * exactly. A handshake line must format and then parse back.
 */
#include "platform/pluginserve/handshake.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/testing/capture_writer.h"
#include "tests/testing/fake_env.h"
#include "tests/testing/matchers.h"

namespace senlo::pluginserve {
namespace {

using ::testing::ElementsAreArray;
using testing::HasError;
using testing::IsOkAndHolds;

// Entries are split at commas, and each must be a whole number that fits in int64, with at most
// one leading sign. Every bad entry writes its own report with no separator between reports. For
// example, "1," keeps 1 and reports the empty second entry, while spaces make both entries of "
// 1,1 " bad.
TEST(ParseProtocolVersionsTest, KeepsIntegersAndReportsTheRest) {
  const struct {
    std::string_view text;
    std::vector<int64_t> want;
    std::string_view report;
  } kCases[] = {
      {"1", {1}, ""},
      {"3,1,2", {3, 1, 2}, ""},
      {"+1,-2", {1, -2}, ""},
      {"", {}, R"(server sent invalid plugin version "")"},
      {"1,", {1}, R"(server sent invalid plugin version "")"},
      {" 1,1 ", {}, R"(server sent invalid plugin version " 1"server sent invalid plugin version "1 ")"},
      {"x,2,1.5,+-1,++1",
       {2},
       R"(server sent invalid plugin version "x"server sent invalid plugin version "1.5")"
       R"(server sent invalid plugin version "+-1"server sent invalid plugin version "++1")"},
      {"99999999999999999999", {}, R"(server sent invalid plugin version "99999999999999999999")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    testing::CaptureWriter err;
    EXPECT_THAT(ParseProtocolVersions(c.text, err), ElementsAreArray(c.want));
    EXPECT_EQ(err.Text(), c.report);
  }
}

// The match is case-sensitive with no trimming. An unset variable and an empty one both fail.
TEST(CookieMatchesTest, OnlyTheExactValue) {
  HandshakeConfig handshake{.protocol_version = 1, .magic_cookie_key = "COOKIE", .magic_cookie_value = "ABC-1"};
  const struct {
    std::optional<std::string> value;
    bool want;
  } kCases[] = {{"ABC-1", true}, {std::nullopt, false}, {"", false}, {"abc-1", false}, {"ABC-1 ", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    testing::FakeEnv env;
    if (c.value) env.Set("COOKIE", *c.value);
    EXPECT_EQ(CookieMatches(env, handshake), c.want);
  }
}

// The fields are a core version of 1, the app version, network, address, protocol and server
// certificate. An empty certificate still leaves its trailing "|". A multiplex field is appended
// only when multiplex is true.
TEST(HandshakeLineTest, FormatsAndParsesBack) {
  const struct {
    HandshakeLine line;
    std::string_view text;
  } kCases[] = {
      {{.app_version = 1, .network = "unix", .address = "/tmp/plugin12", .protocol = "grpc"},
       "1|1|unix|/tmp/plugin12|grpc|\n"},
      {{.app_version = 1, .network = "unix", .address = "/s", .protocol = "grpc", .server_cert = "MIIB"},
       "1|1|unix|/s|grpc|MIIB\n"},
      {{.app_version = 1, .network = "unix", .address = "/s", .protocol = "grpc", .multiplex = true},
       "1|1|unix|/s|grpc||true\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatHandshakeLine(c.line), c.text);
    // The round trip compares only the address, certificate and multiplex fields.
    Result<HandshakeLine> parsed = ParseHandshakeLine(c.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().Message();
    EXPECT_EQ(parsed->address, c.line.address);
    EXPECT_EQ(parsed->server_cert, c.line.server_cert);
    EXPECT_EQ(parsed->multiplex, c.line.multiplex);
  }
}

// Five fields with no certificate field is unrecognized. A first field of 2 is an incompatible
// core API version, and a non-number in the second field fails as the protocol version. "yes" is
// not accepted as a multiplex value.
TEST(HandshakeLineTest, RejectsMalformedLines) {
  const struct {
    std::string_view text;
    std::string_view error;
  } kCases[] = {
      {"1|1|unix|/s|grpc", "unrecognized remote plugin message"},
      {"2|1|unix|/s|grpc|", "incompatible core API version"},
      {"1|x|unix|/s|grpc|", "error parsing protocol version"},
      {"1|1|unix|/s|grpc||yes", "invalid multiplex field"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(ParseHandshakeLine(c.text), HasError(::testing::HasSubstr(std::string(c.error))));
  }
}

}  // namespace
}  // namespace senlo::pluginserve
