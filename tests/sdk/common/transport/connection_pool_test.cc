// One dispatcher used by several threads at once: every post succeeds, connections are reused,
// and nothing races (this target is also built with -fsanitize=thread and with ASan).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "sdk/common/transport/curl_dispatcher.h"
#include "tests/sdk/common/transport/test_servers.h"
#include "tests/testing/fake_env.h"

// The fake server's library is not built with ThreadSanitizer; its threads are not under test.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libcpp-httplib.so\n"; }

namespace senlo::common::transport {
namespace {

using ::senlo::testing::FakeEnv;
using testing::LocalServer;
using testing::TestCa;

TEST(ConnectionPoolTest, ConcurrentPostsReuseConnections) {
  constexpr int kThreads = 4;
  constexpr int kPostsPerThread = 50;
  TestCa ca("senlo pool root");
  LocalServer server({.identity = ca.Issue("server", {}, {"127.0.0.1"}), .requests_per_connection = 1000});
  FakeEnv env;
  auto dispatcher = NewCurlDispatcher({.proxy = ProxyMode::kNone, .tls = {.root_ca_pem = ca.CertPem()}}, env);
  const std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/echo";

  std::atomic<int> answered{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPostsPerThread; ++i) {
          const std::string body = "post " + std::to_string(t) + "/" + std::to_string(i);
          http::HttpRequest request{.method = "POST", .url = *http::ParseUrl(url)};
          request.header.Set("Content-Type", "text/plain");
          request.body = http::HttpBody::FromBytes(body);
          Result<http::HttpResponse> response = dispatcher->Do(request);
          if (response && response->status_code == 200 && response->body.Bytes().ends_with("\n\n" + body)) {
            ++answered;
          }
        }
      });
    }
  }
  constexpr int kPosts = kThreads * kPostsPerThread;
  EXPECT_EQ(answered.load(), kPosts);
  const int handshakes = server.Connections();
  std::printf("%d posts over %d TLS connections: %.1f posts per handshake\n", kPosts, handshakes,
              static_cast<double>(kPosts) / std::max(handshakes, 1));
  RecordProperty("tls_handshakes", handshakes);
  // Each thread holds at most one pooled handle at a time, and a handle keeps its connection.
  EXPECT_GE(handshakes, 1);
  EXPECT_LE(handshakes, 2 * kThreads);
}

}  // namespace
}  // namespace senlo::common::transport
