#include "sdk/common/signer/request_signer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "platform/ssl_handles.h"
#include "tests/testing/matchers.h"
#include "tests/testing/signatures.h"
#include "tests/testing/temp_dir.h"

namespace senlo::common::signer {
namespace {

using ::senlo::testing::HasError;
using ::senlo::testing::IsOk;
using ::senlo::testing::ReadFileOrEmpty;

std::string Fixture(std::string_view name) {
  return ReadFileOrEmpty(testing::FixturesDir() / "sdk" / "signing" / name);
}

class FixedKeyProvider final : public KeyProvider {
 public:
  FixedKeyProvider(std::shared_ptr<const RsaPrivateKey> key, std::string key_id)
      : key_(std::move(key)), key_id_(std::move(key_id)) {}
  Result<std::string> KeyID() override {
    if (key_id_.empty()) return Fail("no key id for you");
    return key_id_;
  }
  Result<std::shared_ptr<const RsaPrivateKey>> PrivateRSAKey() override {
    if (!key_) return Fail("no key for you");
    return key_;
  }

 private:
  std::shared_ptr<const RsaPrivateKey> key_;
  std::string key_id_;
};

std::shared_ptr<const RsaPrivateKey> FixtureKey() {
  auto key = PrivateKeyFromBytes(Fixture("rsa_pkcs1.pem"), std::nullopt);
  EXPECT_TRUE(key.has_value());
  return key.value_or(nullptr);
}

http::HttpRequest Request(std::string method, std::string url, std::string body) {
  http::HttpRequest request{.method = std::move(method)};
  request.url = *http::ParseUrl(url);
  request.header.Set("Date", "Thu, 05 Jan 2014 21:31:40 GMT");
  if (!body.empty()) request.body = http::HttpBody::FromBytes(std::move(body));
  return request;
}

struct Authorization {
  std::string headers, key_id, signature;
};

Authorization ParseAuthorization(std::string_view value) {
  static const std::regex kForm(
      R"re(Signature version="1",headers="([^"]*)",keyId="([^"]*)",algorithm="rsa-sha256",signature="([^"]*)")re");
  std::cmatch m;
  EXPECT_TRUE(std::regex_match(value.begin(), value.end(), m, kForm)) << value;
  return m.empty() ? Authorization{} : Authorization{m[1], m[2], m[3]};
}

// Checks the signature with the public key alone, as a server would.
bool Verifies(std::string_view signing_string, std::string_view signature_b64) {
  return senlo::testing::SignatureVerifies(Fixture("rsa_public.pem"), signing_string, signature_b64);
}

TEST(RequestSignerTest, KnownAnswer) {
  // Signature computed independently with the openssl command over signing_string.txt.
  http::HttpRequest request =
      Request("POST", "https://telemetry.qe1.example.test:8443/20180401/metrics?a=b%20c", R"({"hello":"world"})");
  request.header.Set("Content-Type", "application/json");
  auto signer = DefaultRequestSigner(std::make_shared<FixedKeyProvider>(FixtureKey(), "ST$token"));
  ASSERT_THAT(signer->Sign(request), IsOk());
  EXPECT_EQ(request.header.Get("X-Content-SHA256"), "k6I5cakU5erL8KjSUVTNownDwccvu5kU1Hxg88toFYg=");
  EXPECT_EQ(SigningString(request, std::vector<std::string>{"date", "(request-target)", "host", "content-length",
                                                            "content-type", "x-content-sha256"}),
            Fixture("signing_string.txt"));
  EXPECT_EQ(request.header.Get("Authorization"),
            "Signature version=\"1\",headers=\"date (request-target) host content-length content-type "
            "x-content-sha256\",keyId=\"ST$token\",algorithm=\"rsa-sha256\",signature=\"" +
                Fixture("expected_signature.txt") + "\"");
}

TEST(RequestSignerTest, SignedLinesPerMethod) {
  const struct {
    const char* method;
    const char* url;
    const char* body;
    const char* content_type;
    const char* want_headers;
    const char* want_lines;
  } kCases[] = {
      {"GET", "https://h.example/a/b?x=1&y=2", "", nullptr, "date (request-target) host",
       "date: Thu, 05 Jan 2014 21:31:40 GMT\n(request-target): get /a/b?x=1&y=2\nhost: h.example"},
      {"POST", "https://h.example:8443/p", "", nullptr,
       "date (request-target) host content-length content-type x-content-sha256",
       "date: Thu, 05 Jan 2014 21:31:40 GMT\n(request-target): post /p\nhost: h.example:8443\ncontent-length: 0\n"
       "content-type: \nx-content-sha256: 47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
      {"PUT", "https://h.example/p", "abc", "text/plain",
       "date (request-target) host content-length content-type x-content-sha256",
       "date: Thu, 05 Jan 2014 21:31:40 GMT\n(request-target): put /p\nhost: h.example\ncontent-length: 3\n"
       "content-type: text/plain\nx-content-sha256: ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0="},
      {"DELETE", "https://h.example/p", "not hashed", nullptr, "date (request-target) host",
       "date: Thu, 05 Jan 2014 21:31:40 GMT\n(request-target): delete /p\nhost: h.example"},
  };
  auto signer = DefaultRequestSigner(std::make_shared<FixedKeyProvider>(FixtureKey(), "tenancy/fed-x509/ab:cd"));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.method);
    http::HttpRequest request = Request(c.method, c.url, c.body);
    if (c.content_type) request.header.Set("Content-Type", c.content_type);
    ASSERT_THAT(signer->Sign(request), IsOk());
    const Authorization auth = ParseAuthorization(request.header.Get("Authorization"));
    EXPECT_EQ(auth.headers, c.want_headers);
    EXPECT_EQ(auth.key_id, "tenancy/fed-x509/ab:cd");
    EXPECT_TRUE(Verifies(c.want_lines, auth.signature));
    EXPECT_EQ(request.body.Bytes(), c.body);  // Still there to be sent.
    if (std::string_view(c.method) == "DELETE") {
      EXPECT_FALSE(request.header.Has("X-Content-SHA256"));
    }
  }
}

// A body stream that must not be touched.
class UntouchableStream final : public http::ReadSeekCloser {
 public:
  Result<size_t> Read(std::span<char>) override { return Fail("read"); }
  Result<int64_t> Seek(int64_t, Whence) override { return Fail("seek"); }
  Result<void> Close() override { return Fail("close"); }
};

TEST(RequestSignerTest, StreamBodies) {
  auto signer = DefaultRequestSigner(std::make_shared<FixedKeyProvider>(FixtureKey(), "k"));
  http::HttpRequest get = Request("GET", "https://h/p", "");
  get.body = http::HttpBody::FromStream(std::make_shared<UntouchableStream>());
  EXPECT_THAT(signer->Sign(get), IsOk());

  http::HttpRequest post = Request("POST", "https://h/p", "");
  post.body = http::HttpBody::FromStream(std::make_shared<UntouchableStream>());
  EXPECT_THAT(signer->Sign(post), HasError("can not read body of request while calculating body hash: read"));
  EXPECT_FALSE(post.header.Has("Authorization"));

  http::HttpRequest streamed = Request("POST", "https://h/p", "");
  streamed.body = http::HttpBody::FromStream(http::NewBytesReader("abc"));
  ASSERT_THAT(signer->Sign(streamed), IsOk());
  EXPECT_EQ(streamed.body.Bytes(), "abc");
  EXPECT_EQ(streamed.header.Get("Content-Length"), "3");
  EXPECT_EQ(streamed.content_length, 3);
}

TEST(RequestSignerTest, ProviderFailuresLeaveNoAuthorization) {
  http::HttpRequest a = Request("GET", "https://h/p", "");
  a.header.Set("Authorization", "stale");
  EXPECT_THAT(DefaultRequestSigner(std::make_shared<FixedKeyProvider>(FixtureKey(), ""))->Sign(a),
              HasError("no key id for you"));
  EXPECT_EQ(a.header.Get("Authorization"), "stale");
  http::HttpRequest b = Request("GET", "https://h/p", "");
  EXPECT_THAT(DefaultRequestSigner(std::make_shared<FixedKeyProvider>(nullptr, "id"))->Sign(b),
              HasError("no key for you"));
  EXPECT_FALSE(b.header.Has("Authorization"));
}

TEST(RequestSignerTest, CustomListsAndHostField) {
  auto signer = RequestSigner(std::make_shared<FixedKeyProvider>(FixtureKey(), "k"),
                              {"date", "(request-target)", "host", "vym-obo-token"}, DefaultBodyHeaders());
  http::HttpRequest request = Request("GET", "/relative", "");
  request.host = "from-field:99";
  request.header.Set("vym-obo-token", "obo");
  ASSERT_THAT(signer->Sign(request), IsOk());
  const Authorization auth = ParseAuthorization(request.header.Get("Authorization"));
  EXPECT_EQ(auth.headers, "date (request-target) host vym-obo-token");
  EXPECT_TRUE(
      Verifies("date: Thu, 05 Jan 2014 21:31:40 GMT\n(request-target): get /relative\nhost: from-field:99\n"
               "vym-obo-token: obo",
               auth.signature));
}

}  // namespace
}  // namespace senlo::common::signer
