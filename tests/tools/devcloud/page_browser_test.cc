// devcloud's page in a real browser: headless Chromium loads it while devcloud holds accepted
// points, and the DOM it rendered must carry a chart per metric and the counts; the HTML as
// served carries neither, its script builds them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>

#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"
#include "tests/tools/devcloud/signed_requests.h"
#include "tools/devcloud/devcloud.h"
#include "tools/devcloud/isolate.h"

namespace senlo::devcloud {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// The test is skipped when nothing executable sits at this path.
constexpr const char* kChromium = "/usr/bin/chromium";

// What the browser's DOM holds once the page loaded, as --dump-dom prints it.
std::string DumpDom(const std::string& url, const fs::path& profile) {
  // --user-data-dir points at a fresh profile in the test's directory, so no browser state carries
  // over. Standard error is discarded, so only the DOM reaches the pipe. The URL is single-quoted
  // for the shell.
  const std::string command = std::string(kChromium) +
                              " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
                              " --disable-background-networking --disable-component-update --disable-sync"
                              " --user-data-dir=" +
                              profile.string() + " --dump-dom '" + url + "' 2>/dev/null";
  std::string dom;
  // popen runs the command through the shell. On failure an empty string is returned, which the
  // caller's "<html" assertion then reports.
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return dom;
  char buffer[4096];
  // Reads in 4096-byte chunks until end of file, appending exactly the count read each time.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) dom.append(buffer, n);
  ::pclose(out);
  return dom;
}

TEST(DevCloudPageTest, BrowserRendersAChartPerMetricAndTheCounts) {
  if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << "no " << kChromium << " (scripts/install-deps installs it)";
  // Failing to isolate the network is only reported, and the test goes on.
  if (const Result<void> isolated = IsolateNetwork(); !isolated) {
    std::cerr << "browser not in a network namespace of its own: " << isolated.error().Message() << "\n";
  }
  testing::TempDir dir;
  // The certificate's public key is registered under key id "t/u/f", so requests signed with this
  // key under that id are accepted.
  const KeyPair key = MakeCertificate({.subject = {{"CN", "api key"}}, .rsa_bits = 2048}, nullptr);
  Result<std::unique_ptr<DevCloud>> cloud =
      DevCloud::Start({.api_keys = {{.key_id = "t/u/f", .public_key_pem = PublicKeyOfCertificate(key.cert_pem)}}});
  ASSERT_THAT(cloud, testing::IsOk());
  // Written to a file because SendSigned takes the CA as a path.
  const std::string ca = dir.WriteFile("ca.pem", (*cloud)->CaPem()).string();
  Signed post{.path = "/20180401/metrics",
              .body = MetricBody(),
              .headers = "date (request-target) host content-length content-type x-content-sha256",
              .key_id = "t/u/f",
              .key_pem = key.key_pem};
  const auto now = std::chrono::system_clock::now();
  ASSERT_EQ(SendSigned((*cloud)->IngestionPort(), ca, now, post)->status, 200);
  // The second post is a copy of the first, renamed to MemoryUtilization, with a datapoint
  // appended. devcloud then holds two metrics, and the 40.25 point is the one the page must show.
  nlohmann::json second = nlohmann::json::parse(post.body);
  second["metricData"][0]["name"] = "MemoryUtilization";
  second["metricData"][0]["datapoints"].push_back({{"timestamp", "2024-05-01T12:30:06Z"}, {"value", 40.25}});
  post.body = second.dump();
  ASSERT_EQ(SendSigned((*cloud)->IngestionPort(), ca, now, post)->status, 200);
  // The same body under a key id devcloud does not know is refused with 401. That gives the counts
  // of 2 accepted and 1 refused checked below.
  post.key_id = "t/u/other";
  ASSERT_EQ(SendSigned((*cloud)->IngestionPort(), ca, now, post)->status, 401);

  const std::string url = "http://127.0.0.1:" + std::to_string((*cloud)->ConsolePort()) + "/";
  const std::string dom = DumpDom(url, dir.path() / "profile");
  ASSERT_THAT(dom, HasSubstr("<html")) << "the browser printed no DOM";
  for (const char* metric : {"CpuUtilization", "MemoryUtilization"}) {
    SCOPED_TRACE(metric);
    // A figure per metric, with a caption and an svg chart whose polyline has numeric points, so
    // something was actually drawn.
    const std::regex chart(
        std::string(R"(<figure class="metric" data-metric=")") + metric +
        R"("><figcaption>[^<]+</figcaption><svg[^>]*class="chart"[^>]*><polyline points="[0-9., ]+")");
    EXPECT_TRUE(std::regex_search(dom, chart)) << dom;
  }
  // The unit "Percent" comes from the metadata copied from MetricBody into the second body.
  EXPECT_THAT(dom, HasSubstr("MemoryUtilization (Percent): 40.25 at 2024-05-01T12:30:06Z"));
  EXPECT_THAT(dom, HasSubstr(R"(<b id="accepted">2</b>)"));
  EXPECT_THAT(dom, HasSubstr(R"(<b id="refused">1</b>)"));
  EXPECT_THAT(dom, HasSubstr("401: unknown key id"));
  // The resourceId dimension from MetricBody, rendered as a table row.
  EXPECT_THAT(dom, HasSubstr("<td>resourceId</td><td>kivid1.instance.qe1..i</td>"));

  // The served HTML has the data, not the charts: the browser built them.
  httplib::Client client("127.0.0.1", (*cloud)->ConsolePort());
  // A plain HTTP fetch runs no script, so it returns the page as served.
  const httplib::Result served = client.Get("/");
  ASSERT_TRUE(served);
  EXPECT_THAT(served->body, Not(HasSubstr("<figure class=\"metric\"")));
}

}  // namespace
}  // namespace senlo::devcloud
