#include "platform/pluginserve/services.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/testing/temp_dir.h"

namespace senlo::pluginserve {
namespace {

// The broker service on a server of its own, and a host's connection to it.
class BrokerServiceTest : public ::testing::Test {
 protected:
  BrokerServiceTest() {
    grpc::ServerBuilder builder;
    builder.AddListeningPort("unix:" + socket_, grpc::InsecureServerCredentials());
    builder.RegisterService(&broker_);
    server_ = builder.BuildAndStart();
    stub_ = ::plugin::GRPCBroker::NewStub(grpc::CreateChannel("unix:" + socket_, grpc::InsecureChannelCredentials()));
  }
  ~BrokerServiceTest() override {
    broker_.Stop();
    server_->Shutdown();
  }

  testing::TempDir dir_;
  std::string socket_ = (dir_.path() / "s").string();
  ShutdownSignal shutdown_;
  BrokerService broker_{shutdown_};
  std::unique_ptr<grpc::Server> server_;
  std::unique_ptr<::plugin::GRPCBroker::Stub> stub_;
};

TEST_F(BrokerServiceTest, StreamThatEndsBeforeStopMeansTheHostIsGone) {
  grpc::ClientContext context;
  auto stream = stub_->StartStream(&context);
  ASSERT_TRUE(stream->WritesDone());
  EXPECT_TRUE(stream->Finish().ok());  // Once the service has seen the end.
  shutdown_.Request();                 // Too late to count, had the service told nothing.
  EXPECT_EQ(shutdown_.Wait(), std::optional<std::string>("broker stream from the host ended"));
}

TEST_F(BrokerServiceTest, StreamEndedByStopIsNoSignOfTheHost) {
  grpc::ClientContext context;
  auto stream = stub_->StartStream(&context);
  ::plugin::ConnInfo info;
  broker_.Stop();
  EXPECT_FALSE(stream->Read(&info));
  EXPECT_FALSE(stream->Finish().ok());
  shutdown_.Request();
  EXPECT_EQ(shutdown_.Wait(), std::nullopt);
}

TEST(ShutdownSignalTest, FirstOfRequestAndHostGoneCounts) {
  {
    ShutdownSignal signal;
    signal.HostGone("host process 7 ended");
    signal.Request();
    signal.HostGone("pipe to the host closed");
    EXPECT_EQ(signal.Wait(), std::optional<std::string>("host process 7 ended"));
  }
  {
    ShutdownSignal signal;
    signal.Request();
    signal.HostGone("pipe to the host closed");
    EXPECT_EQ(signal.Wait(), std::nullopt);
  }
}

}  // namespace
}  // namespace senlo::pluginserve
