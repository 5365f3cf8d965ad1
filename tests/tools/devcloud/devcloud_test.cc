// devcloud checks requests as the real services do: each table row spoils one thing a real
// service would refuse and expects the refusal; faults answer as injected and then stop; the
// console never shows a secret.

#include "tools/devcloud/devcloud.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <nlohmann/json.hpp>

#include "platform/ssl_handles.h"
#include "tests/testing/fake_clock.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"
#include "tests/tools/devcloud/signed_requests.h"
#include "tools/devcloud/crypto.h"

namespace senlo::devcloud {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// The federation list below is this one without host, which is why swapping it in makes ingestion
// refuse a post over its signed headers.
constexpr std::string_view kPostHeaders = "date (request-target) host content-length content-type x-content-sha256";
constexpr std::string_view kFederationHeaders = "date (request-target) content-length content-type x-content-sha256";

// Each test gets its own devcloud on a fake clock, with one API key under key id t/u/f and a 600 s
// token lifetime; the CA it issues is written to a temp file whose path every signed send uses.
class DevCloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The nullptr issuer makes a self-signed certificate, and its public key is what devcloud
    // checks API-key signatures against.
    api_key_ = MakeCertificate({.subject = {{"CN", "api key"}}, .rsa_bits = 2048}, nullptr);
    Result<std::unique_ptr<DevCloud>> started =
        DevCloud::Start({.token_lifetime = 600s,
                         .api_keys = {{.key_id = "t/u/f", .public_key_pem = PublicKeyOfCertificate(api_key_.cert_pem)}},
                         .clock = &clock_});
    // An ASSERT failing in SetUp stops the test before cloud_ is used.
    ASSERT_THAT(started, testing::IsOk());
    cloud_ = *std::move(started);
    ca_path_ = dir_.WriteFile("ca.pem", cloud_->CaPem()).string();
  }

  // Dates the request by the fake clock, the same clock devcloud checks dates against, so Advance
  // moves both sides together.
  httplib::Result Send(int port, const Signed& s) const { return SendSigned(port, ca_path_, clock_.Now(), s); }

  // A post signed with the API key.
  Signed ApiKeyPost() const {
    return {.path = "/20180401/metrics",
            .body = MetricBody(),
            .headers = std::string(kPostHeaders),
            .key_id = "t/u/f",
            .key_pem = api_key_.key_pem};
  }

  // A federation request of devcloud's instance for the session key `session`.
  Signed Federation(const KeyPair& session) const {
    // The body carries the instance certificate, the session public key and exactly one
    // intermediate, each stripped of armour; the instance key signs it under a key id made of the
    // tenancy and the certificate's fingerprint.
    const KeyPair& instance = cloud_->Instance();
    return {.path = "/v1/x509",
            .body = json{{"certificate", Stripped(instance.cert_pem)},
                         {"publicKey", Stripped(PublicKeyOfCertificate(session.cert_pem))},
                         {"intermediateCertificates", {Stripped(cloud_->Intermediate().cert_pem)}}}
                        .dump(),
            .headers = std::string(kFederationHeaders),
            .key_id = "kivid1.tenancy.qe1..devcloud/fed-x509/" + FingerprintOf(instance.cert_pem),
            .key_pem = instance.key_pem};
  }

  static std::string FingerprintOf(const std::string& cert_pem) {
    // The fingerprint is the certificate's SHA-1 digest as lowercase hex pairs joined by colons;
    // bytes 0a and 1b give 0a:1b.
    platform::Bio bio(BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())));
    platform::X509Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    X509_digest(cert.get(), EVP_sha1(), md, &len);
    std::string out;
    char pair[4];
    for (unsigned int i = 0; i < len; ++i) {
      // pair holds up to three characters plus the terminator, and every byte after the first gets
      // a leading colon.
      std::snprintf(pair, sizeof pair, i == 0 ? "%02x" : ":%02x", md[i]);
      out += pair;
    }
    return out;
  }

  // The token of a sound federation for `session`.
  std::string Federate(const KeyPair& session) const {
    const httplib::Result answer = Send(cloud_->AuthPort(), Federation(session));
    // Any failed federation gives the empty string, which callers compare against.
    if (!answer || answer->status != 200) return "";
    return json::parse(answer->body)["token"];
  }

  httplib::Result Metadata(const std::string& path, bool bearer) const {
    httplib::Client client("127.0.0.1", cloud_->MetadataPort());
    client.set_read_timeout(5, 0);
    // Only whether the bearer header is sent varies between calls; its value is always the same.
    return bearer ? client.Get(path, {{"Authorization", "Bearer Tarvin"}}) : client.Get(path);
  }

  // Starts at the real current time but moves only on Advance, so token expiry is reached without
  // waiting.
  testing::FakeClock clock_{std::chrono::system_clock::now()};
  testing::TempDir dir_;
  KeyPair api_key_;
  std::unique_ptr<DevCloud> cloud_;
  std::string ca_path_;
};

// Each case spoils one part of an otherwise sound post and expects both the HTTP status and
// devcloud's recorded problem; at the end the state JSON's accepted and refused totals must match
// the cases.
TEST_F(DevCloudTest, IngestionRefusesWhatTheServiceWould) {
  const KeyPair stranger = MakeCertificate({.subject = {{"CN", "x"}}, .rsa_bits = 2048}, nullptr);
  const struct {
    const char* name;
    std::function<void(Signed&)> spoil;
    int status;
    const char* problem;
  } kCases[] = {
      {"sound", [](Signed&) {}, 200, ""},
      {"same length, other body",
       [](Signed& s) {
         // The body changes after signing but keeps its length, with its last character turned
         // into a space, so only the body digest check can catch it.
         s.body_after_signing = s.body;
         s.body_after_signing.back() = ' ';
       },
       400, "body digest"},
      {"host not signed", [](Signed& s) { s.headers = std::string(kFederationHeaders); }, 401, "signed headers"},
      {"unknown key id", [](Signed& s) { s.key_id = "t/u/other"; }, 401, "unknown key id"},
      {"another key", [&](Signed& s) { s.key_pem = stranger.key_pem; }, 401, "signature does not verify"},
      {"no signature", [](Signed& s) { s.unsigned_request = true; }, 401, "not a signature"},
      {"date 10 minutes old", [](Signed& s) { s.date_offset = -600s; }, 401, "date header more than 5 minutes off"},
      {"no date", [](Signed& s) { s.without_date = true; }, 401, "date header missing"},
      {"other path", [](Signed& s) { s.path = "/20180401/other"; }, 404, "no such path"},
      {"not JSON", [](Signed& s) { s.body = "{nope"; }, 400, "not a JSON object"},
      {"no data", [](Signed& s) { s.body = R"({"metricData":[]})"; }, 400, "metricData is empty"},
      {"datapoint without timestamp",
       [](Signed& s) {
         json body = json::parse(s.body);
         body["metricData"][0]["datapoints"][0].erase("timestamp");
         s.body = body.dump();
       },
       400, "timestamp"},
      {"value not a number",
       [](Signed& s) {
         json body = json::parse(s.body);
         body["metricData"][0]["datapoints"][0]["value"] = "12.5";
         s.body = body.dump();
       },
       400, "numeric value"},
  };
  // Counts the cases expected to pass, for the totals checked after the loop.
  size_t accepted = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Signed request = ApiKeyPost();
    c.spoil(request);
    const httplib::Result answer = Send(cloud_->IngestionPort(), request);
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, c.status) << answer->body;
    // Posts() records refused posts too, so back() is the record of this case's post.
    const IngestionPost last = cloud_->Posts().back();
    EXPECT_EQ(last.answered, c.status);
    EXPECT_EQ(last.accepted, c.status == 200);
    // In the sound case the problem is empty, and HasSubstr of an empty string matches any text.
    EXPECT_THAT(last.problems, HasSubstr(c.problem));
    // Only refusals must also state the problem in the response body.
    if (c.status != 200) {
      EXPECT_THAT(answer->body, HasSubstr(c.problem));
    }
    accepted += c.status == 200;
  }
  const json state = json::parse(cloud_->StateJson());
  EXPECT_EQ(state["accepted"], accepted);
  EXPECT_EQ(state["refused"], std::size(kCases) - accepted);
}

// Each spoiled federation must be refused with 401 and a recorded rejection, and no token is
// issued; a sound federation's token then lets the session key, and no other, sign posts until the
// fake clock passes the 600 s lifetime.
TEST_F(DevCloudTest, FederationChecksTheInstanceAndItsSessionSignsPostsUntilTheTokenExpires) {
  const KeyPair session = MakeCertificate({.subject = {{"CN", "session"}}, .rsa_bits = 2048}, nullptr);
  // It has an instance subject in the same tenancy but is self-signed, so it does not chain to
  // devcloud's intermediate.
  const KeyPair impostor = MakeCertificate(
      {.subject = InstanceSubject("kivid1.tenancy.qe1..devcloud", "i", "c"), .rsa_bits = 2048}, nullptr);
  const struct {
    const char* name;
    std::function<void(Signed&)> spoil;
    const char* rejection;
  } kCases[] = {
      {"certificate outside the chain",
       [&](Signed& s) {
         json body = json::parse(s.body);
         body["certificate"] = Stripped(impostor.cert_pem);
         s.body = body.dump();
         // The key and key id follow the impostor certificate, so its signature verifies and the
         // chain is the only fault left.
         s.key_pem = impostor.key_pem;
         s.key_id = "kivid1.tenancy.qe1..devcloud/fed-x509/" + FingerprintOf(impostor.cert_pem);
       },
       "chain"},
      {"key id of another tenancy", [](Signed& s) { s.key_id = "other" + s.key_id.substr(s.key_id.find('/')); },
       "key id"},
      {"signed by the session key", [&](Signed& s) { s.key_pem = session.key_pem; }, "does not verify"},
      {"armoured certificate",
       [&](Signed& s) {
         json body = json::parse(s.body);
         // Puts the full PEM, armour and all, where the stripped certificate was.
         body["certificate"] = cloud_->Instance().cert_pem;
         s.body = body.dump();
       },
       "armour"},
      {"two intermediates",
       [&](Signed& s) {
         json body = json::parse(s.body);
         body["intermediateCertificates"].push_back(body["intermediateCertificates"][0]);
         s.body = body.dump();
       },
       "not one intermediate"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Signed request = Federation(session);
    c.spoil(request);
    const httplib::Result answer = Send(cloud_->AuthPort(), request);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 401);
    EXPECT_THAT(cloud_->FederationCalls().back().rejection, HasSubstr(c.rejection));
  }
  // None of the refused federations issued a token.
  EXPECT_THAT(cloud_->IssuedTokens(), ::testing::IsEmpty());

  const std::string token = Federate(session);
  ASSERT_NE(token, "");
  EXPECT_EQ(cloud_->FederationCalls().back().rejection, "");
  Signed post = ApiKeyPost();
  // A session token is named as key id with the ST$ prefix, and the post is signed with the
  // session key.
  post.key_id = "ST$" + token;
  post.key_pem = session.key_pem;
  EXPECT_EQ(Send(cloud_->IngestionPort(), post)->status, 200);
  post.key_pem = api_key_.key_pem;  // The token names the session key, not this one.
  EXPECT_EQ(Send(cloud_->IngestionPort(), post)->status, 401);
  post.key_pem = session.key_pem;
  // 601 s is one second past the 600 s lifetime set in SetUp.
  clock_.Advance(601s);
  const httplib::Result late = Send(cloud_->IngestionPort(), post);
  EXPECT_EQ(late->status, 401);
  EXPECT_THAT(late->body, HasSubstr("expired"));
}

// Each path is asked for with or without the bearer header: v2 paths refuse a request without it
// with 401, the v1 instance document needs none, and unknown paths and v1 identity paths give 404.
TEST_F(DevCloudTest, MetadataServesV2OnlyWithTheBearerHeader) {
  const struct {
    const char* path;
    bool bearer;
    int status;
  } kCases[] = {
      {"/vym/v2/instance/", true, 200},         {"/vym/v2/instance/", false, 401},
      {"/vym/v1/instance/", false, 200},        {"/vym/v2/identity/cert.pem", true, 200},
      {"/vym/v2/identity/key.pem", false, 401}, {"/vym/v2/identity/intermediate.pem", true, 200},
      {"/vym/v2/instance/region", true, 200},   {"/vym/v2/instance/nothing", true, 404},
      {"/vym/v1/identity/key.pem", false, 404}, {"/elsewhere", true, 404},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    const httplib::Result answer = Metadata(c.path, c.bearer);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
  }
  EXPECT_EQ(Metadata("/vym/v2/identity/cert.pem", true)->body, cloud_->Instance().cert_pem);
  EXPECT_EQ(Metadata("/vym/v2/instance/region", true)->body, "dev");
  const json document = json::parse(Metadata("/vym/v1/instance/", false)->body);
  EXPECT_EQ(document["canonicalRegionName"], "xq-dev-1");
}

// Each fault is set with a count of 2, hit twice through its check, and must be gone on the third
// request; it is cleared afterwards so the next case starts with none.
TEST_F(DevCloudTest, FaultsAnswerAsInjectedForTheirCountThenStop) {
  const struct {
    const char* name;
    Fault fault;
    std::function<void(const httplib::Result&)> check;
  } kCases[] = {
      {"503",
       {.kind = FaultKind::kStatus, .status = 503, .count = 2},
       [](const httplib::Result& r) { EXPECT_EQ(r->status, 503); }},
      {"302",
       {.kind = FaultKind::kStatus, .status = 302, .count = 2},
       [](const httplib::Result& r) {
         EXPECT_EQ(r->status, 302);
         // The redirect's target is the region path, the same one being requested.
         EXPECT_THAT(r->get_header_value("Location"), HasSubstr("/vym/v2/instance/region"));
       }},
      {"not JSON",
       {.kind = FaultKind::kNotJson, .count = 2},
       [](const httplib::Result& r) {
         EXPECT_EQ(r->status, 200);
         // With exceptions off, invalid JSON parses to a discarded value instead of throwing.
         EXPECT_TRUE(json::parse(r->body, nullptr, false).is_discarded());
       }},
      {"reset",
       {.kind = FaultKind::kReset, .count = 2},
       [](const httplib::Result& r) { EXPECT_FALSE(r) << r->status; }},
      {"other paths only",
       {.kind = FaultKind::kStatus, .status = 500, .count = 2, .path_prefix = "/vym/v1/"},
       [](const httplib::Result& r) { EXPECT_EQ(r->status, 200); }},
      {"answer",
       {.kind = FaultKind::kAnswer,
        .status = 404,
        .count = 2,
        .body = "gone",
        .content_type = "text/plain",
        .headers = {{"X-Extra", "1"}}},
       [](const httplib::Result& r) {
         EXPECT_EQ(r->status, 404);
         EXPECT_EQ(r->body, "gone");
         EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain");
         EXPECT_EQ(r->get_header_value("X-Extra"), "1");
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    cloud_->SetFault(Service::kMetadata, c.fault);
    // Uses both counts of the fault; for the path-scoped case these v2 requests fall outside
    // /vym/v1/ and still get 200.
    for (int i = 0; i < 2; ++i) c.check(Metadata("/vym/v2/instance/region", true));
    const httplib::Result after = Metadata("/vym/v2/instance/region", true);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
    cloud_->ClearFault(Service::kMetadata);
  }
}

// Three faults in turn: slow delays one answer, hang keeps requests until cleared and then drops
// them unanswered, and hold keeps them until cleared and then answers as usual.
TEST_F(DevCloudTest, HeldAndSlowAnswers) {
  cloud_->SetFault(Service::kMetadata, {.kind = FaultKind::kSlow, .delay = 300ms, .count = 1});
  const auto start = std::chrono::steady_clock::now();
  const httplib::Result slow = Metadata("/vym/v2/instance/region", true);
  // Measured on the real steady clock, since the delay passes in real time, not on the fake clock.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->status, 200);

  cloud_->SetFault(Service::kMetadata, {.kind = FaultKind::kHang});
  httplib::Client client("127.0.0.1", cloud_->MetadataPort());
  // A 300 ms read timeout lets this hung request fail on the client side while devcloud still
  // holds it.
  client.set_read_timeout(0, 300'000);
  EXPECT_FALSE(client.Get("/vym/v1/instance/"));
  std::thread clearer([&] {
    // The request above is still held; the one below makes two.
    EXPECT_EQ(cloud_->WaitForHeld(Service::kMetadata, 2, 10s), 2u);
    cloud_->ClearFault(Service::kMetadata);
  });
  client.set_read_timeout(10, 0);
  EXPECT_FALSE(client.Get("/vym/v1/instance/"));  // Held, then dropped unanswered once cleared.
  clearer.join();
  EXPECT_EQ(client.Get("/vym/v1/instance/")->status, 200);
  // With no wait it reports zero held, since clearing the hang dropped its requests.
  EXPECT_EQ(cloud_->WaitForHeld(Service::kMetadata, 1, 0ms), 0u);

  cloud_->SetFault(Service::kMetadata, {.kind = FaultKind::kHold});
  auto held = std::async(std::launch::async, [&] { return Metadata("/vym/v2/instance/region", true); });
  ASSERT_EQ(cloud_->WaitForHeld(Service::kMetadata, 1, 10s), 1u);
  // wait_for(0s) checks, without waiting, that no answer has come back yet.
  EXPECT_EQ(held.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(cloud_->MetadataRequests().back().status, 0) << "seen, not answered yet";
  cloud_->ClearFault(Service::kMetadata);
  const httplib::Result released = held.get();
  ASSERT_TRUE(released);
  EXPECT_EQ(released->status, 200) << "a hold answers as usual once cleared";
  EXPECT_EQ(released->body, "dev");
  EXPECT_EQ(cloud_->MetadataRequests().back().status, 200);
}

TEST_F(DevCloudTest, FaultsInTurn) {
  // Faults run in list order, each for its count: one 429, two 200 answers of xq and one 500,
  // after which the usual region dev comes back.
  cloud_->SetFaults(Service::kMetadata, {{.kind = FaultKind::kStatus, .status = 429, .count = 1},
                                         {.kind = FaultKind::kAnswer, .status = 200, .count = 2, .body = "xq"},
                                         {.kind = FaultKind::kStatus, .status = 500, .count = 1}});
  const struct {
    int status;
    const char* body;
  } kWant[] = {{429, nullptr}, {200, "xq"}, {200, "xq"}, {500, nullptr}, {200, "dev"}, {200, "dev"}};
  for (const auto& want : kWant) {
    SCOPED_TRACE(want.status);
    const httplib::Result answer = Metadata("/vym/v2/instance/region", true);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, want.status);
    if (want.body != nullptr) {
      EXPECT_EQ(answer->body, want.body);
    }
  }
}

TEST_F(DevCloudTest, RenewedIdentityIsHandedOutAndFederates) {
  // Issued by devcloud's intermediate, so it chains like the identity it replaces.
  const KeyPair renewed =
      MakeCertificate({.subject = InstanceSubject("kivid1.tenancy.qe1..devcloud", "i", "c"), .rsa_bits = 1024},
                      &cloud_->Intermediate());
  // Federation() reads cloud_->Instance(), so the federation below is signed with the renewed
  // identity, which the recorded certificate confirms.
  cloud_->SetInstanceIdentity(renewed);
  EXPECT_EQ(Metadata("/vym/v2/identity/cert.pem", true)->body, renewed.cert_pem);
  EXPECT_EQ(Metadata("/vym/v2/identity/key.pem", true)->body, renewed.key_pem);
  const KeyPair session = MakeCertificate({.subject = {{"CN", "session"}}, .rsa_bits = 1024}, nullptr);
  EXPECT_NE(Federate(session), "");
  EXPECT_EQ(cloud_->FederationCalls().back().certificate, Stripped(renewed.cert_pem));
}

// Each control request is a POST with an empty body whose answer must hold a phrase stating what
// was set or why it was refused; the 200 s lifetime set by one case is then checked in a fresh
// token's exp claim.
TEST_F(DevCloudTest, ControlRefusesBadRequestsClearly) {
  httplib::Client client("127.0.0.1", cloud_->ConsolePort());
  const struct {
    const char* path;
    int status;
    const char* says;
  } kCases[] = {
      {"/control/fault?service=ingestion&kind=status&status=429&count=1", 200, "status 429, next 1 requests"},
      {"/control/fault?service=nowhere&kind=reset", 400, "service must be"},
      {"/control/fault?service=auth", 400, "kind is missing"},
      {"/control/fault?service=auth&kind=explode", 400, "unknown kind"},
      {"/control/fault?service=auth&kind=status&status=200", 400, "status must be a number from 300"},
      {"/control/fault?service=ingestion&kind=answer&status=200&body=hi", 200, "answers status 200 with a body of 2"},
      {"/control/fault?service=metadata&kind=answer&status=199", 400, "status must be a number from 200"},
      {"/control/fault?service=ingestion&kind=hold&count=1", 200, "answers once cleared, next 1 requests"},
      {"/control/fault?service=auth&kind=slow&delay_ms=-1", 400, "delay_ms"},
      {"/control/fault?service=auth&kind=reset&count=0", 400, "count"},
      {"/control/token?lifetime=soon", 400, "lifetime"},
      {"/control/token?lifetime=200", 200, "200 s"},
      {"/control/clear?service=ingestion", 200, "cleared"},
      {"/control/clear?service=x", 400, "service must be"},
      {"/control/unknown", 404, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    // Cases run in order and keep their effects, so the lifetime=200 case governs the token
    // federated after the loop.
    const httplib::Result answer = client.Post(c.path, "", "text/plain");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_THAT(answer->body, HasSubstr(c.says));
  }
  const KeyPair session = MakeCertificate({.subject = {{"CN", "session"}}, .rsa_bits = 2048}, nullptr);
  const std::string token = Federate(session);
  // The claims are the middle one of the token's three dot-separated parts.
  const std::string claims = token.substr(token.find('.') + 1, token.rfind('.') - token.find('.') - 1);
  std::string padded = claims;
  // Turns base64url into standard base64 and pads it to a multiple of 4 before decoding; 22
  // characters get two = signs.
  for (char& ch : padded) ch = ch == '-' ? '+' : ch == '_' ? '/' : ch;
  while (padded.size() % 4 != 0) padded += '=';
  const json exp = json::parse(*Base64Decode(padded))["exp"];
  // exp is the fake clock's current whole second plus 200 s; with no tick set, the reading has not
  // moved since federating.
  EXPECT_EQ(exp.get<long>(), std::chrono::floor<std::chrono::seconds>(clock_.Now().time_since_epoch()).count() + 200);
}

// One post signed with the session key is accepted and one signed with the API key under the
// session token is refused; the console page and state JSON must then show the counts, the last
// refusal and the posted metric, but no part of the token, the ST$ prefix or any private key.
TEST_F(DevCloudTest, ConsoleShowsPointsAndCountsButNoSecret) {
  const KeyPair session = MakeCertificate({.subject = {{"CN", "session"}}, .rsa_bits = 2048}, nullptr);
  const std::string token = Federate(session);
  Signed post = ApiKeyPost();
  post.key_id = "ST$" + token;
  post.key_pem = session.key_pem;
  ASSERT_EQ(Send(cloud_->IngestionPort(), post)->status, 200);
  post.key_pem = api_key_.key_pem;
  ASSERT_EQ(Send(cloud_->IngestionPort(), post)->status, 401);

  httplib::Client client("127.0.0.1", cloud_->ConsolePort());
  const httplib::Result page = client.Get("/");
  const httplib::Result state = client.Get("/api/state");
  ASSERT_TRUE(page && state);
  const json s = json::parse(state->body);
  EXPECT_EQ(s["accepted"], 1);
  EXPECT_EQ(s["refused"], 1);
  // The refusal is that of the second post, whose key does not match the session key the token
  // names.
  EXPECT_EQ(s["lastRefusal"], "401: signature does not verify");
  ASSERT_EQ(s["metrics"].size(), 1u);
  EXPECT_EQ(s["metrics"][0]["name"], "CpuUtilization");
  EXPECT_EQ(s["metrics"][0]["points"], json::parse(R"([["2024-05-01T12:30:05Z", 12.5]])"));
  EXPECT_EQ(s["dimensions"]["resourceId"], "kivid1.instance.qe1..i");
  EXPECT_THAT(page->body, HasSubstr("\"CpuUtilization\""));  // The state rides in the page.
  for (const std::string& text : {page->body, state->body}) {
    // Everything after the token's first dot, its claims and signature, must be absent.
    EXPECT_THAT(text, Not(HasSubstr(token.substr(token.find('.') + 1))));
    EXPECT_THAT(text, Not(HasSubstr("ST$")));
    EXPECT_THAT(text, Not(HasSubstr("PRIVATE KEY")));
    // A 40-character slice from inside the stripped instance key stands for the key itself, so the
    // check does not depend on its armour.
    EXPECT_THAT(text, Not(HasSubstr(Stripped(cloud_->Instance().key_pem).substr(100, 40))));
  }
}

// The client files are the CA, an endpoint overrides file pointing the metadata and auth endpoints
// at devcloud's ports, and an env file that exports the CA path and region metadata naming the
// ingestion port.
TEST_F(DevCloudTest, ClientFilesPointAClientAtIt) {
  ASSERT_THAT(cloud_->WriteClientFiles(dir_.path() / "client"), testing::IsOk());
  const std::string port = std::to_string(cloud_->MetadataPort());
  EXPECT_EQ(testing::ReadFileOrEmpty(dir_.path() / "client/ca.pem"), cloud_->CaPem());
  const std::string overrides = testing::ReadFileOrEmpty(dir_.path() / "client/client-endpoint-overrides.yml");
  // The trailing newline makes the match fail if more digits follow the port.
  EXPECT_THAT(overrides, HasSubstr("metadataIp: 127.0.0.1:" + port + "\n"));
  EXPECT_THAT(overrides, HasSubstr("authEndpointSuffix: localhost:" + std::to_string(cloud_->AuthPort()) + "\n"));
  const std::string env = testing::ReadFileOrEmpty(dir_.path() / "client/devcloud.env");
  EXPECT_THAT(env, HasSubstr("export KIV_DEFAULT_CERTS_PATH='" + (dir_.path() / "client/ca.pem").string() + "'\n"));
  EXPECT_THAT(env, HasSubstr("export KIV_REGION_METADATA='" + cloud_->RegionMetadataJson() + "'\n"));
  EXPECT_THAT(cloud_->RegionMetadataJson(), HasSubstr("localhost:" + std::to_string(cloud_->IngestionPort())));
}

}  // namespace
}  // namespace senlo::devcloud
