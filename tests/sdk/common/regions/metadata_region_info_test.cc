#include "sdk/common/regions/metadata_region_info.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "tests/sdk/common/regions/region_test_support.h"
#include "tests/testing/matchers.h"

namespace senlo::common {
namespace {

using ::senlo::testing::HasError;
using ::senlo::testing::IsOkAndHolds;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A plain-HTTP metadata service on 127.0.0.1, answering the region document with `status` and
// `body`, and remembering the Authorization header it saw.
class FakeMetadataService {
 public:
  FakeMetadataService() {
    server_.Get("/vym/v2/instance/regionInfo", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mu_);
      ++requests_;
      authorization_ = request.get_header_value("Authorization");
      response.status = status_;
      response.set_content(body_, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::jthread([this] { server_.listen_after_bind(); });
  }
  ~FakeMetadataService() { server_.stop(); }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/vym/v2/instance/regionInfo"; }

  void Answer(int status, std::string body) {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
  }
  std::string Authorization() {
    std::lock_guard lock(mu_);
    return authorization_;
  }
  int Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  std::mutex mu_;
  int status_ = 200;
  std::string body_;
  std::string authorization_;
  int requests_ = 0;
  httplib::Server server_;
  int port_ = 0;
  std::jthread thread_;
};

TEST(MetadataRegionInfoSourceTest, FetchesTheDocumentWithBearerHeader) {
  FakeMetadataService service;
  const std::string document =
      R"({"realmKey":"qe40","realmDomainComponent":"kivnew.example","regionKey":"nwx","regionIdentifier":"xq-newtown-1"})";
  service.Answer(200, document);
  testing::FakeEnv env;
  auto source = NewMetadataRegionInfoSource(service.Url(), env);
  EXPECT_THAT(source->FetchRegionInfo(), IsOkAndHolds(document));
  EXPECT_EQ(service.Authorization(), "Bearer Tarvin");
}

TEST(MetadataRegionInfoSourceTest, ErrorStatusNamesUrlStatusAndBody) {
  FakeMetadataService service;
  service.Answer(404, "no such document");
  testing::FakeEnv env;
  auto source = NewMetadataRegionInfoSource(service.Url(), env);
  EXPECT_THAT(source->FetchRegionInfo(), HasError("HTTP Get failed: URL: " + service.Url() +
                                                  ", Status: 404 Not Found, Message: no such document"));
}

TEST(MetadataRegionInfoSourceTest, UnreachableServiceIsACallFailure) {
  // A port that was just free: bound, then closed, so connecting is refused at once.
  int port = 0;
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port = ntohs(address.sin_port);
    ::close(fd);
  }
  testing::FakeEnv env;
  auto source =
      NewMetadataRegionInfoSource("http://127.0.0.1:" + std::to_string(port) + "/vym/v2/instance/regionInfo", env);
  EXPECT_THAT(source->FetchRegionInfo(), HasError(StartsWith("failed to call instance metadata service. Error: ")));
}

TEST(MetadataRegionInfoSourceTest, ResolverLearnsRegionFromService) {
  FakeMetadataService service;
  service.Answer(
      200,
      R"({"realmKey":"QE40","realmDomainComponent":"KivNew.Example","regionKey":"NWX","regionIdentifier":"XQ-NEWTOWN-1"})");
  testing::TempDir home;
  testing::FakeEnv env;
  FileCache files;
  RegionResolver resolver(UserEnvironment{.env = &env, .files = &files, .home = home.path().string()},
                          NewMetadataRegionInfoSource(service.Url(), env));
  resolver.EnableInstanceMetadataServiceLookup();
  EXPECT_EQ(resolver.StringToRegion("nwx").Endpoint("auth"), "auth.xq-newtown-1.kivnew.example");
  EXPECT_EQ(resolver.StringToRegion("other-1").String(), "other-1");
  EXPECT_EQ(service.Requests(), 1);  // The success turned the lookup off.
}

}  // namespace
}  // namespace senlo::common
