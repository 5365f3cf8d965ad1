#include "platform/pluginserve/services.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/pluginserve/host_watch.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/threads.h"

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

TEST_F(BrokerServiceTest, StreamStartedAfterStopIsRefusedAndNoSignOfTheHost) {
  broker_.Stop();
  grpc::ClientContext context;
  auto stream = stub_->StartStream(&context);
  EXPECT_EQ(stream->Finish().error_code(), grpc::StatusCode::UNAVAILABLE);
  shutdown_.Request();
  EXPECT_EQ(shutdown_.Wait(), std::nullopt);
}

// The stdio and broker services on a server of their own; the capture stands in for standard
// output and error with pipes.
class StdioServiceTest : public ::testing::Test {
 protected:
  struct Pipes {
    Pipes() {
      EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
      EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    }
    ~Pipes() {
      for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    }
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
  };

  StdioServiceTest() {
    EXPECT_THAT(capture_.TakeOver(), testing::IsOk());
    forwarding_.emplace(HostWatchSettings{.stdio = &capture_}, [](const std::string&) {});
    grpc::ServerBuilder builder;
    builder.AddListeningPort("unix:" + socket_, grpc::InsecureServerCredentials());
    builder.RegisterService(&stdio_);
    builder.RegisterService(&broker_);
    server_ = builder.BuildAndStart();
    channel_ = grpc::CreateChannel("unix:" + socket_, grpc::InsecureChannelCredentials());
    stub_ = ::plugin::GRPCStdio::NewStub(channel_);
  }
  ~StdioServiceTest() override {
    broker_.Stop();
    capture_.Close();
    server_->Shutdown();
  }
  // Bytes that reached the original standard error.
  std::string ReadStderr(size_t size) {
    std::string text(size, '\0');
    size_t got = 0;
    while (got < size) {
      ssize_t n = ::read(pipes_.err[0], text.data() + got, size - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    text.resize(got);
    return text;
  }
  void Write(int fd, std::string_view text) { ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size())); }

  testing::TempDir dir_;
  std::string socket_ = (dir_.path() / "s").string();
  Pipes pipes_;  // First: outlives the capture, which gives the descriptors back.
  StdioCapture capture_{pipes_.out[1], pipes_.err[1]};
  std::optional<HostWatch> forwarding_;  // Forwards the capture's pipes; goes before it.
  StdioService stdio_{capture_};
  ShutdownSignal shutdown_;
  BrokerService broker_{shutdown_};
  std::unique_ptr<grpc::Server> server_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<::plugin::GRPCStdio::Stub> stub_;
};

TEST_F(StdioServiceTest, StreamCarriesEachChannelUntilTheCaptureCloses) {
  grpc::ClientContext context;
  auto reader = stub_->StreamStdio(&context, google::protobuf::Empty());
  reader->WaitForInitialMetadata();  // The stream is held from here on.
  ::plugin::StdioData data;
  Write(pipes_.out[1], "to stdout");
  ASSERT_TRUE(reader->Read(&data));
  EXPECT_EQ(data.channel(), ::plugin::StdioData::STDOUT);
  EXPECT_EQ(data.data(), "to stdout");
  Write(pipes_.err[1], "to stderr");
  ASSERT_TRUE(reader->Read(&data));
  EXPECT_EQ(data.channel(), ::plugin::StdioData::STDERR);
  EXPECT_EQ(data.data(), "to stderr");
  capture_.Close();
  EXPECT_FALSE(reader->Read(&data));
  EXPECT_TRUE(reader->Finish().ok());
  Write(pipes_.out[1], "after");
  EXPECT_EQ(ReadStderr(5), "after");
}

TEST_F(StdioServiceTest, StreamsHeldOpenTakeNoThreadEach) {
  struct Held {
    grpc::ClientContext stdio_context, broker_context;
    std::unique_ptr<grpc::ClientReader<::plugin::StdioData>> stdio;
    std::unique_ptr<grpc::ClientReaderWriter<::plugin::ConnInfo, ::plugin::ConnInfo>> broker;
  };
  auto broker_stub = ::plugin::GRPCBroker::NewStub(channel_);
  std::vector<std::unique_ptr<Held>> held;
  auto hold = [&](int streams) {
    for (int i = 0; i < streams; ++i) {
      auto& h = held.emplace_back(std::make_unique<Held>());
      h->stdio = stub_->StreamStdio(&h->stdio_context, google::protobuf::Empty());
      h->stdio->WaitForInitialMetadata();
      h->broker = broker_stub->StartStream(&h->broker_context);
      ASSERT_TRUE(h->broker->Write(::plugin::ConnInfo()));
    }
  };
  hold(1);
  const size_t before = testing::ThreadCount();
  hold(6);
  // The server's threads may grow by a few on demand, but not with the streams.
  EXPECT_LT(testing::ThreadCount(), before + 6);
  for (auto& h : held) {
    h->stdio_context.TryCancel();
    h->broker_context.TryCancel();
    (void)h->stdio->Finish();
    (void)h->broker->Finish();
  }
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

TEST(ShutdownSignalTest, DescriptorIsReadableOnceSignalled) {
  const struct {
    std::string name;
    std::function<void(ShutdownSignal&)> signal;
  } kCases[] = {{"request", [](ShutdownSignal& s) { s.Request(); }},
                {"host gone", [](ShutdownSignal& s) { s.HostGone("pipe to the host closed"); }}};
  auto readable = [](int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ShutdownSignal signal;
    ASSERT_GE(signal.Fd(), 0);
    EXPECT_FALSE(readable(signal.Fd()));
    c.signal(signal);
    EXPECT_TRUE(readable(signal.Fd()));
    c.signal(signal);  // Again: still readable, and Wait answers as before.
    EXPECT_TRUE(readable(signal.Fd()));
  }
}

}  // namespace
}  // namespace senlo::pluginserve
