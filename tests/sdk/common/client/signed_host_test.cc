// The whole call pipeline against a loopback server that checks each signature as the service
// would: from the headers it received, with the public key alone.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "sdk/common/client/base_client.h"
#include "sdk/common/transport/curl_dispatcher.h"
#include "tests/sdk/common/transport/test_servers.h"
#include "tests/testing/fake_clock.h"
#include "tests/testing/fake_env.h"
#include "tests/testing/signatures.h"
#include "tests/testing/temp_dir.h"

namespace senlo::common::client {
namespace {

using ::senlo::testing::FakeClock;
using ::senlo::testing::FakeEnv;
using ::senlo::testing::ReadFileOrEmpty;
using testing::LocalServer;
using testing::TestCa;

std::string Fixture(std::string_view name) {
  return ReadFileOrEmpty(senlo::testing::FixturesDir() / "sdk" / "signing" / name);
}

class FixtureKeys final : public signer::KeyProvider {
 public:
  Result<std::string> KeyID() override { return std::string("tenancy/user/fingerprint"); }
  Result<std::shared_ptr<const signer::RsaPrivateKey>> PrivateRSAKey() override {
    return signer::PrivateKeyFromBytes(Fixture("rsa_pkcs1.pem"), std::nullopt);
  }
};

// The /echo answer: the method line, then "name: value" lines of the received headers.
std::map<std::string, std::string> ReceivedHeaders(std::string_view echo) {
  std::map<std::string, std::string> out;
  std::istringstream lines{std::string(echo)};
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line) && !line.empty()) {
    const size_t colon = line.find(": ");
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out[name] = line.substr(colon + 2);
  }
  return out;
}

// Rebuilds the signing string from what the server received and checks the signature.
::testing::AssertionResult ServerAccepts(std::string_view method, std::string_view path,
                                         const std::map<std::string, std::string>& received) {
  static const std::regex kForm(
      R"re(Signature version="1",headers="([^"]*)",keyId="[^"]*",algorithm="rsa-sha256",signature="([^"]*)")re");
  const auto auth = received.find("authorization");
  std::smatch m;
  if (auth == received.end() || !std::regex_match(auth->second, m, kForm)) {
    return ::testing::AssertionFailure() << "no signature received";
  }
  std::string signing_string;
  std::istringstream names{m[1].str()};
  for (std::string name; names >> name;) {
    if (!signing_string.empty()) signing_string += '\n';
    std::string value;
    if (name == "(request-target)") {
      std::string lowered(method);
      for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      value = lowered + " " + std::string(path);
    } else if (const auto it = received.find(name); it != received.end()) {
      value = it->second;
    }
    signing_string += name + ": " + value;
  }
  if (senlo::testing::SignatureVerifies(Fixture("rsa_public.pem"), signing_string, m[2].str())) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "signature does not verify over:\n" << signing_string;
}

TEST(SignedHostTest, HostSentIsTheHostSigned) {
  TestCa ca("senlo host root");
  LocalServer tls_server({.identity = ca.Issue("server", {"svc.example.test"}, {"127.0.0.1"})});
  LocalServer plain_server({});
  const std::string tls_port = std::to_string(tls_server.Port());
  const std::string plain_port = std::to_string(plain_server.Port());
  const struct {
    std::string endpoint;    // As the client is configured.
    std::string connect_to;  // Where the connection really goes, when not the endpoint itself.
    std::string want_host;   // The Host header the server must see.
  } kCases[] = {
      {"https://svc.example.test:443", "svc.example.test:443:127.0.0.1:" + tls_port, "svc.example.test:443"},
      {"http://svc.example.test:80", "svc.example.test:80:127.0.0.1:" + plain_port, "svc.example.test:80"},
      {"https://svc.example.test", "svc.example.test:443:127.0.0.1:" + tls_port, "svc.example.test"},
      {"https://127.0.0.1:" + tls_port, "", "127.0.0.1:" + tls_port},
      {"http://127.0.0.1:" + plain_port, "", "127.0.0.1:" + plain_port},
  };
  FakeEnv env;
  FakeClock clock;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.endpoint);
    transport::CurlDispatcherOptions options{.timeout = std::chrono::seconds(10), .proxy = transport::ProxyMode::kNone};
    options.tls.root_ca_pem = ca.CertPem();
    if (!c.connect_to.empty()) options.connect_to = {c.connect_to};
    BaseClient client = NewBaseClient(signer::DefaultRequestSigner(std::make_shared<FixtureKeys>()),
                                      transport::NewCurlDispatcher(options, env), env, clock);
    client.host = c.endpoint;
    client.base_path = "echo";
    client.clock = &clock;
    http::HttpRequest request{.method = "POST"};
    request.url.path = "/echo";
    request.header.Set("Content-Type", "application/json");
    request.body = http::HttpBody::FromBytes(R"({"k":"v"})");

    context::Context ctx(clock);
    CallOutcome out = client.Call(ctx, request);
    ASSERT_FALSE(out.error.has_value()) << out.error->Message();
    ASSERT_TRUE(out.response.has_value());
    ASSERT_EQ(out.response->status_code, 200);
    const std::map<std::string, std::string> received = ReceivedHeaders(out.response->body.Bytes());
    EXPECT_EQ(received.at("host"), c.want_host);
    EXPECT_TRUE(ServerAccepts("POST", "/echo", received));
  }
}

}  // namespace
}  // namespace senlo::common::client
