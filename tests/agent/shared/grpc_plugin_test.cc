/*
 * Tests the two gRPC adapters together. The fixture serves a fake plugin through the plugin-side
 * adapter on a Unix socket in a temporary directory. It then reaches that plugin through the
 * host-side client taken from PluginMap, so every call crosses a real gRPC channel. The tests
 * check that booleans, status fields, message lists and error text all arrive intact. They also
 * check that the host-side adapter refuses to serve and what values the handshake carries.
 */
#include "agent/shared/grpc_plugin.h"

#include <gmock/gmock.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/service_type.h>
#include <gtest/gtest.h>

#include "agent/shared/handshake.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

namespace senlo::shared {
namespace {

using ::testing::ElementsAre;
using testing::HasError;
using ::testing::IsEmpty;
using testing::IsOk;
using testing::IsOkAndHolds;

// Answers with whatever the test set.
class FakePlugin final : public TarvinCloudAgentPlugin {
 public:
  // Each override returns its field unchanged, so a test sets either a value or an error here
  // before calling through remote_.
  Result<bool> start = true;
  Result<PluginStatus> status = PluginStatus{};
  Result<bool> stop = true;
  Result<bool> Start() override { return start; }
  Result<PluginStatus> Status() override { return status; }
  Result<bool> Stop() override { return stop; }
};

// Keeps the services the adapter registers, so the fixture can add them to a grpc::ServerBuilder
// and keep them alive while the server runs.
class Registrar final : public pluginserve::ServiceRegistrar {
 public:
  void RegisterService(std::unique_ptr<grpc::Service> service) override { services.push_back(std::move(service)); }
  std::vector<std::unique_ptr<grpc::Service>> services;
};

// The plugin side's adapter served in process, reached through the host side's plugin set.
class GRPCPluginTest : public ::testing::Test {
 protected:
  GRPCPluginTest() {
    // The adapter is a local object, but the services it registers into registrar_ are what get
    // served afterwards.
    TarvinCloudAgentGRPCPlugin served(&impl_);
    EXPECT_THAT(served.GRPCServer(nullptr, registrar_), IsOk());
    // The socket lives inside dir_, so each fixture instance listens on its own address.
    std::string address = "unix:" + (dir_.path() / "sock").string();
    grpc::ServerBuilder builder;
    builder.AddListeningPort(address, grpc::InsecureServerCredentials());
    // Services are added to the builder before BuildAndStart, which is when the server takes its
    // list.
    for (auto& service : registrar_.services) builder.RegisterService(service.get());
    server_ = builder.BuildAndStart();
    Result<std::any> client =
        PluginMap()
            .at(std::string(kPluginSetKey))
            ->GRPCClient(nullptr, grpc::CreateChannel(address, grpc::InsecureChannelCredentials()));
    EXPECT_THAT(client, IsOk());
    // GRPCClient hands back a std::any. std::any_cast throws std::bad_any_cast if it holds some
    // other type, which would fail the fixture.
    remote_ = std::any_cast<std::shared_ptr<TarvinCloudAgentPlugin>>(*client);
  }
  // Shuts the server down before the members are destroyed. Members go in reverse order, so
  // server_ is destroyed before registrar_, impl_ and dir_.
  ~GRPCPluginTest() override { server_->Shutdown(); }

  testing::TempDir dir_;
  FakePlugin impl_;
  Registrar registrar_;
  std::unique_ptr<grpc::Server> server_;
  std::shared_ptr<TarvinCloudAgentPlugin> remote_;
};

TEST_F(GRPCPluginTest, CarriesResultsBothWays) {
  // Start and Stop are given opposite values, so a call answered by the wrong method would show
  // up.
  for (bool flag : {true, false}) {
    SCOPED_TRACE(flag);
    impl_.start = flag;
    impl_.stop = !flag;
    EXPECT_THAT(remote_->Start(), IsOkAndHolds(flag));
    EXPECT_THAT(remote_->Stop(), IsOkAndHolds(!flag));
  }
  impl_.status =
      PluginStatus{.name = "senlo", .version = "1.55.4-10", .status = "running", .messages = {"post failed"}};
  Result<PluginStatus> status = remote_->Status();
  ASSERT_THAT(status, IsOk());
  EXPECT_EQ(status->name, "senlo");
  EXPECT_EQ(status->version, "1.55.4-10");
  EXPECT_EQ(status->status, "running");
  EXPECT_THAT(status->messages, ElementsAre("post failed"));

  // With no messages set, the host side receives an empty list.
  impl_.status = PluginStatus{.name = "senlo", .version = "1.55.4-10", .status = "notStarted"};
  status = remote_->Status();
  ASSERT_THAT(status, IsOk());
  EXPECT_THAT(status->messages, IsEmpty());
}

// Each error reaches the host as an error carrying only its message text.
TEST_F(GRPCPluginTest, ImplementationErrorsReachTheHostAsTheirText) {
  impl_.start = std::unexpected(Error("cannot start: no config"));
  impl_.status = std::unexpected(Error("status unavailable"));
  impl_.stop = std::unexpected(Error("cannot stop"));
  EXPECT_THAT(remote_->Start(), HasError("cannot start: no config"));
  EXPECT_THAT(remote_->Status(), HasError("status unavailable"));
  EXPECT_THAT(remote_->Stop(), HasError("cannot stop"));
}

// The host-side adapter from PluginMap has no implementation behind it, so GRPCServer fails and
// registers no service.
TEST(TarvinCloudAgentGRPCPluginTest, HostSideAdapterHasNothingToServe) {
  Registrar registrar;
  EXPECT_THAT(PluginMap().at(std::string(kPluginSetKey))->GRPCServer(nullptr, registrar),
              HasError("no implementation to serve"));
  EXPECT_THAT(registrar.services, IsEmpty());
}

TEST(HandshakeTest, CookieIsAnUpperCaseUuid) {
  pluginserve::HandshakeConfig handshake = Handshake();
  EXPECT_EQ(handshake.protocol_version, 1);
  EXPECT_EQ(handshake.magic_cookie_key, "TARVIN_CLOUD_AGENT_PLUGIN_COOKIE");
  // The cookie must be an upper-case hex UUID in 8-4-4-4-12 groups.
  EXPECT_THAT(handshake.magic_cookie_value,
              ::testing::MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"));
}

}  // namespace
}  // namespace senlo::shared
