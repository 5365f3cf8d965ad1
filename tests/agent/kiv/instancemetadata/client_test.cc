/*
 * Checks the instance metadata client. It asks the service's v2 path with a bearer header and
 * falls back to v1 without one, or reads a local file when one is set. It keeps a fetched document
 * for 60 seconds and serves the stale one when a refresh fails. Each fetch decodes into a fresh
 * record, so fields missing from a newer document are empty, and oversized or unreadable documents
 * are refused. Getters derive region, realm, shape and enable/disable states, and an identity
 * client joins four CA bundles. A fake dispatcher queues answers and records requests, and a fake
 * clock drives the cache.
 */
#include "agent/kiv/instancemetadata/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "agent/common/logger/logger.h"
#include "tests/testing/captured_log.h"
#include "tests/testing/fake_clock.h"
#include "tests/testing/fake_dispatcher.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

namespace senlo::instancemetadata {
namespace {

using namespace std::chrono_literals;
using ::senlo::testing::Answer;
using ::senlo::testing::FakeDispatcher;
using ::senlo::testing::HasError;
using ::senlo::testing::IsOk;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Has region info and monitoring disabled but no management entry.
constexpr const char* kDocument = R"({"id":"instance-1","shape":"Shape.One","regionInfo":{"realmKey":"qe1",
  "regionIdentifier":"xq-north-1"},"agentConfig":{"monitoringDisabled":true}})";

// Returns the Authorization values, or an empty list when the header is absent, so v2 and v1
// requests can be told apart.
std::vector<std::string> Authorization(const common::http::HttpRequest& request) {
  const auto* values = request.header.Values("Authorization");
  return values ? *values : std::vector<std::string>{};
}

class ClientTest : public ::testing::Test {
 protected:
  // Wires the fake dispatcher and fake clock; the host only shapes the request URLs checked below.
  ClientSettings Settings() { return {.host = "127.0.0.1:9", .dispatcher = dispatcher_, .clock = &clock_}; }

  testing::FakeClock clock_;
  testing::CapturedLog log_;
  std::shared_ptr<FakeDispatcher> dispatcher_ = std::make_shared<FakeDispatcher>();
};

TEST_F(ClientTest, FallsBackToV1AndCachesForSixtySeconds) {
  // v2 answers 404, so the client retries on v1, which returns the document.
  dispatcher_->Queue(Answer(404));
  dispatcher_->Queue(Answer(200, kDocument));
  Client client(Settings());

  Result<InstanceMetadata> first = client.Get();
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(first->id, "instance-1");
  const auto requests = dispatcher_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].url.String(), "http://127.0.0.1:9/vym/v2/instance/");
  EXPECT_THAT(Authorization(requests[0]), ElementsAre("Bearer Tarvin"));
  EXPECT_EQ(requests[1].url.String(), "http://127.0.0.1:9/vym/v1/instance/");
  EXPECT_THAT(Authorization(requests[1]), IsEmpty());
  EXPECT_EQ(log_.Text(),
            "failed to get metadata from http://127.0.0.1:9/vym/v2/instance/ , status 404 Not Found\n"
            "fetched metadata from http://127.0.0.1:9/vym/v1/instance/ , status 200 OK\n");

  // Ten seconds in, the cached document is served with no new request.
  clock_.Advance(10s);
  EXPECT_THAT(client.Get(), IsOk());
  EXPECT_EQ(dispatcher_->Requests().size(), 2u);

  clock_.Advance(51s);  // 61 s after the fetch.
  dispatcher_->Queue(Answer(200, R"({"id":"instance-2"})"));
  // Past 60 s the cache has expired and one more request is made, three in all.
  Result<InstanceMetadata> later = client.Get();
  ASSERT_THAT(later, IsOk());
  EXPECT_EQ(later->id, "instance-2");
  EXPECT_EQ(later->shape, "");  // Not carried over from the earlier document.
  EXPECT_EQ(dispatcher_->Requests().size(), 3u);
}

TEST_F(ClientTest, NewerDocumentReplacesTheRecordWhole) {
  testing::TempDir dir;
  ClientSettings settings = Settings();
  // With a metadata file set, the file is read instead of asking the service.
  settings.metadata_file = dir.WriteFile("instance.json", R"({"id":"i1","instancePoolId":"pool-1",
    "dedicatedVmHostId":"host-1","freeformTags":{"a":"1","b":"2"},"agentConfig":{"monitoringDisabled":true},
    "regionInfo":{"realmKey":"qe1"}})")
                               .string();
  Client client(settings);
  Result<InstanceMetadata> first = client.Get();
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(first->instance_pool_id, "pool-1");
  // monitoringDisabled true gives kDisable.
  EXPECT_EQ(client.GetMonitoringState(), DesiredState::kDisable);

  // The rewrite drops agentConfig and regionInfo, so the monitoring state turns unknown and the
  // realm empty.
  dir.WriteFile("instance.json", R"({"id":"i1","freeformTags":{"b":"3"}})");
  Result<InstanceMetadata> second = client.Get();
  ASSERT_THAT(second, IsOk());
  EXPECT_EQ(second->instance_pool_id, "");
  EXPECT_EQ(second->dedicated_vm_host_id, "");
  EXPECT_EQ(second->freeform_tags, (std::map<std::string, std::string>{{"b", "3"}}));
  EXPECT_FALSE(second->agent_config.has_value());
  EXPECT_FALSE(second->region_info.has_value());
  EXPECT_EQ(client.GetMonitoringState(), DesiredState::kUnknown);
  EXPECT_EQ(client.GetRealmKey(), "");

  // A document that does not decode is an error; the next good one is read whole again.
  dir.WriteFile("instance.json", R"({"id":"i1","instancePoolId":7})");
  EXPECT_THAT(client.Get(), HasError(HasSubstr("cannot unmarshal number")));
  dir.WriteFile("instance.json", R"({"id":"i2","instancePoolId":"pool-2"})");
  Result<InstanceMetadata> third = client.Get();
  ASSERT_THAT(third, IsOk());
  EXPECT_EQ(third->id, "i2");
  EXPECT_EQ(third->instance_pool_id, "pool-2");
  // The tags seen before the failed decode are not kept, because i2's document has none.
  EXPECT_FALSE(third->freeform_tags.has_value());
}

TEST_F(ClientTest, FailedRefreshServesTheStaleDocument) {
  Client client(Settings());
  EXPECT_THAT(client.Get(), HasError("connection refused"));  // Nothing ever read: the error.
  EXPECT_THAT(log_.Text(), HasSubstr("failed to get response from http://127.0.0.1:9/vym/v1/instance/, err: "
                                     "connection refused\n"));

  dispatcher_->Queue(Answer(200, kDocument));
  ASSERT_THAT(client.Get(), IsOk());
  clock_.Advance(61s);
  // Both queued answers are failures, so the refresh fails and the stale document is returned as a
  // success.
  dispatcher_->Queue(Fail("connection reset by peer"));
  dispatcher_->Queue(Answer(500));
  Result<InstanceMetadata> stale = client.Get();
  ASSERT_THAT(stale, IsOk());
  EXPECT_EQ(stale->id, "instance-1");
}

TEST_F(ClientTest, MetadataFileIsReadOnEveryCall) {
  testing::TempDir dir;
  const auto path = dir.WriteFile("instance.json", kDocument);
  ClientSettings settings = Settings();
  settings.metadata_file = path.string();
  Client client(settings);
  ASSERT_THAT(client.Get(), IsOk());

  dir.WriteFile("instance.json", R"({"id":"instance-9"})");
  // GetId rereads the file and sees the new id.
  EXPECT_EQ(client.GetId(), "instance-9");

  std::filesystem::remove(path);
  // BaseClient reports the missing file as an error, while Client below keeps serving the last
  // good bytes.
  BaseClient base("instance/", settings);
  EXPECT_THAT(base.Get().error,
              ::testing::Optional(::testing::Property(&Error::Message, HasSubstr("no such file or directory"))));
  Result<InstanceMetadata> kept = client.Get();  // Last good bytes, as a success.
  ASSERT_THAT(kept, IsOk());
  EXPECT_EQ(kept->id, "instance-9");
  EXPECT_THAT(log_.Text(), HasSubstr("metadata file doesn't exist, " + path.string() + "\n"));
  // With a file set, no HTTP request was ever made.
  EXPECT_TRUE(dispatcher_->Requests().empty());
}

TEST_F(ClientTest, HugeOrUnreadableDocumentsAreRefused) {
  testing::TempDir dir;
  // One byte over kMaxDocumentBytes, so each source refuses it with a "larger than" error.
  const std::string huge(kMaxDocumentBytes + 1, ' ');
  const struct {
    const char* name;
    std::string file;    // Read instead of the service when set.
    std::string answer;  // The service's otherwise.
    std::string error;
    std::string log;
  } kCases[] = {
      {"huge file", dir.WriteFile("huge.json", huge).string(), "", "larger than",
       "failed to read instance metadata from file " + (dir.path() / "huge.json").string()},
      {"directory", dir.path().string(), "", "is a directory",
       "failed to read instance metadata from file " + dir.path().string()},
      {"huge answer", "", huge, "larger than", "fetched metadata from"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    // Route answers every /instance/ request with the huge body, whichever path the client tries.
    if (!c.answer.empty()) dispatcher_->Route("/instance/", Answer(200, c.answer));
    ClientSettings settings = Settings();
    settings.metadata_file = c.file;
    Client client(settings);
    EXPECT_THAT(client.Get(), HasError(HasSubstr(c.error)));
    EXPECT_THAT(log_.Text(), HasSubstr(c.log));
  }
}

TEST_F(ClientTest, InvalidDocumentIsLoggedAndReturned) {
  dispatcher_->Queue(Answer(200, "{not json"));
  Client client(Settings());
  EXPECT_THAT(client.Get(), HasError(HasSubstr("invalid JSON: parse error")));
  EXPECT_THAT(client.Get(), HasError(HasSubstr("invalid JSON: parse error")));  // Cached bytes fail again.
  // The bad bytes were cached, so the second Get decodes them again without another request.
  EXPECT_EQ(dispatcher_->Requests().size(), 1u);
}

TEST_F(ClientTest, StateGettersAnswerUnknownWithoutAgentConfig) {
  dispatcher_->Queue(Answer(200, R"({"id":"a"})"));
  Client client(Settings());
  EXPECT_EQ(client.GetMonitoringState(), DesiredState::kUnknown);
  EXPECT_EQ(client.GetManagementState(), DesiredState::kUnknown);
  // With no agentConfig every state getter answers unknown, and region and realm are empty.
  EXPECT_EQ(client.AreAllPluginsDisabled(), DesiredState::kUnknown);
  EXPECT_EQ(client.GetPluginState("senlo"), DesiredState::kUnknown);
  EXPECT_EQ(client.GetRegion(), "");
  EXPECT_EQ(client.GetRealmKey(), "");
}

TEST_F(ClientTest, PluginStateWalksEntriesByExactPublicName) {
  // Entries are matched by the exact public name Halmet, which the log ties to senlo, and "halmet"
  // does not match. An unrecognised state does not end the walk, so a later DISABLED entry still
  // gives kDisable.
  const struct {
    const char* plugins;
    DesiredState want;
  } kCases[] = {
      {R"([{"name":"Halmet","desiredState":"MAYBE"},{"name":"Halmet","desiredState":"DISABLED"}])",
       DesiredState::kDisable},
      {R"([{"name":"Halmet","desiredState":"ENABLED"}])", DesiredState::kEnable},
      {R"([{"name":"halmet","desiredState":"ENABLED"}])", DesiredState::kUnknown},
      {R"([])", DesiredState::kUnknown},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.plugins);
    auto dispatcher = std::make_shared<FakeDispatcher>();
    dispatcher->Queue(Answer(200, std::string(R"({"agentConfig":{"pluginsConfig":)") + c.plugins + "}}"));
    Client client({.host = "127.0.0.1:9", .dispatcher = dispatcher, .clock = &clock_});
    EXPECT_EQ(client.GetPluginState("senlo"), c.want);
  }
  EXPECT_THAT(log_.Text(), HasSubstr("publicName Halmet for plugin senlo\n"));
}

TEST_F(ClientTest, DocumentGetters) {
  dispatcher_->Queue(Answer(200, kDocument));
  Client client(Settings());
  EXPECT_EQ(client.GetRegion(), "xq-north-1");
  EXPECT_EQ(client.GetRealmKey(), "qe1");
  EXPECT_EQ(client.GetShape(), "Shape.One");
  EXPECT_EQ(client.GetMonitoringState(), DesiredState::kDisable);
  // kDocument has no management field, yet the state reads as kEnable.
  EXPECT_EQ(client.GetManagementState(), DesiredState::kEnable);
}

// The four bundles are joined with newlines and the whole result is trimmed. "\nA\n", "B", "C" and
// "D\n\n" give "A\n\nB\nC\nD". With any bundle missing the result is an empty string, still a
// success.
TEST_F(ClientTest, CertificatesJoinAllFourBundlesOrNone) {
  dispatcher_->Queue(Answer(200, R"({"customer-ca-bundle.pem":"\nA\n","identity-ca-bundle.pem":"B",
    "internal-ca-bundle.pem":"C","transitional-ca-bundle.pem":"D\n\n"})"));
  IdentityClient client(Settings());
  EXPECT_THAT(client.GetULMSCertificates(), ::senlo::testing::IsOkAndHolds(std::string("A\n\nB\nC\nD")));
  EXPECT_EQ(dispatcher_->Requests()[0].url.String(), "http://127.0.0.1:9/vym/v2/identity/");

  auto dispatcher = std::make_shared<FakeDispatcher>();
  dispatcher->Queue(Answer(200, R"({"customer-ca-bundle.pem":"A","identity-ca-bundle.pem":"B",
    "internal-ca-bundle.pem":"C"})"));
  IdentityClient incomplete({.host = "127.0.0.1:9", .dispatcher = dispatcher, .clock = &clock_});
  EXPECT_THAT(incomplete.GetULMSCertificates(), ::senlo::testing::IsOkAndHolds(std::string()));
}

TEST(DesiredStateTest, Texts) {
  EXPECT_EQ(String(DesiredState::kEnable), "Enable");
  EXPECT_EQ(String(DesiredState::kDisable), "Disable");
  EXPECT_EQ(String(DesiredState::kUnknown), "Unknown");
  // Values outside the enum print with their number.
  EXPECT_EQ(String(static_cast<DesiredState>(7)), "unknown state: 7");
}

}  // namespace
}  // namespace senlo::instancemetadata
